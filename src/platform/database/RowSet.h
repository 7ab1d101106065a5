#pragma once

#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

// One value of a result row.
class DatabaseColumn {
  public:
    DatabaseColumn() = default;
    explicit DatabaseColumn(QVariant value) : mValue(std::move(value)) {}

    QString StringValue() const;
    qint64 IntegerValue() const;
    double DoubleValue() const;
    bool IsNull() const { return mValue.isNull(); }
    const QVariant& Value() const { return mValue; }

  private:
    QVariant mValue;
};

// One row of a result, read by column name or position.
class DatabaseRow {
  public:
    DatabaseRow(std::shared_ptr<const QStringList> names, QVariantList values)
        : mNames(std::move(names)), mValues(std::move(values)) {}

    // Throws DatabaseException when the result has no column of that name.
    DatabaseColumn Column(const QString& name) const;
    // Throws DatabaseException when the index is out of range.
    DatabaseColumn ColumnAt(qint64 index) const;

  private:
    std::shared_ptr<const QStringList> mNames;
    QVariantList mValues;
};

// The complete result of a query, read into memory when the query runs. The first
// row is the current row: the one Column and ColumnAt read.
class RowSet {
  public:
    RowSet(std::shared_ptr<const QStringList> names, std::vector<DatabaseRow> rows)
        : mNames(std::move(names)), mRows(std::move(rows)) {}

    qint64 RowCount() const { return static_cast<qint64>(mRows.size()); }
    const QStringList& ColumnNames() const { return *mNames; }

    // The named or numbered column of the current row. Throws DatabaseException
    // when there is no current row or no such column.
    DatabaseColumn Column(const QString& name) const;
    DatabaseColumn ColumnAt(qint64 index) const;

    // Every row once, in the order of the result.
    std::vector<DatabaseRow>::const_iterator begin() const { return mRows.begin(); }
    std::vector<DatabaseRow>::const_iterator end() const { return mRows.end(); }

  private:
    const DatabaseRow& CurrentRow() const;

    std::shared_ptr<const QStringList> mNames;
    std::vector<DatabaseRow> mRows;
};
