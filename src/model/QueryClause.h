#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <initializer_list>
#include <memory>
#include <vector>

// A condition over the keystore's tables that renders itself as SQL with numbered
// parameters. The caller owns the parameter counter and the values: before
// rendering, counter equals values.size() + 1, and the value at index k-1 is
// bound to ?k. Rendering never changes the tree.
class QueryClause {
  public:
    virtual ~QueryClause() = default;

    // The condition's text, or the empty text for no condition.
    virtual QString SQL(qint64& counter, QVariantList& values) const;
};

using QueryClausePtr = std::shared_ptr<QueryClause>;

// Conditions joined with AND (match all) or OR (match any).
class QueryGroup : public QueryClause {
  public:
    explicit QueryGroup(bool matchAll, std::vector<QueryClausePtr> clauses = {});
    QueryGroup(bool matchAll, std::initializer_list<QueryClausePtr> clauses);

    void Add(QueryClausePtr clause);
    void Add(const std::vector<QueryClausePtr>& clauses);

    QString SQL(qint64& counter, QVariantList& values) const override;

  private:
    std::vector<QueryClausePtr> mClauses;
    bool mMatchAll = false;
};

// One column compared with one value. The column name is spliced into the SQL
// unchanged, so it must be a fixed name of the schema, never user text; the
// value is always bound as a parameter. Contains, BeginsWith and EndsWith match
// the column against a LIKE pattern (ESCAPE '\') made of the value's text with
// "%" before, after or on both sides, or the column equal to the text: in the
// pattern, "%" and "_" of the text are wildcards and a backslash makes the
// character after it stand for itself (a backslash at the text's end takes the
// closing "%" literally), and A-Z match a-z. That holds whatever the text's
// length: the connection's LIKE (platform/database/LikePattern.h) takes
// patterns of any length.
class QueryMatch : public QueryClause {
  public:
    enum class Operators : qint64 {
        Equals = 0,
        NotEquals = 1,
        Contains = 2,
        BeginsWith = 3,
        EndsWith = 4,
        IsNull = 5,
        IsNotNull = 6,
        GreaterThan = 7,
        GreaterThanOrEqual = 8,
        LessThan = 9,
        LessThanOrEqual = 10,
    };

    QueryMatch(QString columnName, Operators op, QVariant value = {});

    QString SQL(qint64& counter, QVariantList& values) const override;

  private:
    // The number under which the value is bound: an equal value already in
    // `values` (bound by the caller, or earlier in this rendering) is reused.
    static qint64 AddValue(const QVariant& value, qint64& counter, QVariantList& values);

    QString mColumnName;
    Operators mOperator;
    QVariant mValue;
};
