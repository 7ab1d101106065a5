#include "platform/database/KeystoreConnection.h"

#include <QDir>
#include <cerrno>

#include "platform/core/Exceptions.h"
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
    const QString file = database.DatabaseFile();
    // The name as the connection followed it, unless it has been given
    // another since.
    const files::ResolvedName name = file.isEmpty() ? files::ResolvedName()
                                     : database.ResolvedFile().given == files::AbsoluteName(file)
                                         ? database.ResolvedFile()
                                         : files::Resolve(file);
    if (!file.isEmpty()) {
        // A file kept with a rollback journal (an empty database, one another
        // program wrote) is turned to the write-ahead journal through a
        // rollback journal, whose name must fit too: said in our words, before
        // the engine says "unable to open".
        if (const QString reason = SQLiteDatabase::UnusableNameReason(name, true);
            !reason.isEmpty() &&
            database.SelectTexts(QStringLiteral("PRAGMA journal_mode;")).value(0) != QLatin1String("wal")) {
            throw IOException(QStringLiteral("The keystore \"%1\" cannot be opened: %2.")
                                  .arg(QDir::toNativeSeparators(files::AbsoluteName(file)), reason),
                              ENAMETOOLONG);
        }
        // Before the first write, so that a journal this connection leaves
        // behind is found by any other name of the file.
        journalnames::MarkWriter(name);
    }
    database.ExecuteSQL(QStringLiteral("PRAGMA foreign_keys = ON;"));
    database.ExecuteSQL(QStringLiteral("PRAGMA journal_mode = WAL;"));
    // A file without a mark (made from an empty file, or by an earlier
    // build) gets one, which its journals carry from now on.
    if (!file.isEmpty() &&
        database.SelectSQL(QStringLiteral("PRAGMA application_id;")).ColumnAt(0).IntegerValue() == 0) {
        database.ExecuteSQL(QStringLiteral("PRAGMA application_id = %1;").arg(SQLiteDatabase::NewFileMark()));
    }
    if (!file.isEmpty()) {
        // Copies that an interrupted save or password change left beside the file
        // (one of them may be unencrypted) go as soon as the file is open again.
        files::RemoveStaleCopies(name);
    }
}
