#include "document/Document.h"

#include "document/TransactionBracket.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>

#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"
#include "platform/core/KeystoreLock.h"
#include "platform/core/Resources.h"
#include "platform/database/KeystoreConnection.h"
#include "platform/database/SQLiteDatabase.h"

Document::Document() {
    Open(std::make_shared<SQLiteDatabase>());
}

namespace {

std::shared_ptr<SQLiteDatabase> DatabaseOnFile(const QString& file, const QString& password) {
    if (file.isEmpty()) {
        throw NilObjectException(QStringLiteral("No file was given to open the keystore from."));
    }
    auto database = std::make_shared<SQLiteDatabase>();
    database->SetDatabaseFile(file);
    database->SetEncryptionKey(SQLiteDatabase::KeyForPassword(password));
    return database;
}

}  // namespace

Document::Document(const QString& file, const QString& password) {
    Open(DatabaseOnFile(file, password));
}

Document::Document(const CheckedFile& file, const QString& password) {
    // The checks name the file and walk its folders several times over; they
    // were made a moment ago, on the name as they followed it.
    const std::shared_ptr<SQLiteDatabase> database = DatabaseOnFile(file.Name(), password);
    database->UseResolvedFile(file.Resolved());
    Open(database, true);
}

Document::Document(OverConnection, std::shared_ptr<SQLiteDatabase> database) {
    Open(database);
}

namespace {

QString SchemaScript(qint64 version) {
    const QDir schemas(QDir(resources::ResourcesFolder()).filePath(QStringLiteral("Schemas")));
    QFile scriptFile(schemas.filePath(QString::number(version) + QStringLiteral(".sql")));
    if (!scriptFile.open(QIODevice::ReadOnly)) {
        throw IOException(QStringLiteral("The keystore schema script \"%1\" cannot be read: %2")
                              .arg(scriptFile.fileName(), scriptFile.errorString()),
                          scriptFile.error());
    }
    return QString::fromUtf8(scriptFile.readAll());
}

// The names of the table's columns; none when there is no such table. The
// engine takes no value for a pragma's argument: the names come from our own
// schema scripts.
QStringList TableColumns(SQLiteDatabase& database, const QString& table) {
    QStringList columns;
    QString quoted = table;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    for (const DatabaseRow& row :
         database.SelectSQL(QStringLiteral("PRAGMA table_info(\"%1\");").arg(quoted))) {
        columns.append(row.Column(QStringLiteral("name")).StringValue());
    }
    return columns;
}

// Connects `scratch` to a database in memory and runs the schema scripts up to
// `version` on it: what those scripts make, to compare a keystore with.
void RunSchemaScripts(SQLiteDatabase& scratch, qint64 version) {
    scratch.Connect();
    for (qint64 i = 1; i <= version; ++i) {
        scratch.ExecuteSQL(SchemaScript(i));
    }
}

// One object of a schema as sqlite_master lists it: a table, an index, a view
// or a trigger.
struct SchemaObject {
    QString type;
    QString name;
    QString table;
    QVariant sql;         // null for the indexes the engine makes for a table's keys
    qint64 rootPage = 0;  // the first page of a table's or an index's tree
};

// The whole schema of the database, in the order it was made. One statement,
// which reads and compiles nothing else.
QList<SchemaObject> ReadSchema(SQLiteDatabase& database) {
    QList<SchemaObject> objects;
    for (const DatabaseRow& row : database.SelectSQL(QStringLiteral(
             "SELECT type, name, tbl_name, sql, rootpage FROM sqlite_master ORDER BY rowid;"))) {
        objects.append({row.ColumnAt(0).StringValue(), row.ColumnAt(1).StringValue(),
                        row.ColumnAt(2).StringValue(), row.ColumnAt(3).Value(),
                        row.ColumnAt(4).IntegerValue()});
    }
    return objects;
}

// What the schema scripts up to a version make, read off the scripts run on an
// empty database in memory, so that it never differs from what they make: the
// columns of every table, by table (read before the ANALYZE below: its
// statistics table is none that a keystore must have), and every object that a
// keystore of that version may hold, by name, with the statistics table that
// the ANALYZE a new keystore gets adds (the engine keeps each definition as
// written, so the texts match those in a keystore made by the same scripts).
// One run of the scripts per version and process serves both.
struct ScriptSchema {
    QHash<QString, QStringList> tables;
    QHash<QString, SchemaObject> objects;
};

const ScriptSchema& SchemaOfScripts(qint64 version) {
    static QHash<qint64, ScriptSchema> known;
    if (const auto found = known.constFind(version); found != known.constEnd()) {
        return *found;
    }
    SQLiteDatabase scratch;
    RunSchemaScripts(scratch, version);
    ScriptSchema schema;
    for (const QString& table :
         scratch.SelectTexts(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table';"))) {
        schema.tables.insert(table, TableColumns(scratch, table));
    }
    scratch.ExecuteSQL(QStringLiteral("ANALYZE"));
    for (const SchemaObject& object : ReadSchema(scratch)) {
        schema.objects.insert(object.name, object);
    }
    return *known.insert(version, schema);
}

// Earlier definitions of objects of the shipped scripts, which keystores made
// by earlier builds hold: an object of that name is also taken in one of these.
struct EarlierDefinition {
    const char* name;
    const char* sql;
};
constexpr EarlierDefinition kEarlierDefinitions[] = {
    // Before the keys list's index covered its search.
    {"private_keys_by_label", "CREATE INDEX private_keys_by_label ON private_keys (label)"},
};

bool EarlierDefinitionOf(const SchemaObject& object) {
    return std::any_of(std::begin(kEarlierDefinitions), std::end(kEarlierDefinitions),
                       [&object](const EarlierDefinition& earlier) {
                           return object.name == QLatin1String(earlier.name) &&
                                  object.sql == QVariant(QString::fromLatin1(earlier.sql));
                       });
}

// "the trigger", "the virtual table", ...: what sqlite_master says the object
// is, in words.
QString KindOf(const SchemaObject& object) {
    if (object.type == QLatin1String("table") &&
        object.sql.toString().startsWith(QLatin1String("CREATE VIRTUAL TABLE"), Qt::CaseInsensitive)) {
        return QStringLiteral("the virtual table");
    }
    return QStringLiteral("the ") + object.type;
}

QString FileNameOf(const SQLiteDatabase& database) {
    const QString file = database.DatabaseFile();
    return file.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(file).fileName();
}

// The engine runs whatever a file's schema holds: a trigger on every write of
// its table, a view or a column's default where it is read or written, a
// virtual table's module. SQLCipher 3.4.1 (SQLite 3.15.2) can neither be told
// to trust no schema nor keep to a defensive mode, so a keystore is opened only
// when its schema is exactly what the schema scripts make, every object of it
// defined as the scripts define it. Refused before anything is written.
void RefuseForeignSchema(SQLiteDatabase& database, const QList<SchemaObject>& schema, qint64 version) {
    const QHash<QString, SchemaObject>& expected = SchemaOfScripts(version).objects;
    for (const SchemaObject& object : schema) {
        const auto ours = expected.constFind(object.name);
        if (ours == expected.constEnd() || ours->type != object.type) {
            throw UnsupportedFormatException(
                QStringLiteral("\"%1\" holds %2 \"%3\", which no keystore of this program "
                               "has, and a keystore runs no SQL of its own. It was left unchanged.")
                    .arg(FileNameOf(database), KindOf(object), object.name));
        }
        if (ours->table != object.table || ours->sql != object.sql) {
            if (EarlierDefinitionOf(object) && ours->table == object.table) {
                continue;
            }
            throw UnsupportedFormatException(
                QStringLiteral("\"%1\" holds %2 \"%3\" defined otherwise than in a "
                               "keystore of this program, and a keystore runs no SQL of its own. It was left "
                               "unchanged.")
                    .arg(FileNameOf(database), KindOf(object), object.name));
        }
    }
}

// Said of a keystore whose schema the engine would take as it stands though it
// cannot be a keystore's: `why` in words that finish the parenthesis.
[[noreturn]] void RefuseDamagedSchema(const SQLiteDatabase& database, const QString& why) {
    throw UnsupportedFormatException(
        QStringLiteral(
            "\"%1\" has a schema that is damaged or was made by another program (%2), so it cannot "
            "be opened. It was left unchanged.")
            .arg(FileNameOf(database), why));
}

// The engine's result code for a damaged file (SQLITE_CORRUPT), which it also
// gives a schema row it cannot parse.
constexpr qint64 kEngineCorrupt = 11;

bool HasTree(const SchemaObject& object) {
    return object.type == QLatin1String("table") || object.type == QLatin1String("index");
}

// The engine takes each table's and index's first page from sqlite_master as
// it stands: two objects on one page, or one on a page the file does not have,
// and every later write damages the file. Page 1 is sqlite_master's own.
void RefuseMisplacedTrees(SQLiteDatabase& database, const QList<SchemaObject>& schema) {
    const qint64 pages = database.SelectSQL(QStringLiteral("PRAGMA page_count;")).ColumnAt(0).IntegerValue();
    QHash<qint64, const SchemaObject*> begun;
    for (const SchemaObject& object : schema) {
        if (!HasTree(object)) {
            continue;
        }
        if (object.rootPage < 2) {
            RefuseDamagedSchema(database, QStringLiteral("%1 \"%2\" begins on page %3, where none can begin")
                                              .arg(KindOf(object), object.name)
                                              .arg(object.rootPage));
        }
        if (object.rootPage > pages) {
            RefuseDamagedSchema(database, QStringLiteral("%1 \"%2\" begins on page %3, past the end of the "
                                                         "file, which has %4 pages")
                                              .arg(KindOf(object), object.name)
                                              .arg(object.rootPage)
                                              .arg(pages));
        }
        if (const auto other = begun.constFind(object.rootPage); other != begun.constEnd()) {
            RefuseDamagedSchema(database,
                                QStringLiteral("%1 \"%2\" and %3 \"%4\" begin on the same page")
                                    .arg(KindOf(**other), (*other)->name, KindOf(object), object.name));
        }
        begun.insert(object.rootPage, &object);
    }
}

// The statistics that ANALYZE keeps steer the engine's plans, and the engine
// trusts their form: a row ANALYZE never writes (a table's row count followed
// by "sz=1") makes it divide by zero in the first plan over that table. So
// each row must have the form ANALYZE gives it in this engine: a table of the
// schema, no index, an index of that table or the table itself (the key of a
// table without row ids), and as many whole numbers above 0 as ANALYZE writes
// (the rows, then one for each column of the index or key), nothing else.
void RefuseForeignStatistics(SQLiteDatabase& database, const QList<SchemaObject>& schema) {
    const auto statistics = std::find_if(schema.begin(), schema.end(), [](const SchemaObject& object) {
        return object.type == QLatin1String("table") && object.name == QLatin1String("sqlite_stat1");
    });
    if (statistics == schema.end()) {
        return;
    }
    QHash<QString, QString> tableOfIndex;
    // Each table by name: true for one without row ids. Their definitions are
    // those of the schema scripts by now.
    QHash<QString, bool> tables;
    static const QRegularExpression kWithoutRowIds(QStringLiteral("\\)\\s*WITHOUT\\s+ROWID\\s*$"),
                                                   QRegularExpression::CaseInsensitiveOption);
    for (const SchemaObject& object : schema) {
        if (object.type == QLatin1String("index")) {
            tableOfIndex.insert(object.name, object.table);
        } else if (object.type == QLatin1String("table") &&
                   !object.name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive)) {
            tables.insert(object.name, kWithoutRowIds.match(object.sql.toString()).hasMatch());
        }
    }
    static const QRegularExpression kCount(QStringLiteral("^[1-9][0-9]{0,18}$"));
    for (const DatabaseRow& row : database.SelectSQL(QStringLiteral(
             "SELECT tbl, idx, stat, typeof(tbl), typeof(idx), typeof(stat) FROM sqlite_stat1;"))) {
        const QString table = row.ColumnAt(0).StringValue();
        const QString index = row.ColumnAt(1).StringValue();
        const QString idxType = row.ColumnAt(4).StringValue();
        bool wellFormed = row.ColumnAt(3).StringValue() == QLatin1String("text") && tables.contains(table) &&
                          row.ColumnAt(5).StringValue() == QLatin1String("text") &&
                          (idxType == QLatin1String("null") ||
                           (idxType == QLatin1String("text") &&
                            ((tableOfIndex.contains(index) && tableOfIndex.value(index) == table) ||
                             (index == table && tables.value(table)))));
        if (wellFormed) {
            qsizetype numbers = 1;
            if (idxType == QLatin1String("text")) {
                QString quoted = index;
                quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
                qint64 columns = 0;
                if (index == table) {
                    // The key of a table without row ids, counted under the
                    // table's own name: the columns of its primary key.
                    for (const DatabaseRow& column :
                         database.SelectSQL(QStringLiteral("PRAGMA table_info(\"%1\");").arg(quoted))) {
                        columns += column.Column(QStringLiteral("pk")).IntegerValue() > 0 ? 1 : 0;
                    }
                } else {
                    columns = database.SelectSQL(QStringLiteral("PRAGMA index_info(\"%1\");").arg(quoted))
                                  .RowCount();
                }
                wellFormed = columns > 0;
                numbers += columns;
            }
            const QStringList parts = row.ColumnAt(2).StringValue().split(QLatin1Char(' '));
            wellFormed = wellFormed && parts.size() == numbers &&
                         std::all_of(parts.begin(), parts.end(),
                                     [](const QString& part) { return kCount.match(part).hasMatch(); });
        }
        if (!wellFormed) {
            RefuseDamagedSchema(database,
                                QStringLiteral("its statistics table \"sqlite_stat1\" holds a row that the "
                                               "database engine's ANALYZE does not write"));
        }
    }
}

[[noreturn]] void RefuseAsForeign(const SQLiteDatabase& database) {
    throw UnsupportedFormatException(
        QStringLiteral("\"%1\" is another program's database, not a keystore. It was left unchanged.")
            .arg(FileNameOf(database)));
}

[[noreturn]] void RefuseAsNewer(qint64 version) {
    throw UnsupportedFormatException(
        QStringLiteral("Document version (%1) is newer than can be supported.").arg(version));
}

// What the database is, told from a look that writes nothing: empty (no table,
// nothing else, schema version 0: the schema scripts make a keystore of it), a
// keystore (a schema version of 1 or more, and every table of that version with
// its columns), or another program's database. Refuses another program's
// database and a newer keystore by throwing, so that neither is written to.
// Returns the schema version.
qint64 InspectedVersion(SQLiteDatabase& database) {
    const qint64 version =
        database.SelectSQL(QStringLiteral("PRAGMA user_version;")).ColumnAt(0).IntegerValue();
    const QList<SchemaObject> schema = ReadSchema(database);
    if (schema.isEmpty()) {
        // A version above ours may make its tables as it likes; one of ours
        // without its tables, or below 0, was set by someone else.
        if (version > Document::kSchemaVersion) {
            RefuseAsNewer(version);
        }
        if (version != 0) {
            RefuseAsForeign(database);
        }
        return version;
    }
    if (version < 1) {
        RefuseAsForeign(database);
    }
    if (version > Document::kSchemaVersion) {
        // A newer keystore still has the tables every version has; what their
        // columns are is the newer version's business.
        for (const char* table : {"folders", "certificates", "private_keys"}) {
            if (TableColumns(database, QString::fromLatin1(table)).isEmpty()) {
                RefuseAsForeign(database);
            }
        }
        RefuseAsNewer(version);
    }
    const QHash<QString, QStringList>& expected = SchemaOfScripts(version).tables;
    for (auto table = expected.constBegin(); table != expected.constEnd(); ++table) {
        const QStringList columns = TableColumns(database, table.key());
        for (const QString& column : table.value()) {
            if (!columns.contains(column)) {
                RefuseAsForeign(database);
            }
        }
    }
    RefuseForeignSchema(database, schema, version);
    RefuseMisplacedTrees(database, schema);
    RefuseForeignStatistics(database, schema);
    return version;
}

}  // namespace

void Document::Open(const std::shared_ptr<SQLiteDatabase>& database, bool checked) {
    if (!database) {
        throw NilObjectException(QStringLiteral("No database was given for the keystore."));
    }
    const QString file = database->DatabaseFile();
    if (!file.isEmpty() && !checked) {
        const CheckedFile fit = CheckCanOpen(file);
        // Connected next, on the name as the checks just followed it.
        if (!database->IsConnected()) {
            database->UseResolvedFile(fit.Resolved());
        }
    }
    // The connection locks the file against other processes for as long as it
    // has it open.
    qint64 version = 0;
    try {
        ConnectKeystore(*database,
                        [&version](SQLiteDatabase& connected) { version = InspectedVersion(connected); });
    } catch (const DatabaseException& error) {
        // The engine reads the whole schema at the first read and refuses a
        // row it cannot parse in words of its own; said in ours, with them.
        if (error.ErrorNumber() == kEngineCorrupt &&
            error.Message().startsWith(QLatin1String("malformed database schema"))) {
            RefuseDamagedSchema(*database,
                                QStringLiteral("the database engine says: %1").arg(error.Message()));
        }
        throw;
    }
    if (!file.isEmpty()) {
        HideSideFiles(file);
        // The lock file of an earlier version keeps no one out any more:
        // beside the name as connecting followed it a moment ago.
        if (const files::ResolvedName& name = database->ResolvedFile();
            name.given == files::AbsoluteName(file)) {
            KeystoreLock::RemoveOldLock(name);
        } else {
            KeystoreLock::RemoveOldLock(file);
        }
    }

    if (version < kSchemaVersion) {
        for (qint64 i = version + 1; i <= kSchemaVersion; ++i) {
            const QString script = SchemaScript(i);
            // A version whose script fails is never committed.
            TransactionBracket(*database).Run([&] {
                database->ExecuteSQL(script);
                database->ExecuteSQL(QStringLiteral("PRAGMA user_version = %1;").arg(i));
            });
        }
        database->ExecuteSQL(QStringLiteral("ANALYZE"));
        database->ExecuteSQL(QStringLiteral("VACUUM"));
    }
    mDatabase = database;
    mTransactions = std::make_unique<TransactionBracket>(*mDatabase);
}

Document::~Document() = default;

Document::CheckedFile Document::CheckCanOpen(const QString& file) {
    const QFileInfo info(file);
    const QString name = QDir::toNativeSeparators(files::AbsoluteName(file));
    // Followed once, for every look below and for opening (CheckedFile).
    const auto followed = std::make_shared<const files::ResolvedName>(files::Resolve(file));
    const files::ResolvedName& resolved = *followed;
    if (const QString reason = SQLiteDatabase::UnusableNameReason(resolved, false); !reason.isEmpty()) {
        throw IOException(QStringLiteral("The keystore \"%1\" cannot be opened: %2.").arg(name, reason),
                          ENAMETOOLONG);
    }
    if (!info.exists()) {
        throw IOException(
            QStringLiteral("The keystore \"%1\" cannot be opened: there is no such file.").arg(name), ENOENT);
    }
    if (const QString what = files::NotAFileReason(file); !what.isEmpty()) {
        throw IOException(QStringLiteral("The keystore \"%1\" cannot be opened: %2.").arg(name, what),
                          info.isDir() ? EISDIR : EINVAL);
    }
    if (!info.isReadable()) {
        throw IOException(
            QStringLiteral("The keystore \"%1\" cannot be opened: you do not have permission to read it.")
                .arg(name),
            EACCES);
    }
    // Where another user may take its names away, no check of ours holds.
    if (const QString reason = files::UnsafeFolderReason(resolved); !reason.isEmpty()) {
        throw IOException(QStringLiteral("The keystore \"%1\" cannot be opened: %2.").arg(name, reason),
                          EACCES);
    }
    // SQLite would open a read-only keystore read-only without a word and leave
    // journal files beside it that make the next opening fail. The journals go
    // into the folder of the file the name leads to.
    if (!info.isWritable() || !QFileInfo(QFileInfo(resolved.linked).path()).isWritable()) {
        throw IOException(QStringLiteral("The keystore \"%1\" cannot be opened: it is read-only%2. Make it "
                                         "writable, or open a copy of it.")
                              .arg(name, info.isWritable() ? QStringLiteral(" (its folder is)") : QString()),
                          EROFS);
    }
    if (KeystoreLock::HeldElsewhere(file)) {
        // The lock says so in the same words when it is taken.
        KeystoreLock::Acquire(file);
    }
    // Before any password is asked for: no password makes such a file go.
    SQLiteDatabase::RefuseForeignSideFiles(resolved);
    // Opening turns a file kept with a rollback journal to the write-ahead
    // journal through a rollback journal, whose name must fit too: of a plain
    // file that is said here, of an encrypted one once its password is known
    // (ConnectKeystore). The header is read only of a file no connection here
    // has open, since closing a descriptor would drop the engine's locks.
    if (!KeystoreLock::HeldAnywhere(file) && SQLiteDatabase::IsPlainRollbackJournalFile(file)) {
        if (const QString reason = SQLiteDatabase::UnusableNameReason(resolved, true); !reason.isEmpty()) {
            throw IOException(QStringLiteral("The keystore \"%1\" cannot be opened: %2.").arg(name, reason),
                              ENAMETOOLONG);
        }
    }
    return CheckedFile(file, followed);
}

bool Document::IsOpenKeystore(const QString& file) {
    return KeystoreLock::HeldAnywhere(file);
}

bool Document::MayBeEncrypted(const QString& file) {
    return !SQLiteDatabase::IsPlainDatabaseFile(file);
}

void Document::HideSideFiles(const QString& file) {
    const QString shm = file + QLatin1String(files::kIndexSuffix);
    const QString wal = file + QLatin1String(files::kWriteAheadSuffix);
    if (QFileInfo::exists(shm)) {
        files::MakeInvisible(shm);
    }
    if (QFileInfo::exists(wal)) {
        files::MakeInvisible(wal);
    }
}

// Saving a copy and the password ---------------------------------------------

void Document::SaveTo(const QString& file, const QString& password) {
    if (file.isEmpty()) {
        throw NilObjectException(QStringLiteral("No file was given to save the keystore to."));
    }
    // The name as given, made absolute without cleaning: the system reads where
    // it leads, and the document is named by it afterwards.
    const QString target = files::AbsoluteName(file);
    CheckCanSaveTo(target);
    const QString key = SQLiteDatabase::KeyForPassword(password);
    const QString current = mDatabase->DatabaseFile();
    // Said when the new file was put in place but cannot be opened: where it
    // is (or that it cannot be told: it was moved or removed since, and
    // another file may have its name), under which password, and what this
    // window goes on with.
    const auto savedButNotOpened = [&](const QString& where, const RuntimeException& cause,
                                       const QString& after) {
        const QString how = password.isEmpty() ? QStringLiteral("without a password")
                                               : QStringLiteral("under the password given");
        const QString saved =
            where.isEmpty()
                ? QStringLiteral(
                      "The keystore was saved, %1, but has been moved or removed since, so where it "
                      "is now cannot be told.")
                      .arg(how)
                : QStringLiteral("The keystore was saved as \"%1\", %2.")
                      .arg(QDir::toNativeSeparators(where), how);
        return IOException(
            saved +
                QStringLiteral(" This window cannot go on with that file%1: %2").arg(after, cause.Message()),
            cause.ErrorNumber());
    };
    if (!current.isEmpty() && files::LinkedPath(current) == files::LinkedPath(target)) {
        // Over the keystore's own file: the connection goes on with the new file.
        try {
            mDatabase->SaveCopy(target, key);
        } catch (const SQLiteDatabase::NotReopenedException& e) {
            throw savedButNotOpened(e.where, e, QStringLiteral(" (nothing is lost by closing it)"));
        }
        HideSideFiles(target);
        return;
    }
    // Never over a file that another copy of the application has open; held
    // until the copy, locked in its turn, has taken its place.
    std::shared_ptr<KeystoreLock> targetLock;
    if (QFileInfo(target).isFile() && QFileInfo(target).isReadable()) {
        targetLock = KeystoreLock::Acquire(target);
    }
    const SQLiteDatabase::PlacedFile placed = mDatabase->SaveCopy(target, key);
    auto saved = std::make_shared<SQLiteDatabase>();
    saved->SetDatabaseFile(target);
    saved->SetEncryptionKey(key);
    try {
        saved->ConnectToPlaced(placed);
    } catch (const RuntimeException& e) {
        throw savedButNotOpened(placed.Where(), e,
                                QStringLiteral(", and goes on with the keystore as it was before the save"));
    }
    HideSideFiles(target);
    // Beside the new file only: the name may lead into another folder now.
    if (placed.lock->Holds(target)) {
        KeystoreLock::RemoveOldLock(target);
    }
    mDatabase->Close();
    mDatabase = saved;
    mTransactions = std::make_unique<TransactionBracket>(*mDatabase);
}

namespace {

QString SaveRefusal(const QString& name, const QString& why) {
    return QStringLiteral("The keystore cannot be saved as \"%1\": %2.").arg(name, why);
}

[[noreturn]] void RefuseTarget(const QString& name, const QString& why) {
    throw IOException(SaveRefusal(name, why) + QStringLiteral(" Choose another name."), EINVAL);
}

// The last part of the name as it was typed: "k.drvn/" keeps its slash.
QString TypedFileName(const QString& file) {
    qsizetype end = file.size();
    while (end > 1 && file.at(end - 1) == QLatin1Char('/')) {
        --end;
    }
    const QString last = file.mid(file.lastIndexOf(QLatin1Char('/'), end - 1) + 1);
    return last.isEmpty() ? file : last;
}

}  // namespace

void Document::CheckCanSaveTo(const QString& file) {
    // The reason says what to do where another name would not help (a folder
    // path that is too long, a folder that cannot be opened). Its cause may
    // lie anywhere on the path, so the refusal names the whole path as given.
    if (const QString reason = SQLiteDatabase::UnusableNameReason(file, true); !reason.isEmpty()) {
        throw IOException(SaveRefusal(QDir::toNativeSeparators(files::AbsoluteName(file)), reason), EINVAL);
    }
    if (const QString what = files::NotAFileReason(file); !what.isEmpty()) {
        RefuseTarget(TypedFileName(file), what);
    }
    // Named whole: the folder at fault may be anywhere on the path.
    if (const QString reason = files::UnsafeFolderReason(file); !reason.isEmpty()) {
        throw IOException(SaveRefusal(QDir::toNativeSeparators(files::AbsoluteName(file)), reason), EACCES);
    }
    // A read-only file is never replaced (SQLiteDatabase::SaveCopy): said
    // before a password is asked for in vain.
    if (const QFileInfo replaced(files::LinkedPath(file)); replaced.isFile() && !replaced.isWritable()) {
        throw IOException(SaveRefusal(TypedFileName(file), QStringLiteral("it is read-only")) +
                              QStringLiteral(" Make it writable, or choose another name."),
                          EROFS);
    }
    // By the name given and by the file it leads to: either may be where the
    // engine looks for another file's journal.
    const QString absolute = files::AbsoluteName(file);
    for (const QString& path : {absolute, files::LinkedPath(file)}) {
        const QFileInfo info(path);
        const QString name = info.fileName();
        for (const files::SideName& side : files::kSideNames) {
            const QString owner = path.chopped(qstrlen(side.suffix));
            if (name.endsWith(QLatin1String(side.suffix)) && QFileInfo(owner).isFile()) {
                RefuseTarget(name,
                             QStringLiteral("that name belongs to the %1 of the file \"%2\" beside it, and "
                                            "a keystore saved there would be lost")
                                 .arg(QLatin1String(side.what), QFileInfo(owner).fileName()));
            }
        }
        // ".<file>.lock", with a file's name between the dot and ".lock".
        if (name.size() > 6 && name.startsWith(QLatin1Char('.')) && name.endsWith(QLatin1String(".lock"))) {
            const QString owner = info.dir().filePath(name.mid(1).chopped(5));
            if (QFileInfo(owner).isFile()) {
                RefuseTarget(name, QStringLiteral("that is the name of the lock file of the keystore \"%1\" "
                                                  "beside it")
                                       .arg(QFileInfo(owner).fileName()));
            }
        }
        // A new file under this name takes whatever lies under its side names
        // for its own journals, and the engine plays them in or removes them.
        if (!QFileInfo::exists(path)) {
            for (const files::SideName& side : files::kSideNames) {
                const QFileInfo lying(path + QLatin1String(side.suffix));
                if (lying.exists() || lying.isSymLink()) {
                    RefuseTarget(name, QStringLiteral("\"%1\" lies beside it where the new keystore's %2 "
                                                      "would go, and would be lost")
                                           .arg(lying.fileName(), QLatin1String(side.what)));
                }
            }
        }
    }
    // Said before a password is asked for in vain; the lock says so in the same
    // words when the save takes it.
    if (KeystoreLock::HeldElsewhere(file)) {
        KeystoreLock::Acquire(file);
    }
    // Over an existing file, the save removes that file's side files with it:
    // only the engine's own may lie there (as opening requires). The save
    // looks again itself.
    if (QFileInfo::exists(files::LinkedPath(file))) {
        if (const auto foreign = SQLiteDatabase::FindForeignSideFile(file)) {
            throw IOException(
                SaveRefusal(TypedFileName(file), QStringLiteral("\"%1\" lies where its %2 goes, and %3")
                                                     .arg(QDir::toNativeSeparators(foreign->path),
                                                          foreign->what, foreign->reason)) +
                    QStringLiteral(" Move that file elsewhere (or remove it), or choose another name."),
                EEXIST);
        }
    }
}

void Document::CheckCanChangePassword() const {
    const QString file = File();
    if (file.isEmpty()) {
        return;  // held in memory: nothing lies beside it
    }
    // The change writes a new file and puts it in the keystore's place, which
    // the copy refuses for a name whose rollback journal would not fit
    // (SQLiteDatabase::SaveCopy), though the keystore opened under it with its
    // write-ahead journal: by the copy's own rule, in the copy's words.
    if (const QString reason = SQLiteDatabase::UnusableNameReason(file, true); !reason.isEmpty()) {
        throw IOException(QStringLiteral("The password cannot be changed: \"%1\" cannot be written: %2.")
                              .arg(QDir::toNativeSeparators(file), reason),
                          ENAMETOOLONG);
    }
    std::optional<SQLiteDatabase::ForeignSide> foreign = SQLiteDatabase::FindForeignSideFile(file);
    if (!foreign) {
        foreign = mDatabase->SideFileNotOpenHere();
    }
    if (foreign) {
        throw IOException(
            QStringLiteral("The password cannot be changed: \"%1\" lies where the keystore's %2 "
                           "goes, and %3, and changing the password would remove it. Move that "
                           "file elsewhere (or remove it), then try again.")
                .arg(QDir::toNativeSeparators(foreign->path), foreign->what, foreign->reason),
            EEXIST);
    }
}

void Document::SetPassword(const QString& password) {
    // The content is never written to disk unencrypted on the way from one
    // password to another, and a failure leaves the keystore under its old one.
    try {
        if (password.isEmpty()) {
            mDatabase->Decrypt();
        } else {
            mDatabase->Encrypt(SQLiteDatabase::KeyForPassword(password));
        }
    } catch (const SQLiteDatabase::NotReopenedException& e) {
        // The file under the new password is in place: the password was
        // changed, wherever that file is now.
        const QString done = password.isEmpty() ? QStringLiteral("removed") : QStringLiteral("changed");
        const QString how = password.isEmpty() ? QStringLiteral("without a password")
                                               : QStringLiteral("under the new password");
        const QString changed =
            e.where.isEmpty()
                ? QStringLiteral(
                      "The password was %1: the keystore was saved %2, but has been moved or removed "
                      "since, so where it is now cannot be told.")
                      .arg(done, how)
                : QStringLiteral("The password was %1: the keystore is now \"%2\", %3.")
                      .arg(done, QDir::toNativeSeparators(e.where), how);
        throw IOException(changed + QStringLiteral(" This window cannot go on with it (nothing is lost by "
                                                   "closing it): %1")
                                        .arg(e.Message()),
                          e.ErrorNumber());
    } catch (const RuntimeException& e) {
        throw RuntimeException(QStringLiteral("The password could not be changed: %1").arg(e.Message()),
                               e.ErrorNumber());
    }
}

bool Document::HasPassword() const {
    return !mDatabase->EncryptionKey().isEmpty();
}

bool Document::HasContent() {
    static const char* const kCounts[] = {
        "SELECT COUNT(folder_uuid) AS row_count FROM folders;",
        "SELECT COUNT(key_uuid) AS row_count FROM private_keys;",
        "SELECT COUNT(thumbprint) AS row_count FROM certificates;",
        "SELECT COUNT(request_uuid) AS row_count FROM signing_requests;",
    };
    for (const char* count : kCounts) {
        if (mDatabase->SelectSQL(QString::fromLatin1(count))
                .Column(QStringLiteral("row_count"))
                .IntegerValue() > 0) {
            return true;
        }
    }
    return false;
}

QString Document::File() const {
    return mDatabase ? mDatabase->DatabaseFile() : QString();
}
