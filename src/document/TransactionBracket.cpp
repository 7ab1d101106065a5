#include "document/TransactionBracket.h"

#include <QRandomGenerator>

#include "platform/database/SQLiteDatabase.h"

void TransactionBracket::Execute(const QString& sql) {
    mDatabase->ExecuteSQL(sql);
}

void TransactionBracket::Begin() {
    if (mLevels.isEmpty()) {
        mLevels.prepend(QString());
        try {
            // IMMEDIATE: the write lock is taken here, where the busy timeout
            // applies, not at the first write after a read.
            Execute(QStringLiteral("BEGIN IMMEDIATE TRANSACTION;"));
        } catch (...) {
            mLevels.removeFirst();  // nothing was opened
            throw;
        }
        return;
    }
    const QString name =
        QStringLiteral("Savepoint_%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    mLevels.prepend(name);
    try {
        Execute(QStringLiteral("SAVEPOINT %1;").arg(name));
    } catch (...) {
        mLevels.removeFirst();
        throw;
    }
}

void TransactionBracket::Commit() {
    if (mLevels.isEmpty()) {
        return;
    }
    const QString level = mLevels.takeFirst();
    try {
        Execute(level.isEmpty() ? QStringLiteral("COMMIT TRANSACTION;")
                                : QStringLiteral("RELEASE SAVEPOINT %1;").arg(level));
    } catch (...) {
        // The level is off the stack, so it must not stay open on the connection.
        try {
            Undo(level);
        } catch (const DatabaseException&) {
            // The failed commit is the error to report.
        }
        throw;
    }
}

void TransactionBracket::Rollback() {
    if (mLevels.isEmpty()) {
        return;
    }
    Undo(mLevels.takeFirst());
}

void TransactionBracket::Undo(const QString& level) {
    if (level.isEmpty()) {
        Execute(QStringLiteral("ROLLBACK TRANSACTION;"));
    } else {
        Execute(QStringLiteral("ROLLBACK TRANSACTION TO SAVEPOINT %1;").arg(level));
        Execute(QStringLiteral("RELEASE SAVEPOINT %1;").arg(level));
    }
}

void TransactionBracket::RollBackFailedLevel() {
    try {
        Rollback();
    } catch (const DatabaseException&) {
        // The failure that brought us here is the one to report; the level is
        // off the stack either way.
    }
}
