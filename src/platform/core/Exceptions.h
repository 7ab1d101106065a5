#pragma once

#include <QString>
#include <stdexcept>

// The error kinds the keystore code raises. Each carries a message for the user
// and, where there is one, the error number of the layer that failed.
class RuntimeException : public std::runtime_error {
  public:
    explicit RuntimeException(const QString& message, qint64 errorNumber = 0)
        : std::runtime_error(message.toStdString()), mMessage(message), mErrorNumber(errorNumber) {}

    const QString& Message() const { return mMessage; }
    qint64 ErrorNumber() const { return mErrorNumber; }

  private:
    QString mMessage;
    qint64 mErrorNumber;
};

// A file or folder could not be read or written.
class IOException : public RuntimeException {
  public:
    using RuntimeException::RuntimeException;
};

// A keystore of a newer format than this version understands.
class UnsupportedFormatException : public RuntimeException {
  public:
    using RuntimeException::RuntimeException;
};

// A required object or argument was missing.
class NilObjectException : public RuntimeException {
  public:
    using RuntimeException::RuntimeException;
};
