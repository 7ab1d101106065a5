#include "platform/database/KeystoreConnection.h"

#include "platform/database/SQLiteDatabase.h"

void ConnectKeystore(SQLiteDatabase& database) {
    if (!database.IsConnected()) {
        database.Connect();
    }
    database.ExecuteSQL(QStringLiteral("PRAGMA foreign_keys = ON;"));
    database.ExecuteSQL(QStringLiteral("PRAGMA journal_mode = WAL;"));
}
