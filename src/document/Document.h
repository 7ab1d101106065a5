#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <memory>

#include "platform/database/SQLiteDatabase.h"

// One open keystore. It owns one database connection (in memory for a new,
// untitled keystore, or on a keystore file) and is the only code that reads or
// writes it. Every writing operation runs inside a nestable transaction bracket
// whose inner levels are savepoints; a level that fails is rolled back before
// the error leaves it, so no transaction stays open after a failure.
class Document {
  public:
    // The schema version this version of the application reads and writes.
    static constexpr qint64 kSchemaVersion = 1;

    // A new, untitled keystore in memory.
    Document();
    // Takes over a connection the caller has connected: prepares it and brings its
    // schema up to date. Throws DatabaseException, IOException (a schema script
    // cannot be read) or UnsupportedFormatException (a newer keystore); the caller
    // keeps the connection then.
    explicit Document(std::shared_ptr<SQLiteDatabase> database);

    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Saving a copy and the password.
    void SaveTo(const QString& file, const QString& password);
    void SetPassword(const QString& password);
    bool HasContent();
    bool HasPassword() const;
    QString File() const;

  private:
    friend class DocumentTestAccess;

    void Open(const std::shared_ptr<SQLiteDatabase>& database);
    static void HideSideFiles(const QString& file);

    // The transaction bracket.
    void BeginTransaction();
    void CommitTransaction();
    void RollbackTransaction();
    // Runs body inside one level of the bracket; a failure rolls that level back
    // and passes on.
    template <typename Body>
    auto InTransaction(Body&& body);

    std::shared_ptr<SQLiteDatabase> mDatabase;
    // Open levels, innermost first; the outermost (the transaction) is "".
    QStringList mTransactions;
};

template <typename Body>
auto Document::InTransaction(Body&& body) {
    BeginTransaction();
    const auto rollBack = [this] {
        try {
            RollbackTransaction();
        } catch (const DatabaseException&) {
            // The failure that brought us here is the one to report; the level
            // is off the stack either way.
        }
    };
    if constexpr (std::is_void_v<decltype(body())>) {
        try {
            body();
        } catch (...) {
            rollBack();
            throw;
        }
        CommitTransaction();
    } else {
        auto result = [&] {
            try {
                return body();
            } catch (...) {
                rollBack();
                throw;
            }
        }();
        CommitTransaction();
        return result;
    }
}
