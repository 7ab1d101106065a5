#include "platform/database/EngineOpens.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/core/Files.h"

namespace engineopens {
namespace {

// The engine's own "open" (as its unix VFS calls it: name, flags, mode).
using OpenCall = int (*)(const char*, int, int);
OpenCall gEngineOpen = nullptr;

// The databases the engine opened, by the name it opened them by (which their
// side files are named after), as their descriptors showed them then.
std::mutex gKnownMutex;
std::map<std::string, struct stat, std::less<>>& Known() {
    static std::map<std::string, struct stat, std::less<>> known;
    return known;
}
// Names of copies come and go (each is in a folder of its own); the list is
// begun anew before it grows without bound.
constexpr std::size_t kMostKnown = 4096;

thread_local std::optional<Refusal> tRefusal;
thread_local std::optional<std::pair<dev_t, ino_t>> tRequired;

QString UserName(uid_t uid) {
    const passwd* const entry = ::getpwuid(uid);
    return entry != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

int Refuse(int descriptor, Refusal refusal) {
    if (descriptor >= 0) {
        ::close(descriptor);
    }
    tRefusal = std::move(refusal);
    errno = EACCES;
    return -1;
}

// The side name `path` is, with the database it belongs to as it was opened;
// null when it is none (a database, whatever its name ends with, is opened
// before its side files are). A database opened so long ago that it was
// forgotten is looked up by its name instead.
const files::SideName* SideOf(std::string_view path, struct stat& keystore) {
    for (const files::SideName& side : files::kSideNames) {
        const std::string_view suffix(side.suffix);
        if (path.size() <= suffix.size() || path.substr(path.size() - suffix.size()) != suffix) {
            continue;
        }
        const std::string base(path.substr(0, path.size() - suffix.size()));
        {
            const std::lock_guard<std::mutex> guard(gKnownMutex);
            const auto found = Known().find(base);
            if (found != Known().end()) {
                keystore = found->second;
                return &side;
            }
        }
        if (::stat(base.c_str(), &keystore) == 0 && S_ISREG(keystore.st_mode)) {
            return &side;
        }
    }
    return nullptr;
}

// A side file: made anew where nothing is (then it is ours), otherwise opened
// without following a link and without blocking on a FIFO, and handed to the
// engine only when ForeignReason finds nothing against it.
int OpenSide(const char* path, int flags, int mode, const files::SideName& side,
             const struct stat& keystore) {
    const auto refuse = [&](int descriptor, QString reason) {
        return Refuse(descriptor, {QFile::decodeName(path), QLatin1String(side.what), std::move(reason)});
    };
    const bool create = (flags & O_CREAT) != 0;
    const int existing = (flags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW | O_NONBLOCK;
    // A file removed between the two opens is made anew; a few rounds do.
    for (int round = 0; round < 8; ++round) {
        if (create) {
            const int made = gEngineOpen(path, flags | O_EXCL | O_NOFOLLOW, mode);
            if (made >= 0 || errno != EEXIST) {
                return made;
            }
        }
        const int descriptor = gEngineOpen(path, existing, mode);
        if (descriptor < 0) {
            const int error = errno;
            if (error == ENOENT && create) {
                continue;
            }
            if (error == ELOOP) {
                return refuse(-1, QStringLiteral("it is a symbolic link, which would be written through"));
            }
            if (error == EISDIR) {
                return refuse(-1, QStringLiteral("it is a folder"));
            }
            errno = error;
            return -1;
        }
        struct stat info {};
        if (::fstat(descriptor, &info) != 0) {
            const int error = errno;
            ::close(descriptor);
            errno = error;
            return -1;
        }
        QString reason = ForeignReason(info, keystore);
        if (reason.isEmpty()) {
            reason = PermissionReason(info, keystore);
        }
        if (!reason.isEmpty()) {
            return refuse(descriptor, std::move(reason));
        }
        if ((flags & O_NONBLOCK) == 0) {
            ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
        }
        return descriptor;
    }
    errno = ENOENT;
    return -1;
}

// The "open" the engine's unix VFS calls for every database, side file,
// temporary file and folder it opens.
int CheckedOpen(const char* path, int flags, int mode) {
    struct stat keystore {};
    if (const files::SideName* side = SideOf(path, keystore)) {
        files::CurrentFileWork().EngineOpens(QFile::decodeName(path));
        return OpenSide(path, flags, mode, *side, keystore);
    }
    if (tRequired) {
        files::CurrentFileWork().EngineOpens(QFile::decodeName(path));
    }
    const int descriptor = gEngineOpen(path, flags, mode);
    struct stat info {};
    // Temporary files (O_EXCL) and folders are no databases with side files.
    if (descriptor < 0 || (flags & O_EXCL) != 0 || ::fstat(descriptor, &info) != 0 ||
        !S_ISREG(info.st_mode)) {
        return descriptor;
    }
    if (tRequired && std::pair{info.st_dev, info.st_ino} != *tRequired) {
        return Refuse(descriptor, {QFile::decodeName(path), QString(), QString(), true});
    }
    const std::lock_guard<std::mutex> guard(gKnownMutex);
    if (Known().size() >= kMostKnown) {
        Known().clear();
    }
    Known().insert_or_assign(std::string(path), info);
    return descriptor;
}

}  // namespace

bool Install() {
    static const bool installed = [] {
        sqlite3_vfs* const vfs = sqlite3_vfs_find(nullptr);
        if (vfs == nullptr || vfs->iVersion < 3 || vfs->xGetSystemCall == nullptr ||
            vfs->xSetSystemCall == nullptr) {
            return false;
        }
        gEngineOpen = reinterpret_cast<OpenCall>(vfs->xGetSystemCall(vfs, "open"));
        return gEngineOpen != nullptr &&
               vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&CheckedOpen)) ==
                   SQLITE_OK;
    }();
    return installed;
}

std::optional<Refusal> TakeRefusal() {
    return std::exchange(tRefusal, std::nullopt);
}

RequiredFile::RequiredFile(std::pair<dev_t, ino_t> id) : mPrevious(std::exchange(tRequired, id)) {}

RequiredFile::~RequiredFile() {
    tRequired = mPrevious;
}

QString ForeignReason(const struct stat& side, const struct stat& keystore) {
    if (S_ISDIR(side.st_mode)) {
        return QStringLiteral("it is a folder");
    }
    if (!S_ISREG(side.st_mode)) {
        return QStringLiteral("it is not a regular file");
    }
    // Another user's file stays theirs, and a descriptor they hold reads
    // whatever the engine writes into it.
    if (side.st_uid != keystore.st_uid && side.st_uid != ::geteuid()) {
        return QStringLiteral("it belongs to another user, \"%1\"").arg(UserName(side.st_uid));
    }
    // Through another name, elsewhere, it would be read or written unseen.
    if (side.st_nlink != 1) {
        return QStringLiteral("it has other names as well (hard links), through which it can be reached");
    }
    return {};
}

QString PermissionReason(const struct stat& side, const struct stat& keystore) {
    constexpr mode_t kPermissions = 07777;
    if ((side.st_mode & kPermissions & ~keystore.st_mode) != 0) {
        return QStringLiteral("its permissions (%1) allow more than the keystore's (%2)")
            .arg(QStringLiteral("0%1").arg(side.st_mode & kPermissions, 3, 8, QLatin1Char('0')),
                 QStringLiteral("0%1").arg(keystore.st_mode & kPermissions, 3, 8, QLatin1Char('0')));
    }
    return {};
}

}  // namespace engineopens
