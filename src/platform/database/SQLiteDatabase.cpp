#include "platform/database/SQLiteDatabase.h"

#include "platform/core/Files.h"
#include "platform/core/KeystoreLock.h"
#include "platform/database/JournalNames.h"
#include "platform/database/KeystoreConnection.h"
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
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

namespace {

const QString kKeyPrefix = QStringLiteral("aes256:");
const QByteArray kPlainHeader("SQLite format 3\0", 16);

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

void ClearUpperVectorState();

// Closes a handle that was opened only to look at a file.
struct HandleGuard {
    sqlite3* handle = nullptr;
    ~HandleGuard() {
        ClearUpperVectorState();
        sqlite3_close(handle);
    }
};

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) void ZeroUpperVectorHalves() {
    _mm256_zeroupper();
}
#endif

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

int Exec(sqlite3* handle, const char* sql) {
    ClearUpperVectorState();
    return sqlite3_exec(handle, sql, nullptr, nullptr, nullptr);
}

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

QByteArray FileHeader(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.read(16);
}

// Pins the cipher settings at the values of SQLCipher 3, so that a later
// SQLCipher still opens our files. Unknown pragmas are ignored by older engines.
const char* const kCipherSettings =
    "PRAGMA cipher_compatibility = 3;"
    "PRAGMA cipher_page_size = 1024;"
    "PRAGMA kdf_iter = 64000;"
    "PRAGMA cipher_use_hmac = ON;";

// Opens a handle on the file by the name `path` with the key and reads from it
// once: true when the key opens it. The guard closes the handle.
bool OpenAndRead(HandleGuard& guard, const QString& path, const QString& key, int flags) {
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &guard.handle, flags, nullptr) != SQLITE_OK) {
        return false;
    }
    const QByteArray password = SQLiteDatabase::PasswordOfKey(key);
    if (!password.isEmpty()) {
        ClearUpperVectorState();
        if (sqlite3_key_v2(guard.handle, "main", password.constData(), static_cast<int>(password.size())) !=
            SQLITE_OK) {
            return false;
        }
        Exec(guard.handle, kCipherSettings);
    }
    return Exec(guard.handle, "SELECT count(*) FROM sqlite_master;") == SQLITE_OK;
}

// Opens a second handle on a file and reads from it: true when the key opens it.
bool FileOpensWith(const QString& path, const QString& key) {
    HandleGuard guard;
    return OpenAndRead(guard, path, key, SQLITE_OPEN_READONLY);
}

// Plays the write-ahead journal named after `name` into the file: a handle by
// that name reads it in and its closing checkpoints it and removes it. True when
// it was played. The closing of a writable handle checkpoints even when its key
// did not open the file, so the key is tried first on a read-only one: with a
// key that does not open the file nothing is played, and the journal waits for
// the right one.
bool PlayInJournal(const QString& name, const QString& key) {
    if (!FileOpensWith(name, key)) {
        return false;
    }
    {
        HandleGuard guard;
        if (!OpenAndRead(guard, name, key, SQLITE_OPEN_READWRITE)) {
            return false;
        }
    }
    return !QFileInfo::exists(name + QStringLiteral("-wal"));
}

// Copies the file's content into `to`, which is created owner-only when it does
// not exist; 0 or the errno of the failure.
int CopyFileContent(const QString& from, const QString& to) {
    const int source = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        return errno;
    }
    const int target =
        ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (target < 0) {
        const int error = errno;
        ::close(source);
        return error;
    }
    int error = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(target, buffer + written, static_cast<size_t>(got - written));
            if (put < 0) {
                error = errno;
                break;
            }
            written += put;
        }
        if (error != 0) {
            break;
        }
    }
    ::close(source);
    if (::close(target) != 0 && error == 0) {
        error = errno;
    }
    return error;
}

// An existing file as a URI that the engine opens for reading and writing but
// never creates.
QString ExistingFileUri(const QString& path) {
    const QByteArray name = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    QByteArray uri("file:");
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || std::strchr("/._-~", c) != nullptr) {
            uri.append(c);
        } else {
            uri.append('%').append(QByteArray::number(byte, 16).rightJustified(2, '0'));
        }
    }
    return QString::fromLatin1(uri + "?mode=rw");
}

void CreateOwnerOnlyFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace

SQLiteDatabase::SQLiteDatabase() = default;

SQLiteDatabase::~SQLiteDatabase() {
    Close();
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

bool SQLiteDatabase::IsPlainDatabaseFile(const QString& path) {
    return FileHeader(path) == kPlainHeader;
}

bool SQLiteDatabase::FileMatchesKey(const QString& path, const QString& key) {
    const bool plain = FileHeader(path) == kPlainHeader;
    if (PasswordOfKey(key).isEmpty() != plain) {
        return false;
    }
    return FileOpensWith(path, key);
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

void SQLiteDatabase::CreateDatabase() {
    if (mFile.isEmpty()) {
        throw DatabaseException(QStringLiteral("No file is given for the new database."), SQLITE_MISUSE);
    }
    // SQLite keeps the permissions of a file that already exists, and gives its
    // side files the same ones.
    CreateOwnerOnlyFile(mFile);
    Open(true, {});
}

void SQLiteDatabase::LookAtCopy(const Look& look, const QStringList& otherNames) const {
    // Opening a file with a journal beside it plays the journal in, and closing
    // it checkpoints and removes it: the file is written before a row is read.
    // So the look is taken at a copy of the file as opening will leave it: the
    // journals of the other names played into it in the order opening plays
    // them, then the name's own journals beside it (the index of a write-ahead
    // journal is made anew). The copy goes when the look is over.
    const QString file = files::LinkedPath(mFile);
    files::TemporaryCopy copy = files::CreateTemporaryBeside(file);
    const auto copyOver = [this](const QString& from, const QString& to) {
        if (const int error = CopyFileContent(from, to); error != 0) {
            throw IOException(QStringLiteral("The keystore \"%1\" cannot be opened: %2")
                                  .arg(QDir::toNativeSeparators(QFileInfo(mFile).absoluteFilePath()),
                                       QString::fromLocal8Bit(std::strerror(error))),
                              error);
        }
    };
    try {
        copyOver(file, copy.path);
        bool played = true;
        for (const QString& name : otherNames) {
            copyOver(name + QStringLiteral("-wal"), copy.path + QStringLiteral("-wal"));
            if (!(played = PlayInJournal(copy.path, mKey))) {
                // The key does not open the file: connecting to the copy says
                // so in the engine's words.
                break;
            }
        }
        for (const char* suffix : {"-wal", "-journal"}) {
            const QString from = file + QLatin1String(suffix);
            if (played && QFileInfo::exists(from)) {
                copyOver(from, copy.path + QLatin1String(suffix));
            }
        }
        SQLiteDatabase copied;
        copied.SetDatabaseFile(copy.path);
        copied.SetEncryptionKey(mKey);
        copied.SetBusyTimeout(mBusyTimeout);
        copied.Connect();
        // What the look says of the copy, it says of the file: it sees the
        // file's name.
        struct Named {
            SQLiteDatabase& database;
            QString own;
            ~Named() { database.mFile = own; }
        } named{copied, std::exchange(copied.mFile, mFile)};
        look(copied);
    } catch (...) {
        files::RemoveWithSideFiles(copy.path);
        throw;
    }
    files::RemoveWithSideFiles(copy.path);
}

void SQLiteDatabase::Open(bool create, const Look& look) {
    // Reconnecting to the same file keeps its lock throughout.
    const std::shared_ptr<KeystoreLock> previous = mLock;
    Close();
    std::shared_ptr<KeystoreLock> lock;
    if (!mFile.isEmpty() && QFileInfo::exists(mFile)) {
        // Before SQLite opens the file: it may play a journal into it.
        lock = KeystoreLock::Acquire(mFile);
        const QStringList otherNames = journalnames::OtherNamesWithJournals(mFile);
        if (look && (journalnames::HasJournal(mFile) || !otherNames.isEmpty())) {
            LookAtCopy(look, otherNames);
        }
        // Committed writes of a process that wrote by another name and ended
        // without closing: played in once the look has accepted the file, before
        // anything is read or written here. With a wrong key nothing is played;
        // the journal waits for the right one, and the first read below fails.
        for (const QString& name : otherNames) {
            PlayInJournal(name, mKey);
        }
    }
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
    const int opened = sqlite3_open_v2(path.constData(), &handle, flags, nullptr);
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
    for (const int arguments : {2, 3}) {
        Check(sqlite3_create_function_v2(mHandle, "like", arguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                         nullptr, &Like, nullptr, nullptr, nullptr));
    }
}

void SQLiteDatabase::ConfigureCipher() {
    Check(Exec(mHandle, kCipherSettings));
}

void SQLiteDatabase::Close() {
    FinalizeQueries();
    if (mHandle != nullptr) {
        ClearUpperVectorState();  // closing checkpoints the journal through the cipher
        sqlite3_close_v2(mHandle);
        mHandle = nullptr;
        if (mLock) {
            journalnames::UnmarkWriter(mFile);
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

void SQLiteDatabase::CopyTo(const QString& path, const QString& key) {
    // The key is always given: an ATTACH without one would take this
    // connection's key. The empty key attaches an unencrypted file. The file
    // must be there already (made owner-only by the caller): the engine never
    // makes it anew, with the default mode, should it have gone.
    ExecuteSQL(QStringLiteral("ATTACH DATABASE ?1 AS dravon_copy KEY ?2;"),
               {ExistingFileUri(path), QString::fromUtf8(PasswordOfKey(key))});
    try {
        // The file work may stop the copy half-way (a test does); the engine
        // then fails the export with SQLITE_INTERRUPT.
        struct Progress {
            QString path;
            static int Check(void* self) {
                return files::CurrentFileWork().ContinueCopy(static_cast<Progress*>(self)->path) ? 0 : 1;
            }
        } progress{path};
        sqlite3_progress_handler(mHandle, 1000, &Progress::Check, &progress);
        try {
            ExecuteSQL(QStringLiteral("SELECT sqlcipher_export('dravon_copy');"));
        } catch (...) {
            sqlite3_progress_handler(mHandle, 0, nullptr, nullptr);
            throw;
        }
        sqlite3_progress_handler(mHandle, 0, nullptr, nullptr);
        // The export leaves the schema version behind.
        ExecuteSQL(QStringLiteral("PRAGMA dravon_copy.user_version = %1;").arg(UserVersion()));
    } catch (...) {
        // An export that failed half-way may leave its transaction open, and the
        // copy stays attached until it is over.
        if (sqlite3_get_autocommit(mHandle) == 0) {
            Exec(mHandle, "ROLLBACK;");
        }
        Exec(mHandle, "DETACH DATABASE dravon_copy;");
        throw;
    }
    ExecuteSQL(QStringLiteral("DETACH DATABASE dravon_copy;"));
}

void SQLiteDatabase::BackUp(SQLiteDatabase& destination) {
    RequireConnected();
    destination.RequireConnected();
    if (!destination.mFile.isEmpty()) {
        CopyTo(destination.mFile, destination.mKey);
        return;
    }
    // An in-memory copy has no key to change, so the engine's backup serves.
    sqlite3_backup* backup = sqlite3_backup_init(destination.mHandle, "main", mHandle, "main");
    if (backup == nullptr) {
        destination.Raise(sqlite3_errcode(destination.mHandle));
    }
    ClearUpperVectorState();
    const int stepped = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE) {
        destination.Raise(stepped);
    }
    destination.Check(finished);
}

void SQLiteDatabase::Encrypt(const QString& key) {
    RequireConnected();
    if (PasswordOfKey(key).isEmpty()) {
        Decrypt();
        return;
    }
    if (mFile.isEmpty()) {
        // A key on an in-memory database encrypts nothing; it is kept so that the
        // keystore remembers its password until it is saved.
        mKey = key;
        return;
    }
    // Never re-key in place: SQLCipher reports success for a re-key that stopped
    // half-way and leaves the file under two keys. A verified copy under the new
    // key replaces the file instead.
    SaveCopy(mFile, key);
}

void SQLiteDatabase::Decrypt() {
    RequireConnected();
    if (mKey.isEmpty()) {
        return;
    }
    if (mFile.isEmpty()) {
        mKey.clear();
        return;
    }
    SaveCopy(mFile, QString());
}

std::shared_ptr<KeystoreLock> SQLiteDatabase::SaveCopy(const QString& target, const QString& key) {
    RequireConnected();
    files::FileWork& work = files::CurrentFileWork();
    // The file the name leads to takes the copy's place: a symbolic link stays,
    // and the keystore it leads to is the one replaced.
    const QString path = files::LinkedPath(target);
    const bool ownFile = !mFile.isEmpty() && files::LinkedPath(mFile) == path;
    // The file to be replaced, by its lock: this connection's own, or the one
    // the target is now (which another process must not have open). Whatever
    // a name spells, only the file that lock is on is ever replaced.
    std::shared_ptr<KeystoreLock> replaced;
    if (ownFile) {
        replaced = mLock;
    } else if (const QFileInfo existing(path); existing.isFile() && existing.isReadable()) {
        replaced = KeystoreLock::Acquire(path);
    }
    const auto checkReplaced = [&] {
        if (replaced && (!replaced->Holds(path) || !replaced->Holds(target))) {
            throw IOException(
                QStringLiteral("\"%1\" was not replaced: another file has taken its name meanwhile.")
                    .arg(QDir::toNativeSeparators(target)),
                ESTALE);
        }
    };
    checkReplaced();
    // Left by operations that were interrupted; never a copy of a running one,
    // which holds its copy's lock.
    files::RemoveStaleCopies(path);

    if (QFileInfo::exists(path) && !QFileInfo(path).isWritable()) {
        throw IOException(QStringLiteral("\"%1\" is read-only, so it was not replaced.").arg(path), EROFS);
    }
    // Locked from its making until the connection on the new file has it, so
    // that no other process ever finds it unlocked: not while it is written,
    // nor in the target's place.
    files::TemporaryCopy copy = files::CreateTemporaryBeside(path);
    try {
        CopyTo(copy.path, key);
        if (!FileMatchesKey(copy.path, key)) {
            throw DatabaseException(QStringLiteral("the copy written under the new key does not read back"),
                                    SQLITE_CORRUPT);
        }
        if (const int error = work.Sync(copy.path); error != 0) {
            throw IOException(QString::fromLocal8Bit(std::strerror(error)), error);
        }
        // Only the owner-only file made for it may take the target's place.
        if (!copy.lock->Holds(copy.path)) {
            throw IOException(QStringLiteral("the copy was removed while it was written"), ENOENT);
        }
        checkReplaced();
    } catch (...) {
        files::RemoveWithSideFiles(copy.path);
        throw;
    }

    // Our own file stays locked while no connection has it open.
    const std::shared_ptr<KeystoreLock> ownLock = mLock;
    if (ownFile) {
        Close();  // checkpoints the journal into the old file, which the copy replaces
    }
    // A journal left beside the target would be applied to the new file.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        work.Remove(path + QLatin1String(suffix));
    }
    if (const int error = work.Rename(copy.path, path); error != 0) {
        files::RemoveWithSideFiles(copy.path);
        copy.lock.reset();
        if (ownFile) {
            Reconnect();  // the old file is untouched; go on with it under its own key
        }
        throw IOException(QStringLiteral("\"%1\" could not be replaced: %2")
                              .arg(path, QString::fromLocal8Bit(std::strerror(error))),
                          error);
    }
    // The rename is kept by the disk only once its folder is flushed; a failure
    // here still leaves the new file in place.
    work.Sync(QFileInfo(path).absolutePath());
    if (ownFile) {
        mKey = key;
        Reconnect();
    }
    return copy.lock;
}

void SQLiteDatabase::Reconnect() {
    Close();
    ConnectKeystore(*this);
}
