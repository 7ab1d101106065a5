// The files of a connection: looking at a copy before opening, playing in
// journals, writing a verified copy and putting it in a file's place.
#include "platform/database/SQLiteDatabase.h"

#include "platform/core/Files.h"
#include "platform/core/KeystoreLock.h"
#include "platform/database/EngineCalls.h"
#include "platform/database/EngineOpens.h"
#include "platform/database/JournalNames.h"
#include "platform/database/KeystoreConnection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

using namespace enginecalls;

namespace {

const QByteArray kPlainHeader("SQLite format 3\0", 16);

// The first `length` bytes of the file, or fewer; empty when it cannot be read.
QByteArray FileHeader(const QString& path, qint64 length = 16) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.read(length);
}

// Opens a handle on the file by the name `path` with the key and reads from it
// once: true when the key opens it. The guard closes the handle.
bool OpenAndRead(HandleGuard& guard, const QString& path, const QString& key, int flags) {
    // Its opens are checked as a connection's are; what they refuse fails the
    // look, and no later connection is told of it.
    if (!engineopens::Install()) {
        return false;
    }
    struct Forget {
        ~Forget() { engineopens::TakeRefusal(); }
    } forget;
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

// Copies the file's content into `to`: a new file, made owner-only here
// (`create`), or the copy that was made for it; never through a link, and
// never into a file that someone else put at a new name. 0 or the errno of the
// failure.
int CopyFileContent(const QString& from, const QString& to, bool create) {
    const int source = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        return errno;
    }
    const int target =
        ::open(QFile::encodeName(to).constData(),
               O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT | O_EXCL : O_TRUNC), 0600);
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
    const QByteArray name = QFile::encodeName(files::AbsoluteName(path));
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

// How the engine's own side files begin. SQLCipher writes these headers in the
// clear (it encrypts only the pages after them), so they hold for encrypted
// keystores too.
QList<QByteArray> EngineBeginnings(const files::SideName& side) {
    if (qstrcmp(side.suffix, files::kWriteAheadSuffix) == 0) {
        // The write-ahead journal's magic number (big-endian), with either
        // order of its checksums.
        return {QByteArray("\x37\x7f\x06\x82", 4), QByteArray("\x37\x7f\x06\x83", 4)};
    }
    if (qstrcmp(side.suffix, files::kIndexSuffix) == 0) {
        // The index's version, in the machine's byte order; or the zeros of an
        // index made but not yet written.
        constexpr quint32 kIndexVersion = 3007000;
        return {QByteArray(reinterpret_cast<const char*>(&kIndexVersion), sizeof kIndexVersion),
                QByteArray(sizeof kIndexVersion, '\0')};
    }
    // The rollback journal's magic number; or the zero the engine writes in its
    // place until the journal is flushed, which it then takes for no journal.
    return {QByteArray("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8), QByteArray(1, '\0')};
}

// What lies at the side name `name` when the engine must not take it for the
// file's own, in words that finish a sentence ("it is a symbolic link"); empty
// when nothing lies there, or what does may be the engine's own. The engine
// follows a link there and writes through it, and it plays in, truncates or
// removes whatever regular file it finds. `readIndex`: the index may be read;
// not while a connection of this process may have it open, since closing our
// descriptor of it would drop the engine's record locks on it.
QString ForeignSideFile(const QString& name, const files::SideName& side, bool readIndex) {
    const QByteArray path = QFile::encodeName(name);
    // The keystore the side name belongs to, for its owner and permissions;
    // where there is none yet, what a new one of the user's would have.
    struct stat keystore {};
    if (::stat(path.left(path.size() - qstrlen(side.suffix)).constData(), &keystore) != 0) {
        keystore.st_uid = ::geteuid();
        keystore.st_mode = S_IFREG | 0600;
    }
    struct stat info {};
    int descriptor = -1;
    if (!side.journal && !readIndex) {
        // Not opened: closing a descriptor of it would drop the engine's
        // record locks on it. The engine's own opening checks it by its
        // descriptor (EngineOpens.h).
        if (::lstat(path.constData(), &info) != 0) {
            return {};
        }
    } else {
        // Looked at by what is opened, not by the name looked up before.
        descriptor = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0 && errno == ELOOP) {
            return QStringLiteral("it is a symbolic link, which would be written through");
        }
        if (descriptor < 0) {
            // Nothing there; or what is cannot be opened, by the engine either
            // (then it says why), unless it is a link.
            if (::lstat(path.constData(), &info) != 0) {
                return {};
            }
        } else if (::fstat(descriptor, &info) != 0) {
            ::close(descriptor);
            return {};
        }
    }
    if (S_ISLNK(info.st_mode)) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        return QStringLiteral("it is a symbolic link, which would be written through");
    }
    if (QString reason = engineopens::ForeignReason(info, keystore); !reason.isEmpty()) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        return reason;
    }
    if (descriptor < 0) {
        return engineopens::PermissionReason(info, keystore);
    }
    char head[16];
    const ssize_t got = ::read(descriptor, head, sizeof head);
    ::close(descriptor);
    const QByteArray begins(head, got > 0 ? got : 0);
    if (begins == kPlainHeader) {
        return QStringLiteral("it is a database of its own");
    }
    // A file shorter than the header (an empty one included) is taken as far
    // as it goes.
    for (const QByteArray& own : EngineBeginnings(side)) {
        const qsizetype length = std::min(own.size(), begins.size());
        if (begins.left(length) == own.left(length)) {
            return engineopens::PermissionReason(info, keystore);
        }
    }
    return QStringLiteral("it is not one");
}

// The first side file, beside the file the name leads to or beside one of
// `otherNames`, that the engine must not take for the file's own.
std::optional<SQLiteDatabase::ForeignSide> FirstForeignSideFile(const files::ResolvedName& file,
                                                                const QStringList& otherNames) {
    const bool readIndex = !KeystoreLock::HeldInThisProcess(file.given);
    QStringList bases{file.linked};
    bases.append(otherNames);
    for (const QString& base : bases) {
        for (const files::SideName& side : files::kSideNames) {
            const QString name = base + QLatin1String(side.suffix);
            if (QString reason = ForeignSideFile(name, side, readIndex); !reason.isEmpty()) {
                return SQLiteDatabase::ForeignSide{name, QLatin1String(side.what), std::move(reason)};
            }
        }
    }
    return std::nullopt;
}

[[noreturn]] void RefuseTakenName(const QString& target) {
    throw IOException(QStringLiteral("\"%1\" was not replaced: another file has taken its name meanwhile.")
                          .arg(QDir::toNativeSeparators(target)),
                      ESTALE);
}

// A save would remove the target's side files with it, or leave them for the
// engine to take: only the engine's own may lie there.
[[noreturn]] void RefuseForeignSideFile(const QString& target, const SQLiteDatabase::ForeignSide& foreign) {
    throw IOException(QStringLiteral("\"%1\" was not replaced: \"%2\" lies where its %3 goes, and %4. Move "
                                     "that file elsewhere (or remove it), then try again.")
                          .arg(QDir::toNativeSeparators(target), QDir::toNativeSeparators(foreign.path),
                               foreign.what, foreign.reason),
                      EEXIST);
}

}  // namespace

namespace enginecalls {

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
    return !QFileInfo::exists(name + QLatin1String(files::kWriteAheadSuffix));
}

}  // namespace enginecalls

QString SQLiteDatabase::UnusableNameReason(const QString& path, bool created) {
    return UnusableNameReason(files::Resolve(path), created);
}

QString SQLiteDatabase::UnusableNameReason(const files::ResolvedName& name, bool created) {
    if (!name.unreachable.isEmpty()) {
        return name.unreachable;
    }
    const QString& path = name.given;
    // The name as the engine makes it whole (the current folder in front, a
    // link at its end followed), which its journals are named after. The
    // engine refuses a database whose rollback journal's full name would be
    // longer than its limit; and each journal's name must fit in a folder
    // entry: the write-ahead journal and its index for a keystore, the
    // rollback journal too for a new file, whose first writes go through it.
    sqlite3_vfs* const vfs = sqlite3_vfs_find(nullptr);
    const QByteArray given = QFile::encodeName(path);
    constexpr qsizetype kRollbackJournal = sizeof files::kRollbackSuffix - 1;
    constexpr qsizetype kWriteAheadJournal =
        std::max(sizeof files::kWriteAheadSuffix, sizeof files::kIndexSuffix) - 1;
    const auto makeWhole = [&](QByteArray& full) {
        const bool made = vfs->xFullPathname(vfs, given.constData(), static_cast<int>(full.size()),
                                             full.data()) == SQLITE_OK;
        full.truncate(qstrlen(full.constData()));
        return made;
    };
    // As the engine makes it, in the room it gives; when that is too little,
    // made again in room enough for any name, so that it can be named.
    QByteArray full(vfs->mxPathname + 1, '\0');
    const bool fits = makeWhole(full);
    if (!fits) {
        full = QByteArray(given.size() + 2 * PATH_MAX + 2, '\0');
        if (!makeWhole(full)) {
            return QStringLiteral("its full path cannot be made");
        }
    }
    const qsizetype longest = vfs->mxPathname - kRollbackJournal;
    if (full.size() > longest) {
        // However short the name, the folder may be what is too long.
        return QStringLiteral(
                   "its full path \"%1\" has %2 bytes, more than the %3 a keystore's path may "
                   "have: it needs a folder with a shorter path, or a shorter name")
            .arg(QDir::toNativeSeparators(QFile::decodeName(full)))
            .arg(full.size())
            .arg(longest);
    }
    if (!fits) {
        // A link on the way whose path is longer than the engine's room.
        return QStringLiteral(
                   "a link it leads through has a path longer than the %1 bytes a keystore's "
                   "path may have")
            .arg(longest);
    }
    const qsizetype entry = full.size() - full.lastIndexOf('/') - 1;
    const qsizetype room = NAME_MAX - (created ? kRollbackJournal : kWriteAheadJournal);
    if (entry > room) {
        return QStringLiteral(
                   "the name is too long: it has %1 bytes, and at most %2 leave room for the names "
                   "of its journals")
            .arg(entry)
            .arg(room);
    }
    return {};
}

std::optional<SQLiteDatabase::ForeignSide> SQLiteDatabase::FindForeignSideFile(const QString& file) {
    return FindForeignSideFile(files::Resolve(file));
}

std::optional<SQLiteDatabase::ForeignSide> SQLiteDatabase::FindForeignSideFile(
    const files::ResolvedName& name) {
    return FirstForeignSideFile(name, journalnames::OtherNamesWithJournals(name));
}

void SQLiteDatabase::RefuseForeignSideFiles(const QString& file) {
    RefuseForeignSideFiles(files::Resolve(file));
}

void SQLiteDatabase::RefuseForeignSideFiles(const files::ResolvedName& name) {
    RefuseForeignSideFiles(name, journalnames::OtherNamesWithJournals(name));
}

void SQLiteDatabase::RefuseForeignSideFiles(const files::ResolvedName& name, const QStringList& otherNames) {
    const QString& file = name.given;
    if (const auto foreign = FirstForeignSideFile(name, otherNames)) {
        throw IOException(
            QStringLiteral("The keystore \"%1\" cannot be opened: \"%2\" lies where the keystore's "
                           "%3 goes, and %4. Nothing was changed. Move that file elsewhere (or "
                           "remove it), then open the keystore again.")
                .arg(QDir::toNativeSeparators(files::AbsoluteName(file)),
                     QDir::toNativeSeparators(foreign->path), foreign->what, foreign->reason),
            EEXIST);
    }
}

bool SQLiteDatabase::IsPlainDatabaseFile(const QString& path) {
    return FileHeader(path) == kPlainHeader;
}

bool SQLiteDatabase::IsPlainRollbackJournalFile(const QString& path) {
    // The header's write version: 1 for a rollback journal, 2 for the
    // write-ahead journal.
    constexpr qsizetype kWriteVersion = 18;
    const QByteArray header = FileHeader(path, kWriteVersion + 1);
    return header.startsWith(kPlainHeader) && header.size() > kWriteVersion && header.at(kWriteVersion) == 1;
}

bool SQLiteDatabase::FileMatchesKey(const QString& path, const QString& key) {
    const bool plain = FileHeader(path) == kPlainHeader;
    if (PasswordOfKey(key).isEmpty() != plain) {
        return false;
    }
    return FileOpensWith(path, key);
}

void SQLiteDatabase::CreateDatabase() {
    if (mFile.isEmpty()) {
        throw DatabaseException(QStringLiteral("No file is given for the new database."), SQLITE_MISUSE);
    }
    if (const QString reason = files::UnsafeFolderReason(mFile); !reason.isEmpty()) {
        throw IOException(QStringLiteral("The keystore \"%1\" cannot be created: %2.")
                              .arg(QDir::toNativeSeparators(files::AbsoluteName(mFile)), reason),
                          EACCES);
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
    const auto copyOver = [this](const QString& from, const QString& to, bool create = true) {
        if (const int error = CopyFileContent(from, to, create); error != 0) {
            throw IOException(QStringLiteral("The keystore \"%1\" cannot be opened: %2")
                                  .arg(QDir::toNativeSeparators(files::AbsoluteName(mFile)),
                                       QString::fromLocal8Bit(std::strerror(error))),
                              error);
        }
    };
    try {
        copyOver(file, copy.path, false);
        bool played = true;
        for (const QString& name : otherNames) {
            const QLatin1String journal(files::kWriteAheadSuffix);
            copyOver(name + journal, copy.path + journal);
            if (!(played = PlayInJournal(copy.path, mKey))) {
                // The key does not open the file: connecting to the copy says
                // so in the engine's words.
                break;
            }
        }
        for (const files::SideName& side : files::kSideNames) {
            const QString from = file + QLatin1String(side.suffix);
            if (played && side.journal && QFileInfo::exists(from)) {
                copyOver(from, copy.path + QLatin1String(side.suffix));
            }
        }
        SQLiteDatabase copied;
        copied.SetDatabaseFile(copy.path);
        copied.SetEncryptionKey(mKey);
        copied.SetBusyTimeout(mBusyTimeout);
        // A refusal names the file the user opens, never the copy by its name
        // through a descriptor.
        const auto ownName = [&](const RuntimeException& error) {
            QString message = error.Message();
            const QString own = QDir::toNativeSeparators(files::AbsoluteName(mFile));
            for (const QString& name : {files::AbsoluteName(copy.path), copy.path}) {
                message.replace(QLatin1Char('"') + QDir::toNativeSeparators(name) + QLatin1Char('"'),
                                QLatin1Char('"') + own + QLatin1Char('"'));
            }
            return message;
        };
        try {
            copied.Connect();
        } catch (const IOException& error) {
            throw IOException(ownName(error), error.ErrorNumber());
        } catch (const DatabaseException& error) {
            throw DatabaseException(ownName(error), error.ErrorNumber());
        }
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

SQLiteDatabase::PlacedFile SQLiteDatabase::SaveCopy(const QString& target, const QString& key) {
    RequireConnected();
    // A name the system gives up on (a link loop) would be taken for a file
    // not there yet, and the link replaced; and a file the engine cannot name
    // could not be opened once it is in place.
    if (const QString reason = UnusableNameReason(target, true); !reason.isEmpty()) {
        throw IOException(
            QStringLiteral("\"%1\" cannot be written: %2.").arg(QDir::toNativeSeparators(target), reason),
            ENAMETOOLONG);
    }
    // Nor is it put where another user may take its names away.
    if (const QString reason = files::UnsafeFolderReason(target); !reason.isEmpty()) {
        throw IOException(
            QStringLiteral("\"%1\" cannot be written: %2.").arg(QDir::toNativeSeparators(target), reason),
            EACCES);
    }
    // The file the name leads to takes the copy's place: a symbolic link stays,
    // and the keystore it leads to is the one replaced.
    const QString path = files::LinkedPath(target);
    const bool ownFile = !mFile.isEmpty() && files::LinkedPath(mFile) == path;
    // Looked at before the target is locked, while its index may still be read.
    if (const auto foreign = FindForeignSideFile(target)) {
        RefuseForeignSideFile(target, *foreign);
    }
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
            RefuseTakenName(target);
        }
    };
    checkReplaced();
    // Left by operations that were interrupted; never a copy of a running one,
    // which holds its copy's lock.
    files::RemoveStaleCopies(path);

    if (QFileInfo::exists(path) && !QFileInfo(path).isWritable()) {
        throw IOException(QStringLiteral("\"%1\" is read-only, so it was not replaced.")
                              .arg(QDir::toNativeSeparators(target)),
                          EROFS);
    }
    // Locked from its making until the connection on the new file has it, so
    // that no other process ever finds it unlocked: not while it is written,
    // nor in the target's place.
    files::TemporaryCopy copy = files::CreateTemporaryBeside(path);
    WriteVerifiedCopy(copy, key, checkReplaced);
    return PutCopyInPlace(copy, target, ownFile, key, replaced);
}

void SQLiteDatabase::WriteVerifiedCopy(const files::TemporaryCopy& copy, const QString& key,
                                       const std::function<void()>& checkReplaced) {
    try {
        CopyTo(copy.path, key);
        if (!FileMatchesKey(copy.path, key)) {
            throw DatabaseException(QStringLiteral("the copy written under the new key does not read back"),
                                    SQLITE_CORRUPT);
        }
        if (const int error = files::CurrentFileWork().Sync(copy.path); error != 0) {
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
}

SQLiteDatabase::PlacedFile SQLiteDatabase::PutCopyInPlace(files::TemporaryCopy& copy, const QString& target,
                                                          bool ownFile, const QString& key,
                                                          const std::shared_ptr<KeystoreLock>& replaced) {
    files::FileWork& work = files::CurrentFileWork();
    const QString path = files::LinkedPath(target);
    // The rest happens in the folder the copy was made in, by its descriptor,
    // and only while that folder still stands under the target's name: should
    // it be moved away and another folder put in its place meanwhile, neither
    // the copy nor a removal may reach into that other folder.
    const QString folderName = QFileInfo(path).path();
    const auto standing = [&] { return !copy.folder || copy.folder->StandsAt(folderName); };
    const int folder = copy.folder ? copy.folder->Descriptor() : AT_FDCWD;
    const QString name = copy.folder ? QFileInfo(path).fileName() : path;
    // The copy by its whole name through its own folder's descriptor: the
    // rename takes it from there.
    const QString copyName = copy.path;
    // The target's name in that folder, as the system reads it wherever the
    // folder is now (through the descriptor, where the system offers that).
    const QString inFolder = copy.folderPath + QLatin1Char('/') + QFileInfo(path).fileName();
    // What lies at a side name of the target, looked at in that folder.
    const auto foreignSide = [&](const files::SideName& side) -> std::optional<ForeignSide> {
        const QString reason = ForeignSideFile(inFolder + QLatin1String(side.suffix), side,
                                               !KeystoreLock::HeldInThisProcess(path));
        if (reason.isEmpty()) {
            return std::nullopt;
        }
        return ForeignSide{path + QLatin1String(side.suffix), QLatin1String(side.what), reason};
    };
    // The folder still stands under its name, and the name in it is still the
    // file to be replaced: looked at before anything beside that file is
    // removed, and again before each removal and the rename.
    const auto holds = [&] { return standing() && (!replaced || replaced->Holds(inFolder)); };
    if (!holds()) {
        files::RemoveWithSideFiles(copy.path);
        RefuseTakenName(target);
    }
    // Looked at again, while the connection is still open: the copy took a
    // while to write.
    for (const files::SideName& side : files::kSideNames) {
        if (const auto foreign = foreignSide(side)) {
            files::RemoveWithSideFiles(copy.path);
            RefuseForeignSideFile(target, *foreign);
        }
    }

    // Our own file stays locked while no connection has it open.
    const std::shared_ptr<KeystoreLock> ownLock = mLock;
    if (ownFile) {
        Close();  // checkpoints the journal into the old file, which the copy replaces
    }
    // A journal left beside the target would be applied to the new file; each
    // is removed only while it still belongs to the file replaced: the name
    // still leads to that file, and the journal is still the engine's own.
    std::optional<ForeignSide> foreign;
    bool stands = true;
    for (const files::SideName& side : files::kSideNames) {
        if (!(stands = holds()) || (foreign = foreignSide(side))) {
            break;
        }
        work.Remove(folder, name + QLatin1String(side.suffix));
    }
    // Just before the rename, the last look.
    stands = stands && !foreign && holds();
    // A new name is taken only while it is free: a file put there since the
    // last look stays.
    int error = foreign ? EEXIST : !stands ? ESTALE : 0;
    if (stands) {
        error = replaced ? work.Rename(folder, copyName, name) : work.RenameNoReplace(folder, copyName, name);
        stands = replaced || error != EEXIST;
    }
    if (error != 0) {
        // The old file is untouched, in the copy's folder wherever that is now.
        const QString old = files::LinkedPath(inFolder);
        files::RemoveWithSideFiles(copy.path);
        copy.lock.reset();
        // Go on with the old file under its own key, where it is; never with
        // another file that a name now leads to.
        std::optional<RuntimeException> notReopened;
        if (ownFile && ownLock && (ownLock->Holds(mFile) || ownLock->Holds(old))) {
            try {
                ConnectToPlaced({ownLock, old, nullptr, QString()});
            } catch (const RuntimeException& cause) {
                notReopened = cause;
            }
        }
        try {
            if (foreign) {
                RefuseForeignSideFile(target, *foreign);
            }
            if (!stands) {
                RefuseTakenName(target);
            }
            throw IOException(
                QStringLiteral("\"%1\" could not be replaced: %2")
                    .arg(QDir::toNativeSeparators(target), QString::fromLocal8Bit(std::strerror(error))),
                error);
        } catch (const IOException& refusal) {
            if (!notReopened) {
                throw;
            }
            throw IOException(
                refusal.Message() + QStringLiteral(" The keystore, unchanged, cannot be opened again: %1")
                                        .arg(notReopened->Message()),
                refusal.ErrorNumber());
        }
    }
    // Where the new file is: the target's name may lead elsewhere now (a
    // folder on the way swapped at the rename, or at any time since), the
    // folder it was put in not.
    PlacedFile placed{copy.lock, files::LinkedPath(inFolder), copy.folder, inFolder};
    // The rename is kept by the disk only once its folder is flushed; a failure
    // here still leaves the new file in place.
    work.Sync(copy.folderPath);
    if (ownFile) {
        mKey = key;
        try {
            ConnectToPlaced(placed);
        } catch (const RuntimeException& error) {
            throw NotReopenedException(error, placed.Where());
        }
    }
    return placed;
}

QString SQLiteDatabase::PlacedFile::Where() const {
    return inFolder.isEmpty() ? at : files::LinkedPath(inFolder);
}

void SQLiteDatabase::ConnectToPlaced(const PlacedFile& placed) {
    struct Requiring {
        SQLiteDatabase& database;
        ~Requiring() { database.mRequired.reset(); }
    } requiring{*this};
    mRequired = placed.lock;
    if (placed.lock->Holds(mFile)) {
        try {
            Reconnect();
            return;
        } catch (const IOException& error) {
            // Another file took the name after it was looked at.
            if (error.ErrorNumber() != ESTALE) {
                throw;
            }
        }
    }
    // Found anew: the name it was put in place by may lead elsewhere since.
    ReconnectAt(placed.Where());
}

void SQLiteDatabase::ReconnectAt(const QString& file) {
    // The connection goes on with the file where it is now; the name it was
    // given stays its name.
    const QString given = std::exchange(mFile, file);
    try {
        Reconnect();
    } catch (...) {
        mFile = given;
        throw;
    }
    mFile = given;
}

void SQLiteDatabase::Reconnect() {
    Close();
    ConnectKeystore(*this);
}
