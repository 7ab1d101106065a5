#pragma once

// Header only: it needs the document layer, which the lower test programs do
// not link.

#include <QDir>
#include <QMap>
#include <QString>
#include <QUuid>
#include <memory>

#include "document/Document.h"
#include "document/DocumentStorage.h"
#include "platform/database/SQLiteDatabase.h"
#include "support/Files.h"
#include "support/TestPki.h"

namespace testsupport {

// Leaves the statements' changes in the file's write-ahead journal, as a
// writer that ended without closing does.
inline void LeaveInJournal(const QString& path, const QString& password, const QString& statements) {
    SQLiteDatabase writer;
    writer.SetDatabaseFile(path);
    writer.SetEncryptionKey(SQLiteDatabase::KeyForPassword(password));
    writer.Connect();
    writer.ExecuteSQL(QStringLiteral("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"));
    writer.ExecuteSQL(statements);
    QMap<QString, QByteArray> open;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        open.insert(path + QLatin1String(suffix), ReadBytes(path + QLatin1String(suffix)));
    }
    writer.Close();
    for (auto file = open.constBegin(); file != open.constEnd(); ++file) {
        WriteSideFile(file.key(), file.value());
    }
}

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

// A key row as earlier versions stored a key whose thumbprint could not be made:
// with the empty thumbprint. Written beneath the document, which no longer
// stores such a row. Gives its UUID.
inline QString StoreKeyWithoutThumbprint(Document& document, const KeyHandle& key, const QString& label) {
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    DocumentStorage::Connection(document).ExecuteSQL(
        QStringLiteral("INSERT INTO private_keys (key_uuid, label, description, type, key_size, thumbprint, "
                       "pem, created, last_updated) VALUES (?1, ?2, '', 'ECC', 256, '', ?3, 0, 0);"),
        {uuid, label, KeyToPkcs8Pem(key.get())});
    return uuid;
}

}  // namespace testsupport
