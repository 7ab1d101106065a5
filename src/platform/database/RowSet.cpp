/*
 * Reads values out of query results held in memory. A column converts its stored value to text,
 * integer or double, a row finds a value by name or by position, and a result set hands both
 * lookups to its first row. A missing row or column throws DatabaseException.
 */
#include "platform/database/RowSet.h"

#include "platform/database/DatabaseException.h"

// A blob is decoded as UTF-8 text; any other value goes through QVariant's own conversion.
QString DatabaseColumn::StringValue() const {
    if (mValue.typeId() == QMetaType::QByteArray) {
        return QString::fromUtf8(mValue.toByteArray());
    }
    return mValue.toString();
}

qint64 DatabaseColumn::IntegerValue() const {
    return mValue.toLongLong();
}

double DatabaseColumn::DoubleValue() const {
    return mValue.toDouble();
}

DatabaseColumn DatabaseRow::Column(const QString& name) const {
    // Column names compare as SQLite compares them: ignoring letter case.
    qsizetype index = -1;
    // The first match wins, so when two columns share a name (ignoring case), the earlier one is
    // returned.
    for (qsizetype i = 0; i < mNames->size(); ++i) {
        if (mNames->at(i).compare(name, Qt::CaseInsensitive) == 0) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        throw DatabaseException(QStringLiteral("No column named \"%1\" in the result.").arg(name));
    }
    return DatabaseColumn(mValues.at(index));
}

DatabaseColumn DatabaseRow::ColumnAt(qint64 index) const {
    if (index < 0 || index >= mValues.size()) {
        throw DatabaseException(QStringLiteral("No column %1 in the result.").arg(index));
    }
    return DatabaseColumn(mValues.at(index));
}

// An empty result has no current row, so reading any column of it throws rather than returning
// null.
const DatabaseRow& RowSet::CurrentRow() const {
    if (mRows.empty()) {
        throw DatabaseException(QStringLiteral("The result has no current row."));
    }
    return mRows.front();
}

DatabaseColumn RowSet::Column(const QString& name) const {
    return CurrentRow().Column(name);
}

DatabaseColumn RowSet::ColumnAt(qint64 index) const {
    return CurrentRow().ColumnAt(index);
}
