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

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <limits>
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

// Reads the file from the descriptor to its end, handing each piece to `put`
// (which gives 0 or an errno), and notes in `taken` (when given) which file it
// was and a digest of its bytes. 0 or the errno of the failure.
int ReadWhole(int source, const std::function<int(const char*, ssize_t)>& put, TakenJournal* taken) {
    QCryptographicHash digest(QCryptographicHash::Sha256);
    if (taken != nullptr) {
        struct stat info {};
        if (::fstat(source, &info) != 0) {
            return errno;
        }
        taken->present = true;
        taken->device = info.st_dev;
        taken->inode = info.st_ino;
        taken->size = 0;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got < 0) {
            return errno;
        }
        if (got == 0) {
            break;
        }
        if (taken != nullptr) {
            digest.addData(QByteArrayView(buffer, got));
            taken->size += got;
        }
        if (const int error = put(buffer, got); error != 0) {
            return error;
        }
    }
    if (taken != nullptr) {
        taken->digest = digest.result();
    }
    return 0;
}

// Copies the file's content into `to`: a new file, made owner-only here
// (`create`), or the copy that was made for it; never through a link, and
// never into a file that someone else put at a new name. `taken`, when given,
// notes which file was read and what it held. 0 or the errno of the failure.
int CopyFileContent(const QString& from, const QString& to, bool create, TakenJournal* taken = nullptr) {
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
    int error = ReadWhole(
        source,
        [target](const char* bytes, ssize_t count) {
            for (ssize_t written = 0; written < count;) {
                const ssize_t put = ::write(target, bytes + written, static_cast<size_t>(count - written));
                if (put < 0) {
                    return errno;
                }
                written += put;
            }
            return 0;
        },
        taken);
    ::close(source);
    if (::close(target) != 0 && error == 0) {
        error = errno;
    }
    return error;
}

// The journal at `taken.path` as it is now (its path and what it is kept).
// 0, or the errno of a failure other than its absence.
int TakeJournal(TakenJournal& taken) {
    taken = TakenJournal{taken.path, taken.what};
    const int source = ::open(QFile::encodeName(taken.path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (source < 0) {
        // A name too long for the system is one the engine cannot open either.
        return errno == ENOENT || errno == ENAMETOOLONG ? 0 : errno;
    }
    const int error = ReadWhole(
        source, [](const char*, ssize_t) { return 0; }, &taken);
    ::close(source);
    return error;
}

quint32 BigEndian32(const char* bytes) {
    const auto* u = reinterpret_cast<const unsigned char*>(bytes);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

// The engine's checksum of a write-ahead journal's header and frames, over
// 32-bit words in the order its magic number says, continued from `sum`.
void JournalChecksum(bool bigEndian, const char* bytes, qsizetype count, quint32 sum[2]) {
    const auto word = [bigEndian](const char* at) {
        const auto* u = reinterpret_cast<const unsigned char*>(at);
        return bigEndian
                   ? BigEndian32(at)
                   : (quint32(u[3]) << 24) | (quint32(u[2]) << 16) | (quint32(u[1]) << 8) | quint32(u[0]);
    };
    for (qsizetype at = 0; at + 8 <= count; at += 8) {
        sum[0] += word(bytes + at) + sum[1];
        sum[1] += word(bytes + at + 4) + sum[0];
    }
}

// Why the write-ahead journal `journal` cannot be the own journal of the plain
// database `database` as it stands, in words that finish a parenthesis; empty
// when it may be (or when the engine would not play it in at all).
//
// Nothing in a write-ahead journal names its database, but its first page
// tells: each commit that writes the database's first page writes its change
// counter as the counter the writer last read there plus one, and a writer
// that has not read the page again since its own last write (nobody else
// wrote meanwhile) writes the same counter again. The database file's first
// page changes only when a checkpoint copies a frame of the journal into it.
// So the first page in the journal's own frames carries the file's counter,
// or that plus one; unless a checkpoint has copied one of those frames into
// the file since, and then the file's first page is that frame, byte for byte.
QString ForeignWriteAheadReason(const QString& journal, const QString& database) {
    QFile file(database);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray header = file.read(100);
    if (header.size() < 100 || !header.startsWith(kPlainHeader)) {
        return {};
    }
    const quint32 storedSize = (quint32(quint8(header[16])) << 8) | quint8(header[17]);
    const qint64 pageSize = storedSize == 1 ? 65536 : storedSize;
    file.seek(0);
    const QByteArray firstPage = file.read(pageSize);
    QFile wal(journal);
    if (!wal.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray walHeader = wal.read(32);
    if (walHeader.size() < 32) {
        return {};
    }
    const quint32 magic = BigEndian32(walHeader.constData());
    constexpr quint32 kMagic = 0x377f0682;
    constexpr quint32 kVersion = 3007000;
    if ((magic & ~1U) != kMagic || BigEndian32(walHeader.constData() + 4) != kVersion) {
        return {};  // the engine takes no frame of it
    }
    const bool bigEndian = (magic & 1U) != 0;
    quint32 sum[2] = {0, 0};
    JournalChecksum(bigEndian, walHeader.constData(), 24, sum);
    if (sum[0] != BigEndian32(walHeader.constData() + 24) ||
        sum[1] != BigEndian32(walHeader.constData() + 28)) {
        return {};
    }
    const qint64 walPageSize = BigEndian32(walHeader.constData() + 8);
    if (walPageSize < 512 || walPageSize > 65536 || (walPageSize & (walPageSize - 1)) != 0) {
        return {};
    }
    // The frames the engine plays in: those with the header's salts and a
    // checksum that follows on, up to the last that ends a transaction.
    QList<QByteArray> firstPages;
    qsizetype committed = 0;
    bool anyCommitted = false;
    for (;;) {
        const QByteArray frameHeader = wal.read(24);
        const QByteArray page = wal.read(walPageSize);
        if (frameHeader.size() < 24 || page.size() < walPageSize ||
            frameHeader.mid(8, 8) != walHeader.mid(16, 8) || BigEndian32(frameHeader.constData()) == 0) {
            break;
        }
        JournalChecksum(bigEndian, frameHeader.constData(), 8, sum);
        JournalChecksum(bigEndian, page.constData(), page.size(), sum);
        if (sum[0] != BigEndian32(frameHeader.constData() + 16) ||
            sum[1] != BigEndian32(frameHeader.constData() + 20)) {
            break;
        }
        if (BigEndian32(frameHeader.constData()) == 1) {
            firstPages.append(page);
        }
        if (BigEndian32(frameHeader.constData() + 4) != 0) {
            committed = firstPages.size();
            anyCommitted = true;
        }
    }
    // Only frames that the engine takes can damage the file.
    if (anyCommitted && walPageSize != pageSize) {
        return QStringLiteral("its pages are of another size than the keystore's");
    }
    firstPages.resize(committed);
    if (firstPages.isEmpty()) {
        return {};
    }
    // The file's mark (SQLiteDatabase::NewFileMark), which every first page
    // its writers write carries: the journal's last says whose it is. A file
    // without one (of an earlier build) tells nothing by it.
    constexpr qsizetype kMark = 68;
    const quint32 mark = BigEndian32(firstPage.constData() + kMark);
    if (mark != 0 && BigEndian32(firstPages.last().constData() + kMark) != mark) {
        return QStringLiteral("it was written for another keystore");
    }
    const quint32 counter = BigEndian32(firstPage.constData() + 24);
    const quint32 first = BigEndian32(firstPages.first().constData() + 24);
    if (first == counter || first == counter + 1 || firstPages.contains(firstPage)) {
        return {};
    }
    return QStringLiteral("its changes do not follow on from the keystore's file");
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

// A journal that is not what the look took is never played in: the look may
// have accepted another.
[[noreturn]] void RefuseChangedJournal(const QString& file, const TakenJournal& taken) {
    throw IOException(
        QStringLiteral(
            "The keystore \"%1\" cannot be opened: \"%2\", which lies where its %3 goes, changed "
            "while the keystore was being opened, and a journal is played in only as it was looked "
            "at. Open the keystore again.")
            .arg(QDir::toNativeSeparators(files::AbsoluteName(file)), QDir::toNativeSeparators(taken.path),
                 taken.what),
        ESTALE);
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

using FileId = std::pair<dev_t, ino_t>;

// The side files the engine keeps open while it has a file in write-ahead
// mode, from its first read to its closing: the journal (0) and its index
// (1); -1 for the others.
int KeptOpenIndex(const files::SideName& side) {
    return qstrcmp(side.suffix, files::kWriteAheadSuffix) == 0 ? 0
           : qstrcmp(side.suffix, files::kIndexSuffix) == 0    ? 1
                                                               : -1;
}

// The regular file under the name in the folder (a descriptor, or AT_FDCWD),
// never through a link.
std::optional<FileId> RegularFileAt(int folder, const QString& name) {
    struct stat info {};
    if (::fstatat(folder, QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return FileId{info.st_dev, info.st_ino};
}

// A file at the journal's or the index's name of a keystore this connection
// has open is the engine's own only while the engine has it open, whatever
// it holds: one moved over the engine's own (as a copy by hand does), or put
// there once the engine's was removed, is not (the index is not read while a
// connection has it, so its bytes cannot tell). A connection kept with a
// rollback journal has neither open: what lies there is not its own either.
// Where the system cannot tell what this process has open, the file under the
// name is taken.
bool OpenByNoOneHere(const std::optional<FileId>& id) {
    return id && files::OpenInThisProcess(id->first, id->second) == false;
}

const QString kNotTheOpenOne = QStringLiteral("it is not the one the keystore has open");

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

std::optional<SQLiteDatabase::ForeignSide> SQLiteDatabase::SideFileNotOpenHere() const {
    if (mHandle == nullptr || mFile.isEmpty()) {
        return std::nullopt;
    }
    const QString path = files::LinkedPath(mFile);
    for (const files::SideName& side : files::kSideNames) {
        if (const QString name = path + QLatin1String(side.suffix);
            KeptOpenIndex(side) >= 0 && OpenByNoOneHere(RegularFileAt(AT_FDCWD, name))) {
            return ForeignSide{name, QLatin1String(side.what), kNotTheOpenOne};
        }
    }
    return std::nullopt;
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

qint64 SQLiteDatabase::NewFileMark() {
    return QRandomGenerator::system()->bounded(1, std::numeric_limits<qint32>::max());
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

std::vector<TakenJournal> SQLiteDatabase::JournalsNow(const QStringList& otherNames) const {
    // In the order opening takes them: the other names' write-ahead journals,
    // played in one after another, then the name's own beside the file (the
    // index of a write-ahead journal is made anew).
    std::vector<TakenJournal> journals;
    for (const QString& name : otherNames) {
        journals.push_back(
            {name + QLatin1String(files::kWriteAheadSuffix), QStringLiteral("write-ahead journal")});
    }
    // Beside the file as connecting followed its name (Open).
    const QString& file = mResolved->linked;
    for (const files::SideName& side : files::kSideNames) {
        if (side.journal) {
            journals.push_back({file + QLatin1String(side.suffix), QLatin1String(side.what)});
        }
    }
    for (TakenJournal& journal : journals) {
        if (const int error = TakeJournal(journal); error != 0) {
            throw IOException(
                QStringLiteral("The keystore \"%1\" cannot be opened: \"%2\" cannot be read: %3")
                    .arg(QDir::toNativeSeparators(files::AbsoluteName(mFile)),
                         QDir::toNativeSeparators(journal.path),
                         QString::fromLocal8Bit(std::strerror(error))),
                error);
        }
    }
    return journals;
}

void SQLiteDatabase::RequireAsTaken(const TakenJournal& taken) const {
    TakenJournal now{taken.path, taken.what};
    if (TakeJournal(now) != 0 || !now.SameAs(taken)) {
        RefuseChangedJournal(mFile, taken);
    }
}

std::vector<TakenJournal> SQLiteDatabase::LookAtCopy(const Look& look, const QStringList& otherNames) const {
    // Opening a file with a journal beside it plays the journal in, and closing
    // it checkpoints and removes it: the file is written before a row is read.
    // So the look is taken at a copy of the file as opening will leave it: the
    // journals of the other names played into it in the order opening plays
    // them, then the name's own journals beside it. Each journal is read once
    // for the copy, and opening plays it in only while it is still what was
    // read then (RequireAsTaken). The copy goes when the look is over. The
    // name as connecting followed it (Open).
    const QString& file = mResolved->linked;
    const QString keystore = QDir::toNativeSeparators(files::AbsoluteName(mFile));
    files::TemporaryCopy copy = files::CreateTemporaryBeside(file);
    const auto copyFailed = [&](int error) {
        return IOException(QStringLiteral("The keystore \"%1\" cannot be opened: %2")
                               .arg(keystore, QString::fromLocal8Bit(std::strerror(error))),
                           error);
    };
    std::vector<TakenJournal> journals = JournalsNow(otherNames);
    const qsizetype others = otherNames.size();
    const bool rollbackBeside =
        std::any_of(journals.begin() + others, journals.end(), [](const TakenJournal& journal) {
            return journal.present && journal.path.endsWith(QLatin1String(files::kRollbackSuffix));
        });
    // A journal that is not the file's own: played in, it would put another
    // database's pages among the file's.
    const auto refuseForeign = [&](const TakenJournal& journal, const QString& why) {
        throw IOException(
            QStringLiteral(
                "The keystore \"%1\" cannot be opened: \"%2\" lies where its %3 goes, but it is not "
                "this keystore's (%4), and played in it would damage the keystore. Nothing was changed. "
                "Move that file elsewhere (it may be another keystore's, copied or moved here), then "
                "open the keystore again.")
                .arg(keystore, QDir::toNativeSeparators(journal.path), journal.what, why),
            EINVAL);
    };
    // Makes the copy what opening makes of the file with the first `count`
    // journals (`anew`: over what an earlier try left in the copy's folder):
    // false when the key does not open the file with one of the other names'
    // journals in it. Each journal must still be what it was when it was
    // first taken.
    const auto prepare = [&](std::size_t count, bool anew) {
        if (anew) {
            for (const files::SideName& side : files::kSideNames) {
                ::unlink(QFile::encodeName(copy.path + QLatin1String(side.suffix)).constData());
            }
        }
        if (const int error = CopyFileContent(file, copy.path, false); error != 0) {
            throw copyFailed(error);
        }
        for (std::size_t i = 0; i < count; ++i) {
            const TakenJournal& journal = journals[i];
            if (!journal.present) {
                continue;
            }
            const bool other = static_cast<qsizetype>(i) < others;
            const QString suffix =
                other ? QLatin1String(files::kWriteAheadSuffix) : journal.path.mid(file.size());
            const QString beside = copy.path + suffix;
            TakenJournal read{journal.path, journal.what};
            if (const int error = CopyFileContent(journal.path, beside, true, &read); error != 0) {
                if (error == ENOENT) {
                    RefuseChangedJournal(mFile, journal);  // gone meanwhile
                }
                throw copyFailed(error);
            }
            if (!read.SameAs(journal)) {
                RefuseChangedJournal(mFile, journal);
            }
            // The own write-ahead journal follows on from the file as its
            // rollback journal leaves it: told only without one.
            const bool told = other || !rollbackBeside;
            if (suffix == QLatin1String(files::kWriteAheadSuffix) && told) {
                if (const QString why = ForeignWriteAheadReason(beside, copy.path); !why.isEmpty()) {
                    refuseForeign(journal, why);
                }
            }
            if (other && !PlayInJournal(copy.path, mKey)) {
                return false;
            }
        }
        return true;
    };
    // A refusal names the file the user opens, never the copy by its name
    // through a descriptor.
    const auto ownName = [&](const RuntimeException& error) {
        QString message = error.Message();
        for (const QString& name : {files::AbsoluteName(copy.path), copy.path}) {
            message.replace(QLatin1Char('"') + QDir::toNativeSeparators(name) + QLatin1Char('"'),
                            QLatin1Char('"') + keystore + QLatin1Char('"'));
        }
        return message;
    };
    // What the engine said when the copy as it stands was read: that the key
    // does not open it, or that it is damaged; other failures are thrown.
    const auto unreadable = [&](const DatabaseException& error) -> std::optional<DatabaseException> {
        // A schema row the engine cannot parse is the schema's to say.
        if ((error.ErrorNumber() != SQLITE_NOTADB && error.ErrorNumber() != SQLITE_CORRUPT) ||
            error.Message().startsWith(QLatin1String("malformed database schema"))) {
            throw DatabaseException(ownName(error), error.ErrorNumber());
        }
        return DatabaseException(ownName(error), error.ErrorNumber());
    };
    // Connects to the copy as it stands, lets `look` (when given) see it, and
    // checks every page of it that the engine reaches: what was wrong with
    // it, if anything.
    const auto check = [&](SQLiteDatabase& copied, const Look& lookAt) -> std::optional<DatabaseException> {
        copied.SetDatabaseFile(copy.path);
        copied.SetEncryptionKey(mKey);
        copied.SetBusyTimeout(mBusyTimeout);
        try {
            copied.Connect();
            if (lookAt) {
                // What the look says of the copy, it says of the file: it
                // sees the file's name.
                struct Named {
                    SQLiteDatabase& database;
                    QString own;
                    ~Named() { database.mFile = own; }
                } named{copied, std::exchange(copied.mFile, mFile)};
                lookAt(copied);
            }
            const QStringList found = copied.SelectTexts(QStringLiteral("PRAGMA quick_check(1);"));
            if (found != QStringList{QStringLiteral("ok")}) {
                return DatabaseException(found.join(QLatin1Char('\n')), SQLITE_CORRUPT);
            }
        } catch (const IOException& error) {
            throw IOException(ownName(error), error.ErrorNumber());
        } catch (const DatabaseException& error) {
            return unreadable(error);
        }
        return std::nullopt;
    };
    try {
        std::optional<DatabaseException> wrong = DatabaseException(QString(), SQLITE_NOTADB);
        if (prepare(journals.size(), false)) {
            SQLiteDatabase copied;
            wrong = check(copied, look);
        }
        if (wrong) {
            // Whose fault: the file alone passes, and a journal played in
            // after it does not. Built up anew, one journal at a time.
            const auto failure = [&](std::size_t count) -> std::optional<DatabaseException> {
                if (!prepare(count, true)) {
                    return DatabaseException(QString(), SQLITE_NOTADB);
                }
                SQLiteDatabase probe;
                return check(probe, {});
            };
            if (!failure(0)) {
                for (std::size_t count = 1; count <= journals.size(); ++count) {
                    if (!journals[count - 1].present) {
                        continue;
                    }
                    if (failure(count)) {
                        // Every page of an encrypted keystore is authenticated
                        // under its key, which another keystore's pages
                        // (another salt, so another key under the same
                        // password) fail, even where the engine only sees a
                        // page it cannot take apart.
                        refuseForeign(
                            journals[count - 1],
                            PasswordOfKey(mKey).isEmpty()
                                ? QStringLiteral("with it played in, the keystore fails the database "
                                                 "engine's check")
                                : QStringLiteral("its pages do not read under this keystore's key"));
                    }
                }
            }
            // Not a journal's doing: a wrong key, said in the engine's words
            // as for the file alone; or a file damaged as it is, which the
            // look sees as before.
            prepare(journals.size(), true);
            SQLiteDatabase again;
            const std::optional<DatabaseException> still = check(again, look);
            if (still && (still->ErrorNumber() == SQLITE_NOTADB || !again.IsConnected())) {
                throw DatabaseException(still->Message(), still->ErrorNumber());
            }
        }
    } catch (...) {
        files::RemoveWithSideFiles(copy.path);
        throw;
    }
    files::RemoveWithSideFiles(copy.path);
    return journals;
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
        // The export leaves the schema version and the file's mark behind:
        // the copy is a file of its own, with a mark of its own.
        ExecuteSQL(
            QStringLiteral("PRAGMA dravon_copy.user_version = %1; PRAGMA dravon_copy.application_id = %2;")
                .arg(UserVersion())
                .arg(NewFileMark()));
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
    // The journal and index beside this connection's own file: the ones the
    // engine has open, and no file put under their names.
    if (ownFile) {
        if (const auto foreign = SideFileNotOpenHere()) {
            RefuseForeignSideFile(target, *foreign);
        }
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

// Where a save puts its copy, and the steps of putting it there. Everything
// happens in the folder the copy was made in, by its descriptor, and only
// while that folder still stands under the target's name: should it be moved
// away and another folder put in its place meanwhile, neither the copy nor a
// removal may reach into that other folder.
class SQLiteDatabase::Placement {
  public:
    Placement(files::TemporaryCopy& copy, const QString& target, bool ownFile,
              std::shared_ptr<KeystoreLock> replaced)
        : copy(copy),
          target(target),
          ownFile(ownFile),
          replaced(std::move(replaced)),
          path(files::LinkedPath(target)),
          folder(copy.folder ? copy.folder->Descriptor() : AT_FDCWD),
          name(copy.folder ? QFileInfo(path).fileName() : path),
          inFolder(copy.folderPath + QLatin1Char('/') + QFileInfo(path).fileName()) {}

    // The folder still stands under its name, and the name in it is still
    // the file to be replaced.
    bool Holds() const {
        const bool standing = !copy.folder || copy.folder->StandsAt(QFileInfo(path).path());
        return standing && (!replaced || replaced->Holds(inFolder));
    }

    // The first look, while the connection is still open (the copy took a
    // while to write): what lies at the target's side names is the engine's
    // own. The journal and index the engine has open are recorded for the
    // removals. A refusal removes the copy. (That the name still holds the
    // file to be replaced, the copy's last step has just looked; the removals
    // look again before each step.)
    void LookWhileOpen() {
        for (const files::SideName& side : files::kSideNames) {
            std::optional<ForeignSide> foreign = Foreign(side);
            if (const int kept = KeptOpenIndex(side); !foreign && ownFile && kept >= 0) {
                mEngines[kept] = RegularFileAt(folder, name + QLatin1String(side.suffix));
                if (OpenByNoOneHere(mEngines[kept])) {
                    foreign = Named(side, kNotTheOpenOne);
                }
            }
            if (foreign) {
                files::RemoveWithSideFiles(copy.path);
                RefuseForeignSideFile(target, *foreign);
            }
        }
    }

    // What is left of the target's side files once its connection (when it
    // is the connection's own file) has closed: each removed only while the
    // name still leads to the file replaced and the side file is the engine's
    // own (the journal and index the one it had open), since a journal left
    // beside the target would be applied to the new file. Stops at the first
    // one that is not.
    void RemoveSideFiles() {
        for (const files::SideName& side : files::kSideNames) {
            if (!(mStands = Holds()) || (mForeign = Foreign(side))) {
                return;
            }
            if (const int kept = KeptOpenIndex(side); ownFile && kept >= 0) {
                const std::optional<FileId> id = RegularFileAt(folder, name + QLatin1String(side.suffix));
                if (id && id != mEngines[kept]) {
                    mForeign = Named(side, QStringLiteral("it is not the one the keystore had open"));
                    mPutWhileClosing = true;
                    return;
                }
            }
            files::CurrentFileWork().Remove(folder, name + QLatin1String(side.suffix));
        }
    }

    // Just before the rename, the last look; then the copy takes the name.
    // A new name is taken only while it is free: a file put there since the
    // last look stays. 0, or why the copy did not take its place.
    int Rename() {
        mStands = mStands && !mForeign && Holds();
        if (mForeign) {
            return EEXIST;
        }
        if (!mStands) {
            return ESTALE;
        }
        files::FileWork& work = files::CurrentFileWork();
        const int error =
            replaced ? work.Rename(folder, copy.path, name) : work.RenameNoReplace(folder, copy.path, name);
        mStands = replaced || error != EEXIST;
        return error;
    }

    // A file put at the journal's or the index's name while the connection
    // closed: opening the file again would take it for the engine's own (the
    // index is not read while this process holds the file) and write it.
    bool PutWhileClosing() const { return mPutWhileClosing; }

    // Why the copy did not take its place, in words, once the copy is gone.
    [[noreturn]] void Refuse(int error) const {
        if (mForeign) {
            RefuseForeignSideFile(target, *mForeign);
        }
        if (!mStands) {
            RefuseTakenName(target);
        }
        throw IOException(
            QStringLiteral("\"%1\" could not be replaced: %2")
                .arg(QDir::toNativeSeparators(target), QString::fromLocal8Bit(std::strerror(error))),
            error);
    }

    // The copy in the target's place: where it is, by the folder it was put
    // in (the target's name may lead elsewhere now, a folder on the way
    // swapped at the rename or at any time since).
    PlacedFile Placed() const { return {copy.lock, files::LinkedPath(inFolder), copy.folder, inFolder}; }

    files::TemporaryCopy& copy;
    const QString target;
    // The target is the connection's own file: the engine has its journal
    // and index open until the connection closes.
    const bool ownFile;
    const std::shared_ptr<KeystoreLock> replaced;
    // The file the target's name leads to.
    const QString path;
    // The copy's folder's descriptor, and the target's name in it.
    const int folder;
    const QString name;
    // The target's name in that folder, as the system reads it wherever the
    // folder is now (through the descriptor, where the system offers that).
    const QString inFolder;

  private:
    ForeignSide Named(const files::SideName& side, const QString& reason) const {
        return {path + QLatin1String(side.suffix), QLatin1String(side.what), reason};
    }

    // What lies at a side name of the target, looked at in that folder, when
    // the engine must not take it for the file's own.
    std::optional<ForeignSide> Foreign(const files::SideName& side) const {
        const QString reason = ForeignSideFile(inFolder + QLatin1String(side.suffix), side,
                                               !KeystoreLock::HeldInThisProcess(path));
        if (reason.isEmpty()) {
            return std::nullopt;
        }
        return Named(side, reason);
    }

    // The journal and index the engine had open, while it had them.
    std::optional<FileId> mEngines[2];
    std::optional<ForeignSide> mForeign;
    bool mPutWhileClosing = false;
    bool mStands = true;
};

SQLiteDatabase::PlacedFile SQLiteDatabase::PutCopyInPlace(files::TemporaryCopy& copy, const QString& target,
                                                          bool ownFile, const QString& key,
                                                          const std::shared_ptr<KeystoreLock>& replaced) {
    Placement placement(copy, target, ownFile, replaced);
    placement.LookWhileOpen();
    // Our own file stays locked while no connection has it open.
    const std::shared_ptr<KeystoreLock> ownLock = mLock;
    if (ownFile) {
        Close();  // checkpoints the journal into the old file, which the copy replaces
    }
    placement.RemoveSideFiles();
    if (const int error = placement.Rename(); error != 0) {
        GoOnWithTheOldFile(placement, ownLock, error);
    }
    return GoOnWithTheNewFile(placement, key);
}

void SQLiteDatabase::GoOnWithTheOldFile(const Placement& placement,
                                        const std::shared_ptr<KeystoreLock>& ownLock, int error) {
    // The old file is untouched, in the copy's folder wherever that is now.
    const QString old = files::LinkedPath(placement.inFolder);
    files::RemoveWithSideFiles(placement.copy.path);
    placement.copy.lock.reset();
    // Go on with the old file under its own key, where it is; never with
    // another file that a name now leads to.
    QString notReopened;
    if (placement.ownFile && placement.PutWhileClosing()) {
        notReopened =
            QStringLiteral(" The keystore, unchanged, is not opened again while that file lies there.");
    } else if (placement.ownFile && ownLock && (ownLock->Holds(mFile) || ownLock->Holds(old))) {
        try {
            ConnectToPlaced({ownLock, old, nullptr, QString()});
        } catch (const RuntimeException& cause) {
            notReopened =
                QStringLiteral(" The keystore, unchanged, cannot be opened again: %1").arg(cause.Message());
        }
    }
    try {
        placement.Refuse(error);
    } catch (const IOException& refusal) {
        if (notReopened.isEmpty()) {
            throw;
        }
        throw IOException(refusal.Message() + notReopened, refusal.ErrorNumber());
    }
}

SQLiteDatabase::PlacedFile SQLiteDatabase::GoOnWithTheNewFile(const Placement& placement,
                                                              const QString& key) {
    const PlacedFile placed = placement.Placed();
    // The rename is kept by the disk only once its folder is flushed; a failure
    // here still leaves the new file in place.
    files::CurrentFileWork().Sync(placement.copy.folderPath);
    if (placement.ownFile) {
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
    // The folder's path as the system reads it back from the descriptor, and
    // the name the file was put in place by; named only while that leads to
    // the file itself, never to another file that has taken the name since.
    QString where = at;
    if (folder) {
        const QByteArray byDescriptor = "/proc/self/fd/" + QByteArray::number(folder->Descriptor());
        char folderPath[PATH_MAX];
        const ssize_t size = ::readlink(byDescriptor.constData(), folderPath, sizeof folderPath);
        where = size <= 0 || static_cast<size_t>(size) >= sizeof folderPath || folderPath[0] != '/'
                    ? QString()
                    : QFile::decodeName(QByteArray(folderPath, size)) + QLatin1Char('/') +
                          QFileInfo(inFolder).fileName();
    }
    return lock && !where.isEmpty() && lock->Holds(where) ? where : QString();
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
    const QString where = placed.Where();
    if (where.isEmpty()) {
        throw IOException(QStringLiteral("The keystore \"%1\" cannot be opened: another file has taken its "
                                         "name, and the keystore is no longer where it was put.")
                              .arg(QDir::toNativeSeparators(files::AbsoluteName(mFile))),
                          ESTALE);
    }
    ReconnectAt(where);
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
