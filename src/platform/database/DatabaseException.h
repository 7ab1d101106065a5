#pragma once

#include "platform/core/Exceptions.h"

// A failure of the database engine: ErrorNumber() is the engine's result code,
// Message() its error text.
class DatabaseException : public RuntimeException {
  public:
    using RuntimeException::RuntimeException;
};
