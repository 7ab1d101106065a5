#pragma once

// Header only: it needs the model, which the test programs of the layers below
// it do not link.

#include <QString>
#include <QVariant>
#include <memory>

#include "model/QueryClause.h"

namespace testsupport {

// The condition that `column` compares by `op` with `value`.
inline QueryClausePtr Match(const char* column, QueryMatch::Operators op, const QVariant& value = {}) {
    return std::make_shared<QueryMatch>(QString::fromLatin1(column), op, value);
}

}  // namespace testsupport
