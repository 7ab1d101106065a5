#include "platform/core/KeystoreLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"

namespace {

// The locks this process holds, by the file's device and inode.
std::map<std::pair<dev_t, ino_t>, std::weak_ptr<KeystoreLock>>& HeldLocks() {
    static std::map<std::pair<dev_t, ino_t>, std::weak_ptr<KeystoreLock>> locks;
    return locks;
}

QString OpenElsewhereMessage(const QString& file) {
    return QStringLiteral(
               "\"%1\" is open in another copy of Dravon. Close it there, or work on it in that copy.")
        .arg(QFileInfo(file).fileName());
}

// Why the name cannot be locked, in words that finish a sentence.
QString RefusalReason(const QString& file, int error) {
    switch (error) {
        case ENOENT:
            return QStringLiteral("there is no such file");
        case EISDIR: {
            // A folder, a FIFO, a device: what it is, never a permission.
            const QString what = files::NotAFileReason(file);
            return what.isEmpty() ? QStringLiteral("it is not a regular file") : what;
        }
        case ELOOP:
        case ENAMETOOLONG:
        case ENOTDIR:
        case EACCES:
            // A folder on the way, or a link; else the file itself.
            if (const QString reason = files::UnreachableReason(file); !reason.isEmpty()) {
                return reason;
            }
            if (error == EACCES) {
                return QStringLiteral("you do not have permission to read it");
            }
            break;
        default:
            break;
    }
    return QStringLiteral("it could not be locked (%1)").arg(QString::fromLocal8Bit(std::strerror(error)));
}

[[noreturn]] void Refuse(const QString& file, int error) {
    if (error == EWOULDBLOCK) {
        throw IOException(OpenElsewhereMessage(file), EBUSY);
    }
    throw IOException(
        QStringLiteral("The keystore \"%1\" cannot be opened: %2.")
            .arg(QDir::toNativeSeparators(files::AbsoluteName(file)), RefusalReason(file, error)),
        error);
}

std::pair<dev_t, ino_t> IdOf(const struct stat& info) {
    return {info.st_dev, info.st_ino};
}

// No database file is smaller than its first page, and no page is smaller
// than this.
constexpr qint64 kSmallestDatabase = 512;

// Opens the file for its lock; -1 with errno set when it cannot be.
int OpenForLock(const QByteArray& path) {
    // Non-blocking: a FIFO standing where a keystore should be must not hang us.
    const int descriptor = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) {
        return -1;
    }
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        errno = EISDIR;
        return -1;
    }
    return descriptor;
}

}  // namespace

std::shared_ptr<KeystoreLock> KeystoreLock::HeldHere(const FileId& id) {
    const auto held = HeldLocks().find(id);
    return held != HeldLocks().end() ? held->second.lock() : nullptr;
}

std::shared_ptr<KeystoreLock> KeystoreLock::Acquire(const QString& file) {
    return Take(file, false);
}

std::shared_ptr<KeystoreLock> KeystoreLock::AcquireUnheld(const QString& file) {
    try {
        return Take(file, true);
    } catch (const IOException&) {
        return nullptr;
    }
}

std::shared_ptr<KeystoreLock> KeystoreLock::Take(const QString& file, bool unheldOnly) {
    const QByteArray path = QFile::encodeName(file);
    // A rename may put another file under the name between our looking it up
    // and locking it; the lock is then on a file that is no longer the keystore,
    // and the name is looked up again. A few rounds are plenty.
    for (int round = 0; round < 16; ++round) {
        struct stat named {};
        if (::stat(path.constData(), &named) != 0) {
            Refuse(file, errno);
        }
        // Looked up by the name first: opening a held file's descriptor here
        // would risk closing it again.
        if (auto held = HeldHere(IdOf(named))) {
            return unheldOnly ? nullptr : held;
        }
        const int descriptor = OpenForLock(path);
        if (descriptor < 0) {
            Refuse(file, errno);
        }
        struct stat opened {};
        ::fstat(descriptor, &opened);
        if (auto held = HeldHere(IdOf(opened))) {
            held->Keep(descriptor);
            return unheldOnly ? nullptr : held;
        }
        if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(descriptor);
            if (unheldOnly) {
                return nullptr;
            }
            Refuse(file, error);
        }
        struct stat now {};
        if (::stat(path.constData(), &now) == 0 && IdOf(now) == IdOf(opened)) {
            std::shared_ptr<KeystoreLock> lock(new KeystoreLock(IdOf(opened), descriptor));
            HeldLocks()[IdOf(opened)] = lock;
            return lock;
        }
        ::close(descriptor);
    }
    Refuse(file, EAGAIN);
}

std::shared_ptr<KeystoreLock> KeystoreLock::CreateLocked(const QString& file) {
    const QByteArray path = QFile::encodeName(file);
    const int descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (descriptor < 0) {
        const int error = errno;
        if (error == EEXIST) {
            return nullptr;
        }
        // Named as the system reads it, unlike the names in other messages:
        // the folder that cannot be written is the one the copy goes into, that
        // of the file the keystore's name leads to. The folder the name spells
        // may be another one (a link to a keystore elsewhere), and the copy's
        // own name may be one through a descriptor ("/proc/self/fd/N/..."),
        // which tells the user nothing.
        throw IOException(QStringLiteral("\"%1\" cannot be written: %2")
                              .arg(QDir::toNativeSeparators(QFileInfo(files::LinkedPath(file)).path()),
                                   QString::fromLocal8Bit(std::strerror(error))),
                          error);
    }
    files::CurrentFileWork().Made(file);
    // Between the file's creation and this lock, a process clearing away what
    // ended processes left may have taken it (then the lock is refused), or
    // taken, removed and let it go (then the name no longer leads to it, and
    // the lock would be on a file nobody can reach): either way the file is
    // not ours, and the caller makes another.
    struct stat created {};
    struct stat named {};
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 || ::fstat(descriptor, &created) != 0 ||
        ::lstat(path.constData(), &named) != 0 || IdOf(named) != IdOf(created)) {
        ::close(descriptor);
        return nullptr;
    }
    std::shared_ptr<KeystoreLock> lock(new KeystoreLock(IdOf(created), descriptor));
    HeldLocks()[IdOf(created)] = lock;
    return lock;
}

bool KeystoreLock::Holds(const QString& file) const {
    struct stat info {};
    return ::stat(QFile::encodeName(file).constData(), &info) == 0 && IdOf(info) == mId;
}

bool KeystoreLock::HeldElsewhere(const QString& file) {
    const QByteArray path = QFile::encodeName(file);
    struct stat named {};
    if (::stat(path.constData(), &named) != 0 || HeldHere(IdOf(named))) {
        return false;
    }
    const int descriptor = OpenForLock(path);
    if (descriptor < 0) {
        return false;
    }
    struct stat opened {};
    ::fstat(descriptor, &opened);
    if (auto held = HeldHere(IdOf(opened))) {
        held->Keep(descriptor);
        return false;
    }
    // A shared lock is refused only while someone holds the exclusive one; it
    // goes with the descriptor.
    const bool locked = ::flock(descriptor, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(descriptor);
    return locked;
}

bool KeystoreLock::HeldAnywhere(const QString& file) {
    struct stat named {};
    if (::stat(QFile::encodeName(file).constData(), &named) != 0) {
        return false;
    }
    return HeldHere(IdOf(named)) != nullptr || HeldElsewhere(file);
}

bool KeystoreLock::HeldInThisProcess(const QString& file) {
    struct stat named {};
    return ::stat(QFile::encodeName(file).constData(), &named) == 0 && HeldHere(IdOf(named)) != nullptr;
}

namespace {

// The old lock file beside the file the name leads to (files::LinkedPath).
QString OldLockBeside(const QString& linked) {
    const QFileInfo info(linked);
    return info.dir().filePath(QStringLiteral(".") + info.fileName() + QStringLiteral(".lock"));
}

}  // namespace

QString KeystoreLock::OldLockPath(const QString& file) {
    return OldLockBeside(files::LinkedPath(file));
}

void KeystoreLock::RemoveOldLock(const QString& file) {
    RemoveOldLock(files::ResolvedName{files::AbsoluteName(file), files::LinkedPath(file), {}});
}

void KeystoreLock::RemoveOldLock(const files::ResolvedName& name) {
    const QString old = OldLockBeside(name.linked);
    // Only what such a lock file was: a small file of its own (not a link), too
    // small to be a database (a database's first page is 512 bytes at least),
    // which no process holds. A keystore saved under that name stays.
    struct stat info {};
    if (::lstat(QFile::encodeName(old).constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size >= kSmallestDatabase) {
        return;
    }
    if (const auto held = AcquireUnheld(old)) {
        // Looked at again now that no one else can take it.
        if (held->Holds(old) && QFileInfo(old).size() < kSmallestDatabase) {
            QFile::remove(old);
        }
    }
}

KeystoreLock::KeystoreLock(FileId id, int descriptor) : mId(id), mDescriptors{descriptor} {}

void KeystoreLock::Keep(int descriptor) {
    mDescriptors.push_back(descriptor);
}

KeystoreLock::~KeystoreLock() {
    HeldLocks().erase(mId);
    for (const int descriptor : mDescriptors) {
        ::close(descriptor);
    }
}
