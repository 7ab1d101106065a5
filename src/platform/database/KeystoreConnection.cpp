#include "platform/database/KeystoreConnection.h"

#include "platform/core/Files.h"
#include "platform/database/JournalNames.h"
#include "platform/database/SQLiteDatabase.h"

void ConnectKeystore(SQLiteDatabase& database, const std::function<void(SQLiteDatabase&)>& inspect) {
    if (!database.IsConnected()) {
        database.Connect(inspect);
    }
    if (inspect) {
        inspect(database);
    }
    if (!database.DatabaseFile().isEmpty()) {
        // Before the first write, so that a journal this connection leaves
        // behind is found by any other name of the file.
        journalnames::MarkWriter(database.DatabaseFile());
    }
    database.ExecuteSQL(QStringLiteral("PRAGMA foreign_keys = ON;"));
    database.ExecuteSQL(QStringLiteral("PRAGMA journal_mode = WAL;"));
    if (!database.DatabaseFile().isEmpty()) {
        // Copies that an interrupted save or password change left beside the file
        // (one of them may be unencrypted) go as soon as the file is open again.
        files::RemoveStaleCopies(database.DatabaseFile());
    }
}
