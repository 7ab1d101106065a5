#pragma once

#include <QString>
#include <QStringList>
#include <type_traits>

class SQLiteDatabase;

// The one way a keystore's writes are grouped: levels that nest on one
// connection. The outermost level is a transaction that takes the write lock
// at once (so the busy timeout applies to it); every inner level is a savepoint
// of it. A level that fails is rolled back before the error leaves it, so the
// levels open on the connection are always the ones on the stack.
class TransactionBracket {
  public:
    explicit TransactionBracket(SQLiteDatabase& database) : mDatabase(&database) {}

    // Opens a level: the transaction when none is open, else a savepoint.
    void Begin();
    // Ends the innermost level and keeps what it did; a level whose commit
    // fails is rolled back. Does nothing when no level is open.
    void Commit();
    // Ends the innermost level and undoes what it did. Does nothing when no
    // level is open.
    void Rollback();

    // Runs `body` inside one level: committed when it returns, rolled back when
    // it throws (and the error passes on). Gives what `body` gives.
    template <typename Body>
    auto Run(Body&& body);

    // The open levels, innermost first; the outermost (the transaction) is "".
    const QStringList& Levels() const { return mLevels; }

  private:
    // Rolls back the level a failure left, keeping that failure the one reported.
    void RollBackFailedLevel();
    // Undoes a level already taken off the stack.
    void Undo(const QString& level);
    void Execute(const QString& sql);

    SQLiteDatabase* mDatabase;
    QStringList mLevels;
};

template <typename Body>
auto TransactionBracket::Run(Body&& body) {
    Begin();
    if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
        try {
            body();
        } catch (...) {
            RollBackFailedLevel();
            throw;
        }
        Commit();
    } else {
        auto result = [&] {
            try {
                return body();
            } catch (...) {
                RollBackFailedLevel();
                throw;
            }
        }();
        Commit();
        return result;
    }
}
