#include "model/QueryClause.h"

#include <QStringList>

#include "platform/core/Exceptions.h"

namespace {

bool IsNumber(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
            return true;
        default:
            return false;
    }
}

// Texts are equal when they match exactly; numbers compare by value whatever
// their type; values of other kinds never match each other.
bool SameValue(const QVariant& a, const QVariant& b) {
    if (IsNumber(a) && IsNumber(b)) {
        return a.toDouble() == b.toDouble();
    }
    return a.typeId() == b.typeId() && a == b;
}

}  // namespace

QString QueryClause::SQL(qint64& counter, QVariantList& values) const {
    Q_UNUSED(counter);
    Q_UNUSED(values);
    return {};
}

QueryGroup::QueryGroup(bool matchAll, std::vector<QueryClausePtr> clauses) : mMatchAll(matchAll) {
    Add(clauses);
}

QueryGroup::QueryGroup(bool matchAll, std::initializer_list<QueryClausePtr> clauses)
    : QueryGroup(matchAll, std::vector<QueryClausePtr>(clauses)) {}

void QueryGroup::Add(QueryClausePtr clause) {
    mClauses.push_back(std::move(clause));
}

void QueryGroup::Add(const std::vector<QueryClausePtr>& clauses) {
    mClauses.insert(mClauses.end(), clauses.begin(), clauses.end());
}

QString QueryGroup::SQL(qint64& counter, QVariantList& values) const {
    for (const auto& clause : mClauses) {
        if (!clause) {
            throw NilObjectException(QStringLiteral("A query group holds no condition."));
        }
    }
    if (mClauses.empty()) {
        return {};
    }
    if (mClauses.size() == 1) {
        return mClauses.front()->SQL(counter, values);
    }
    QStringList parts;
    for (const auto& clause : mClauses) {
        const QString text = clause->SQL(counter, values);
        if (!text.isEmpty()) {
            parts.append(text);
        }
    }
    if (parts.isEmpty()) {
        return {};  // no child holds a condition, so neither does the group
    }
    return QLatin1Char('(') + parts.join(mMatchAll ? QStringLiteral(" AND ") : QStringLiteral(" OR ")) +
           QLatin1Char(')');
}

QueryMatch::QueryMatch(QString columnName, Operators op, QVariant value)
    : mColumnName(std::move(columnName)), mOperator(op), mValue(std::move(value)) {}

qint64 QueryMatch::AddValue(const QVariant& value, qint64& counter, QVariantList& values) {
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (SameValue(values.at(i), value)) {
            return i + 1;
        }
    }
    const qint64 number = counter;
    ++counter;
    values.append(value);
    return number;
}

QString QueryMatch::SQL(qint64& counter, QVariantList& values) const {
    const auto compare = [&](const char* op) {
        const qint64 n = AddValue(mValue, counter, values);
        return mColumnName + QLatin1String(op) + QString::number(n);
    };
    // The LIKE forms: the text goes into the pattern as it is, so "%" and "_"
    // in it are wildcards there and a backslash makes the character after it
    // stand for itself; the equality half takes the text as it is. The values
    // are bound, never spliced. The connection's LIKE takes patterns of any
    // length, in time bounded by the text's length times the pattern's.
    const auto like = [&](bool anyBefore, bool anyAfter) {
        const QString pattern = (anyBefore ? QStringLiteral("%") : QString()) + mValue.toString() +
                                (anyAfter ? QStringLiteral("%") : QString());
        const qint64 patternNumber = AddValue(QVariant(pattern), counter, values);
        const qint64 valueNumber = AddValue(mValue, counter, values);
        return QStringLiteral("(%1 LIKE ?%2 ESCAPE '\\' OR %1 = ?%3)")
            .arg(mColumnName, QString::number(patternNumber), QString::number(valueNumber));
    };
    switch (mOperator) {
        case Operators::Equals:
            return compare(" = ?");
        case Operators::NotEquals:
            return compare(" != ?");
        case Operators::Contains:
            return like(true, true);
        case Operators::BeginsWith:
            return like(false, true);
        case Operators::EndsWith:
            return like(true, false);
        case Operators::IsNull:
            return mColumnName + QStringLiteral(" IS NULL");
        case Operators::IsNotNull:
            return mColumnName + QStringLiteral(" IS NOT NULL");
        case Operators::GreaterThan:
            return compare(" > ?");
        case Operators::GreaterThanOrEqual:
            return compare(" >= ?");
        case Operators::LessThan:
            return compare(" < ?");
        case Operators::LessThanOrEqual:
            return compare(" <= ?");
    }
    return {};
}
