#include "platform/database/SQLiteDatabase.h"

#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"
#include "platform/core/KeystoreLock.h"
#include "platform/database/EngineCalls.h"
#include "platform/database/EngineOpens.h"
#include "platform/database/JournalNames.h"
#include "platform/database/LikePattern.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

using namespace enginecalls;

namespace {

const QString kKeyPrefix = QStringLiteral("aes256:");

// Finalizes a prepared statement when it goes out of scope.
struct StatementGuard {
    sqlite3_stmt* statement = nullptr;
    ~StatementGuard() { sqlite3_finalize(statement); }
};

// Leaves a kept query ready for its next use, holding no lock and no bound
// value, however its run ends.
struct QueryReset {
    sqlite3_stmt* statement;
    ~QueryReset() {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) void ZeroUpperVectorHalves() {
    _mm256_zeroupper();
}
#endif

int Step(sqlite3_stmt* statement) {
    ClearUpperVectorState();
    return sqlite3_step(statement);
}

int Prepare(sqlite3* handle, const char* text, int size, sqlite3_stmt** statement, const char** tail) {
    // Compiling reads the schema, the first page read of a keyed connection:
    // where its key is derived.
    ClearUpperVectorState();
    return sqlite3_prepare_v2(handle, text, size, statement, tail);
}

}  // namespace

namespace enginecalls {

// Qt's seeded string hash (every QHash with a text key), on a processor with
// VAES, returns with the upper halves of the AVX registers in use, and glibc's
// EVEX string functions never clear them. SQLCipher and the key derivation it
// calls are built for plain SSE2, and in that state each of their SSE
// instructions waits on the whole register: a search that reads a whole index,
// or the derivation of a key, takes twice as long. So every call into the
// engine that may read pages or derive a key starts with those halves cleared,
// which costs one instruction. The benchmarks show whether it still pays: with
// the halves left as they are, BM_OpenKeystore of an encrypted keystore and
// BM_RefreshCertificatesList and BM_RefreshKeysList with a search that finds
// nothing (100,000 items, encrypted) take twice as long or more.
void ClearUpperVectorState() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool hasAvx = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    if (hasAvx) {
        ZeroUpperVectorHalves();
    }
#endif
}

int Exec(sqlite3* handle, const char* sql) {
    ClearUpperVectorState();
    return sqlite3_exec(handle, sql, nullptr, nullptr, nullptr);
}

// Pins the cipher settings at the values of SQLCipher 3, so that a later
// SQLCipher still opens our files. Unknown pragmas are ignored by older engines.
const char* const kCipherSettings =
    "PRAGMA cipher_compatibility = 3;"
    "PRAGMA cipher_page_size = 1024;"
    "PRAGMA kdf_iter = 64000;"
    "PRAGMA cipher_use_hmac = ON;";

}  // namespace enginecalls

namespace {

std::string_view TextOf(const unsigned char* text, sqlite3_value* value) {
    return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

// like(pattern, text) and like(pattern, text, escape), which `text LIKE pattern
// [ESCAPE escape]` calls: the engine's answers, NULLs and error, by our matcher
// (LikePattern.h). The decoded pattern is kept with the statement while the
// pattern stays the same, so that a search decodes it once, not once per row.
void Like(sqlite3_context* context, int count, sqlite3_value** arguments) {
    std::optional<std::uint32_t> escape;
    if (count == 3) {
        const unsigned char* text = sqlite3_value_text(arguments[2]);
        if (text == nullptr) {
            return;
        }
        const std::string_view given = TextOf(text, arguments[2]);
        // Read for every row: a one-byte escape without decoding it.
        escape = given.size() == 1 && text[0] != 0 && text[0] < 0x80 ? std::optional<std::uint32_t>(text[0])
                                                                     : likepattern::EscapeCharacter(given);
        if (!escape) {
            sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
            return;
        }
    }
    const unsigned char* pattern = sqlite3_value_text(arguments[0]);
    const unsigned char* text = sqlite3_value_text(arguments[1]);
    if (pattern == nullptr || text == nullptr) {
        return;
    }
    try {
        const auto* kept = static_cast<const likepattern::Pattern*>(sqlite3_get_auxdata(context, 0));
        if (kept != nullptr && kept->Escape() == escape) {
            sqlite3_result_int(context, kept->Matches(TextOf(text, arguments[1])) ? 1 : 0);
            return;
        }
        auto decoded = std::make_unique<likepattern::Pattern>(TextOf(pattern, arguments[0]), escape);
        sqlite3_result_int(context, decoded->Matches(TextOf(text, arguments[1])) ? 1 : 0);
        // The engine may free it at once: it is not used after this.
        sqlite3_set_auxdata(context, 0, decoded.release(),
                            [](void* kept) { delete static_cast<likepattern::Pattern*>(kept); });
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    }
}

void BindValues(sqlite3_stmt* statement, const QVariantList& values) {
    const int parameters = sqlite3_bind_parameter_count(statement);
    for (int k = 1; k <= parameters && k <= values.size(); ++k) {
        const QVariant& value = values.at(k - 1);
        switch (value.typeId()) {
            case QMetaType::UnknownType:
            case QMetaType::Nullptr:
                sqlite3_bind_null(statement, k);
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                sqlite3_bind_double(statement, k, value.toDouble());
                break;
            case QMetaType::Int:
            case QMetaType::Bool:
            case QMetaType::Short:
                sqlite3_bind_int(statement, k, value.toInt());
                break;
            case QMetaType::LongLong:
            case QMetaType::UInt:
            case QMetaType::Long:
                sqlite3_bind_int64(statement, k, value.toLongLong());
                break;
            case QMetaType::QByteArray: {
                const QByteArray bytes = value.toByteArray();
                sqlite3_bind_blob(statement, k, bytes.constData(), static_cast<int>(bytes.size()),
                                  SQLITE_TRANSIENT);
                break;
            }
            default: {
                // constData() of an empty array is "", so an empty text binds as
                // text, not as NULL.
                const QByteArray text = value.toString().toUtf8();
                sqlite3_bind_text(statement, k, text.constData(), static_cast<int>(text.size()),
                                  SQLITE_TRANSIENT);
                break;
            }
        }
    }
}

QVariant ColumnValue(sqlite3_stmt* statement, int index) {
    switch (sqlite3_column_type(statement, index)) {
        case SQLITE_INTEGER:
            return QVariant(static_cast<qint64>(sqlite3_column_int64(statement, index)));
        case SQLITE_FLOAT:
            return QVariant(sqlite3_column_double(statement, index));
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
            return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(statement, index)));
        }
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, index));
            return QVariant(QByteArray(bytes, sqlite3_column_bytes(statement, index)));
        }
        default:
            return QVariant();
    }
}

// The engine removes the write-ahead journal and its index by name once its
// closing checkpoint is done, whatever lies under that name by then: a
// keystore moved there meanwhile with its own journal included. So it is told
// to keep them, and to empty the journal through its own descriptor instead;
// they are removed here, through a descriptor of the file's folder (which no
// folder put in its place is reached by), only while the name in that folder
// still leads to the file (or to nothing), each is still the file the engine
// had there, and the journal was emptied: the engine empties it where it would
// have removed it, never while another connection has the file open.
class KeptJournal {
  public:
    KeptJournal(sqlite3* handle, const KeystoreLock& lock) {
        int keep = 1;
        sqlite3_file_control(handle, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
        Exec(handle, "PRAGMA journal_size_limit = 0;");
        const char* const engineName = sqlite3_db_filename(handle, "main");
        if (engineName == nullptr || *engineName == 0) {
            return;
        }
        const QFileInfo file(QFile::decodeName(engineName));
        const int descriptor =
            ::open(QFile::encodeName(file.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0) {
            return;
        }
        mFolder = std::make_unique<files::FolderDescriptor>(descriptor);
        mName = file.fileName();
        // The file by its folder's descriptor where the system offers that.
        const QString byDescriptor = QStringLiteral("/proc/self/fd/%1").arg(descriptor);
        mFile = (mFolder->StandsAt(byDescriptor) ? byDescriptor : file.path()) + QLatin1Char('/') + mName;
        if (!LeadsToTheFileOrNothing(lock)) {
            mFolder.reset();
            return;
        }
        // Only the files the engine has open: one moved over its own under the
        // name, or put there once its own was removed, is not the engine's
        // (where the system cannot tell, the file under the name is taken).
        for (std::size_t i = 0; i < std::size(kKept); ++i) {
            struct stat info {};
            if (::fstatat(descriptor, SideName(i).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(info.st_mode) && files::OpenInThisProcess(info.st_dev, info.st_ino) != false) {
                mIds[i] = {info.st_dev, info.st_ino};
            }
        }
    }

    void Remove(const KeystoreLock& lock) const {
        if (!mFolder) {
            return;
        }
        // The journal first; the index only once the journal is gone.
        for (std::size_t i = 0; i < std::size(kKept); ++i) {
            struct stat info {};
            if (!mIds[i] || !LeadsToTheFileOrNothing(lock) ||
                ::fstatat(mFolder->Descriptor(), SideName(i).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                std::pair{info.st_dev, info.st_ino} != *mIds[i] || (i == 0 && info.st_size != 0)) {
                return;
            }
            files::CurrentFileWork().Remove(mFolder->Descriptor(), QFile::decodeName(SideName(i)));
        }
    }

  private:
    static constexpr const char* kKept[] = {files::kWriteAheadSuffix, files::kIndexSuffix};

    // A file removed while the connection had it open leaves its journals
    // to this connection alone.
    bool LeadsToTheFileOrNothing(const KeystoreLock& lock) const {
        struct stat info {};
        return lock.Holds(mFile) || (::fstatat(mFolder->Descriptor(), QFile::encodeName(mName).constData(),
                                               &info, AT_SYMLINK_NOFOLLOW) != 0 &&
                                     errno == ENOENT);
    }

    QByteArray SideName(std::size_t i) const { return QFile::encodeName(mName) + kKept[i]; }

    std::unique_ptr<files::FolderDescriptor> mFolder;
    QString mName;
    QString mFile;
    std::optional<std::pair<dev_t, ino_t>> mIds[std::size(kKept)];
};

}  // namespace

SQLiteDatabase::SQLiteDatabase() : mResolved(std::make_unique<files::ResolvedName>()) {}

SQLiteDatabase::~SQLiteDatabase() {
    Close();
}

void SQLiteDatabase::UseResolvedFile(const files::ResolvedName& name) {
    mFollowed = std::make_unique<files::ResolvedName>(name);
}

QString SQLiteDatabase::KeyForPassword(const QString& password) {
    return password.isEmpty() ? QString() : kKeyPrefix + password;
}

QByteArray SQLiteDatabase::PasswordOfKey(const QString& key) {
    if (key.startsWith(kKeyPrefix)) {
        return key.mid(kKeyPrefix.size()).toUtf8();
    }
    return key.toUtf8();
}

void SQLiteDatabase::SetBusyTimeout(int milliseconds) {
    mBusyTimeout = milliseconds;
    if (mHandle != nullptr) {
        sqlite3_busy_timeout(mHandle, mBusyTimeout);
    }
}

void SQLiteDatabase::Connect(const Look& look) {
    Open(false, look);
}

void SQLiteDatabase::Open(bool create, const Look& look) {
    // Reconnecting to the same file keeps its lock throughout.
    const std::shared_ptr<KeystoreLock> previous = mLock;
    Close();
    std::shared_ptr<KeystoreLock> lock;
    // What an earlier handle's opening was kept from is no cause of this one's.
    engineopens::TakeRefusal();
    // Followed once, for every look below and those after the connection
    // (ConnectKeystore), unless the checks before connecting followed it.
    if (const std::unique_ptr<files::ResolvedName> followed = std::move(mFollowed);
        followed && !mFile.isEmpty() && followed->given == files::AbsoluteName(mFile)) {
        *mResolved = *followed;
    } else {
        *mResolved = mFile.isEmpty() ? files::ResolvedName() : files::Resolve(mFile);
    }
    const files::ResolvedName& name = *mResolved;
    if (!mFile.isEmpty()) {
        // Said in our words, before the engine says "unable to open".
        if (const QString reason = UnusableNameReason(name, create); !reason.isEmpty()) {
            throw IOException(QStringLiteral("The keystore \"%1\" cannot be opened: %2.")
                                  .arg(QDir::toNativeSeparators(files::AbsoluteName(mFile)), reason),
                              ENAMETOOLONG);
        }
        if (const QString reason = files::UnsafeFolderReason(name); !reason.isEmpty()) {
            throw IOException(QStringLiteral("The keystore \"%1\" cannot be opened: %2.")
                                  .arg(QDir::toNativeSeparators(files::AbsoluteName(mFile)), reason),
                              EACCES);
        }
        // No file is opened unless the engine's opens of it are checked.
        if (!engineopens::Install()) {
            throw DatabaseException(
                QStringLiteral("The database engine offers no way to check the files it opens."),
                SQLITE_MISUSE);
        }
    }
    // Only the file a save put in place, when one is required: another file
    // under the name is refused before the engine opens it.
    const auto requireFile = [&] {
        if (mRequired && lock != mRequired) {
            throw IOException(
                QStringLiteral("The keystore \"%1\" cannot be opened: another file has taken its "
                               "name meanwhile.")
                    .arg(QDir::toNativeSeparators(files::AbsoluteName(mFile))),
                ESTALE);
        }
    };
    if (!mFile.isEmpty() && QFileInfo::exists(mFile)) {
        // What lies at the side names, beside this name and beside the other
        // names whose journals opening plays in, is looked at before the lock
        // is taken: while this process holds it, a connection of ours may have
        // the index open, and the look leaves the index alone.
        RefuseForeignSideFiles(name);
        // Before SQLite opens the file: it may play a journal into it.
        lock = KeystoreLock::Acquire(mFile);
        requireFile();
        // Looked at again for a name whose journal came meanwhile.
        const QStringList otherNames = journalnames::OtherNamesWithJournals(name);
        if (!otherNames.isEmpty()) {
            RefuseForeignSideFiles(name, otherNames);
        }
        // The journals as the look took them (none, when it found none):
        // each is played in only while it is still what was taken.
        std::vector<TakenJournal> taken;
        if (look) {
            // Without a journal the look is taken on the connection itself:
            // one that comes meanwhile is never played in.
            taken = JournalsNow(otherNames);
            const bool journal =
                std::any_of(taken.begin(), taken.end(), [](const TakenJournal& j) { return j.present; });
            if (journal || journalnames::HasJournal(name) || !otherNames.isEmpty()) {
                taken = LookAtCopy(look, otherNames);
            }
        }
        // Committed writes of a process that wrote by another name and ended
        // without closing: played in once the look has accepted the file, before
        // anything is read or written here. With a wrong key nothing is played;
        // the journal waits for the right one, and the first read below fails.
        for (qsizetype i = 0; i < otherNames.size(); ++i) {
            if (!taken.empty()) {
                RequireAsTaken(taken[static_cast<std::size_t>(i)]);
            }
            PlayInJournal(otherNames[i], mKey);
        }
        // The engine plays the name's own journals in at the first read.
        for (std::size_t i = static_cast<std::size_t>(otherNames.size()); i < taken.size(); ++i) {
            RequireAsTaken(taken[i]);
        }
    }
    requireFile();
    QByteArray path = mFile.isEmpty() ? QByteArray(":memory:") : QFile::encodeName(mFile);
    if (path.startsWith("file:")) {
        path.prepend("./");  // a file's name, not a URI
    }
    // URIs let a copy be attached without the engine creating it (CopyTo).
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI;
    if (create || mFile.isEmpty()) {
        flags |= SQLITE_OPEN_CREATE;
    }
    sqlite3* handle = nullptr;
    int opened = SQLITE_OK;
    {
        // The engine opens the file by its name: only the file whose lock is
        // held may be what it finds there.
        std::optional<engineopens::RequiredFile> required;
        if (lock) {
            required.emplace(lock->Id());
        }
        opened = sqlite3_open_v2(path.constData(), &handle, flags, nullptr);
    }
    mHandle = handle;
    try {
        if (opened != SQLITE_OK) {
            Raise(opened);
        }
        sqlite3_busy_timeout(mHandle, mBusyTimeout);

        // Refuse a plain SQLite engine: it would accept the key and ignore it.
        static const bool hasCipher = [this] {
            const auto result = SelectSQL(QStringLiteral("PRAGMA cipher_version;"));
            return result.RowCount() > 0 && !result.ColumnAt(0).StringValue().isEmpty();
        }();
        if (!hasCipher) {
            throw DatabaseException(
                QStringLiteral("The database engine cannot encrypt: SQLCipher is required."), SQLITE_MISUSE);
        }

        const QByteArray password = PasswordOfKey(mKey);
        if (!password.isEmpty()) {
            ClearUpperVectorState();
            Check(sqlite3_key_v2(mHandle, "main", password.constData(), static_cast<int>(password.size())));
            ConfigureCipher();
        }
        // The first read is where a wrong key or a file that is no database
        // shows, and where the key is derived.
        Check(Exec(mHandle, "SELECT count(*) FROM sqlite_master;"));
        ApplySettings();
    } catch (...) {
        Close();
        throw;
    }
    mLock = lock;
}

void SQLiteDatabase::ApplySettings() {
    // A large page cache keeps list queries over big keystores fast; SQLite
    // only takes memory as pages are read.
    Check(Exec(mHandle, "PRAGMA cache_size = -262144; PRAGMA temp_store = MEMORY;"));
    // Every LIKE goes through our matcher, whatever its pattern (the engine's
    // own backtracks without bound). None of our statements needs the engine's
    // LIKE index optimisation, which only its own function gets: search
    // patterns begin with "%", and folder paths are selected by range.
    Check(UseOurLike(mHandle));
}

int SQLiteDatabase::UseOurLike(sqlite3* handle) {
    for (const int arguments : {2, 3}) {
        const int result =
            sqlite3_create_function_v2(handle, "like", arguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                       &Like, nullptr, nullptr, nullptr);
        if (result != SQLITE_OK) {
            return result;
        }
    }
    return SQLITE_OK;
}

void SQLiteDatabase::ConfigureCipher() {
    Check(Exec(mHandle, kCipherSettings));
}

void SQLiteDatabase::Close() {
    FinalizeQueries();
    if (mHandle != nullptr) {
        std::optional<KeptJournal> kept;
        if (mLock) {
            kept.emplace(mHandle, *mLock);
        }
        ClearUpperVectorState();  // closing checkpoints the journal through the cipher
        sqlite3_close_v2(mHandle);
        mHandle = nullptr;
        if (mLock) {
            kept->Remove(*mLock);
            // The mark connecting made was of the name as it followed it then.
            if (mResolved->given == files::AbsoluteName(mFile)) {
                journalnames::UnmarkWriter(*mResolved);
            } else {
                journalnames::UnmarkWriter(mFile);
            }
        }
    }
    // Only now that the engine has let go of the file.
    mLock.reset();
}

void SQLiteDatabase::Check(int result) const {
    if (result != SQLITE_OK && result != SQLITE_ROW && result != SQLITE_DONE) {
        Raise(result);
    }
}

void SQLiteDatabase::Raise(int result) const {
    if ((result & 0xff) == SQLITE_CANTOPEN) {
        // The engine's "unable to open database file", when our check of what
        // it opened is the cause: said in our words, naming that file.
        if (const auto refusal = engineopens::TakeRefusal()) {
            const QString name = QDir::toNativeSeparators(files::AbsoluteName(mFile));
            if (refusal->nameTaken) {
                throw IOException(
                    QStringLiteral("The keystore \"%1\" cannot be opened: another file has taken its name "
                                   "meanwhile.")
                        .arg(name),
                    ESTALE);
            }
            throw IOException(
                QStringLiteral(
                    "The keystore \"%1\" cannot be used: \"%2\" lies where the keystore's %3 goes, "
                    "and %4. Nothing was written to that file. Move it elsewhere (or remove "
                    "it), then open the keystore again.")
                    .arg(name, QDir::toNativeSeparators(refusal->path), refusal->what, refusal->reason),
                EACCES);
        }
    }
    QString message = mHandle != nullptr ? QString::fromUtf8(sqlite3_errmsg(mHandle))
                                         : QString::fromUtf8(sqlite3_errstr(result));
    if (message.isEmpty() || message == QLatin1String("not an error")) {
        message = QString::fromUtf8(sqlite3_errstr(result));
    }
    if ((result & 0xff) == SQLITE_BUSY) {
        // Another connection kept the write lock for longer than the busy timeout.
        message = QStringLiteral(
                      "The keystore \"%1\" is being written by another program; try again when it "
                      "has finished.")
                      .arg(mFile.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(mFile).fileName());
    }
    throw DatabaseException(message, result & 0xff);
}

void SQLiteDatabase::RequireConnected() const {
    if (mHandle == nullptr) {
        throw DatabaseException(QStringLiteral("The database is not connected."), SQLITE_MISUSE);
    }
}

void SQLiteDatabase::Trace(const QString& sql) const {
    if (mTrace) {
        mTrace(sql);
    }
}

void SQLiteDatabase::ExecuteSQL(const QString& sql, const QVariantList& values) {
    RequireConnected();
    Trace(sql);
    const QByteArray text = sql.toUtf8();
    const char* tail = text.constData();
    const char* const end = tail + text.size();
    while (tail < end) {
        StatementGuard guard;
        const char* next = nullptr;
        const int prepared = Prepare(mHandle, tail, static_cast<int>(end - tail), &guard.statement, &next);
        if (prepared != SQLITE_OK) {
            Raise(prepared);
        }
        tail = next;
        if (guard.statement == nullptr) {
            continue;  // only blanks or a comment were left
        }
        BindValues(guard.statement, values);
        int stepped;
        while ((stepped = Step(guard.statement)) == SQLITE_ROW) {
        }
        if (stepped != SQLITE_DONE) {
            Raise(stepped);
        }
    }
}

sqlite3_stmt* SQLiteDatabase::PreparedQuery(const QByteArray& text) {
    for (auto kept = mQueries.begin(); kept != mQueries.end(); ++kept) {
        if (kept->first == text) {
            std::rotate(kept, kept + 1, mQueries.end());
            return mQueries.back().second;
        }
    }
    StatementGuard guard;
    const int prepared =
        Prepare(mHandle, text.constData(), static_cast<int>(text.size()), &guard.statement, nullptr);
    if (prepared != SQLITE_OK) {
        Raise(prepared);
    }
    if (guard.statement == nullptr) {
        throw DatabaseException(QStringLiteral("The query holds no statement."), SQLITE_MISUSE);
    }
    constexpr std::size_t kKeptQueries = 32;
    if (mQueries.size() >= kKeptQueries) {
        sqlite3_finalize(mQueries.front().second);
        mQueries.erase(mQueries.begin());
    }
    mQueries.emplace_back(text, std::exchange(guard.statement, nullptr));
    return mQueries.back().second;
}

void SQLiteDatabase::FinalizeQueries() {
    for (const auto& kept : mQueries) {
        sqlite3_finalize(kept.second);
    }
    mQueries.clear();
}

RowSet SQLiteDatabase::SelectSQL(const QString& sql, const QVariantList& values) {
    RequireConnected();
    Trace(sql);
    sqlite3_stmt* const statement = PreparedQuery(sql.toUtf8());
    const QueryReset reset{statement};
    BindValues(statement, values);

    // The columns are read after the first step: a query compiled before the
    // schema changed is compiled anew there, and "*" may then stand for more.
    int stepped = Step(statement);
    const int columns = sqlite3_column_count(statement);
    auto names = std::make_shared<QStringList>();
    for (int i = 0; i < columns; ++i) {
        names->append(QString::fromUtf8(sqlite3_column_name(statement, i)));
    }
    std::vector<DatabaseRow> rows;
    for (; stepped == SQLITE_ROW; stepped = Step(statement)) {
        QVariantList row;
        row.reserve(columns);
        for (int i = 0; i < columns; ++i) {
            row.append(ColumnValue(statement, i));
        }
        rows.emplace_back(names, std::move(row));
    }
    if (stepped != SQLITE_DONE) {
        Raise(stepped);
    }
    return RowSet(std::move(names), std::move(rows));
}

QStringList SQLiteDatabase::SelectTexts(const QString& sql, const QVariantList& values) {
    RequireConnected();
    Trace(sql);
    sqlite3_stmt* const statement = PreparedQuery(sql.toUtf8());
    const QueryReset reset{statement};
    BindValues(statement, values);
    QStringList texts;
    int stepped;
    while ((stepped = Step(statement)) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        texts.append(QString::fromUtf8(text, sqlite3_column_bytes(statement, 0)));
    }
    if (stepped != SQLITE_DONE) {
        Raise(stepped);
    }
    return texts;
}

qint64 SQLiteDatabase::UserVersion() {
    return SelectSQL(QStringLiteral("PRAGMA user_version;")).ColumnAt(0).IntegerValue();
}
