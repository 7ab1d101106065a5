#pragma once

// Header only: it needs the document layer, which the lower test programs do
// not link.

#include <QDir>
#include <QString>
#include <memory>

#include "document/Document.h"
#include "platform/database/SQLiteDatabase.h"

namespace testsupport {

// A keystore file at `path`, encrypted when `password` is not empty.
inline QString MakeKeystore(const QString& path, const QString& password = {}) {
    Document document;
    document.SaveTo(path, password);
    return path;
}

// The keystore file opened as the application opens it.
inline std::unique_ptr<Document> OpenKeystore(const QString& path, const QString& password) {
    return std::make_unique<Document>(path, password);
}

inline bool KeystoreOpensWith(const QString& path, const QString& password) {
    try {
        OpenKeystore(path, password);
        return true;
    } catch (const RuntimeException&) {
        return false;
    }
}

// A keystore whose schema version is newer than this application reads.
inline QString MakeNewerKeystore(const QString& path, const QString& password = {}) {
    MakeKeystore(path, password);
    SQLiteDatabase database;
    database.SetDatabaseFile(path);
    database.SetEncryptionKey(SQLiteDatabase::KeyForPassword(password));
    database.Connect();
    database.ExecuteSQL(QStringLiteral("PRAGMA user_version = %1;").arg(Document::kSchemaVersion + 1));
    database.Close();
    return path;
}

// A database of another program: a plain SQLite file with tables of its own.
inline QString MakeOtherProgramsDatabase(const QString& path, const QString& statements) {
    SQLiteDatabase database;
    database.SetDatabaseFile(path);
    database.CreateDatabase();
    database.ExecuteSQL(statements);
    database.Close();
    return path;
}

}  // namespace testsupport
