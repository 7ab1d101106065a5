#include "platform/core/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/Exceptions.h"
#include "platform/core/KeystoreLock.h"

namespace files {
namespace {

const QString kCopyMark = QStringLiteral(".dravon-copy-");

std::shared_ptr<FileWork>& Installed() {
    static std::shared_ptr<FileWork> work;
    return work;
}

// A copy's journal is its name with "-journal" after it, the longest of the
// engine's side names.
constexpr qsizetype kLongestSideName = sizeof kRollbackSuffix - 1;
constexpr qsizetype kRandomLetters = 6;

// The file name cut, at a character's end, so that the folder of copies named
// after it (".<name>.dravon-copy-XXXXXX") fits in a folder entry with room for
// the rollback journal's suffix (as the copies of earlier versions, which had
// that name, did); the copy in it, named by the cut name, and its journals
// then fit too.
QByteArray CopyStem(const QString& target) {
    QByteArray stem = QFile::encodeName(QFileInfo(target).fileName());
    const QByteArray mark = kCopyMark.toLatin1();
    const qsizetype room = NAME_MAX - kLongestSideName - 1 - mark.size() - kRandomLetters;
    if (stem.size() > room) {
        stem.truncate(room);
        // Back to where the last whole character ends.
        qsizetype start = stem.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(stem.at(start)) & 0xC0) == 0x80) {
            --start;
        }
        const auto lead = static_cast<unsigned char>(stem.at(start));
        const qsizetype length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (start + length > stem.size()) {
            stem.truncate(start);
        }
    }
    return stem;
}

// ".<file name>.dravon-copy-"
QByteArray CopyPrefix(const QString& target) {
    return '.' + CopyStem(target) + kCopyMark.toLatin1();
}

// True for a name of the copies' form: ".<name>.dravon-copy-" and six more
// characters; the name between gives the copy's name in a folder of copies.
bool IsCopyName(const QByteArray& name, QByteArray* stem = nullptr) {
    const QByteArray mark = kCopyMark.toLatin1();
    const qsizetype markAt = name.size() - kRandomLetters - mark.size();
    if (markAt <= 1 || !name.startsWith('.') || name.mid(markAt, mark.size()) != mark) {
        return false;
    }
    if (stem != nullptr) {
        *stem = name.mid(1, markAt - 1);
    }
    return true;
}

bool SameId(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// A descriptor's folder named through the descriptor ("/proc/self/fd/N")
// when the system leads that name to it; `fallback` otherwise.
QByteArray DescriptorPath(int descriptor, const QByteArray& fallback) {
    const QByteArray byDescriptor = "/proc/self/fd/" + QByteArray::number(descriptor);
    struct stat named {};
    struct stat opened {};
    if (::stat(byDescriptor.constData(), &named) == 0 && ::fstat(descriptor, &opened) == 0 &&
        SameId(named, opened)) {
        return byDescriptor;
    }
    return fallback;
}

// The names in the folder of the descriptor (".." and "." left out); empty
// when it cannot be read.
QList<QByteArray> EntriesOf(int folder) {
    QList<QByteArray> names;
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) {
        return names;
    }
    DIR* const entries = ::fdopendir(listed);
    if (entries == nullptr) {
        ::close(listed);
        return names;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0) {
            names.append(QByteArray(entry->d_name));
        }
    }
    ::closedir(entries);
    return names;
}

// Opens the folder `name` of `parent` as a folder of copies of ours: a folder
// (no link), the user's own, owner-only, locked by nobody else, and still under
// that name once locked; -1 otherwise. The lock is what tells a folder in use
// from one that a killed process left: the kernel drops it with its holder.
int LockOwnFolder(int parent, const QByteArray& name) {
    const int descriptor =
        ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return -1;
    }
    struct stat opened {};
    struct stat named {};
    if (::fstat(descriptor, &opened) != 0 || !S_ISDIR(opened.st_mode) || opened.st_uid != ::geteuid() ||
        (opened.st_mode & 077) != 0 || ::flock(descriptor, LOCK_EX | LOCK_NB) != 0 ||
        ::fstatat(parent, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameId(named, opened)) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// The names a folder of copies holds of its own: the copy and its side files.
bool IsOwnEntry(const QByteArray& entry, const QByteArray& copy) {
    if (entry == copy) {
        return true;
    }
    for (const SideName& side : kSideNames) {
        if (entry == copy + side.suffix) {
            return true;
        }
    }
    return false;
}

// Removes the folder of copies `name` of `parent` that a killed process left,
// with what it holds: only when it is plainly ours and nobody holds it or its
// copy, and it holds nothing but the copy and its side files, regular files of
// the user's. Everything goes by descriptor, nothing through a link.
bool RemoveStaleFolder(int parent, const QByteArray& parentPath, const QByteArray& name,
                       const QByteArray& copy) {
    const int folder = LockOwnFolder(parent, name);
    if (folder < 0) {
        return false;
    }
    const QList<QByteArray> entries = EntriesOf(folder);
    bool ours = true;
    for (const QByteArray& entry : entries) {
        struct stat info {};
        ours = ours && IsOwnEntry(entry, copy) &&
               ::fstatat(folder, entry.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
    }
    // The copy's own lock too: a running operation holds it as long as the
    // copy is in the folder.
    std::shared_ptr<KeystoreLock> held;
    if (ours && entries.contains(copy)) {
        held = KeystoreLock::AcquireUnheld(
            QFile::decodeName(DescriptorPath(folder, parentPath + '/' + name) + '/' + copy));
        ours = held != nullptr;
    }
    if (ours) {
        for (const QByteArray& entry : entries) {
            ::unlinkat(folder, entry.constData(), 0);
        }
        ours = ::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0;
    }
    ::close(folder);
    return ours;
}

// Removes a copy that an earlier version wrote beside its target and a killed
// process left: a regular file of the user's that nobody holds, with the side
// files beside it that are regular files of the user's.
bool RemoveStaleFlatCopy(int parent, const QByteArray& parentPath, const QByteArray& name) {
    struct stat info {};
    if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid()) {
        return false;
    }
    // Held while it is removed, so that no operation can take it meanwhile.
    const QString path = QFile::decodeName(DescriptorPath(parent, parentPath) + '/' + name);
    const auto lock = KeystoreLock::AcquireUnheld(path);
    struct stat now {};
    if (!lock || !lock->Holds(path) || ::fstatat(parent, name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(now.st_mode)) {
        return false;
    }
    ::unlinkat(parent, name.constData(), 0);
    for (const SideName& side : kSideNames) {
        const QByteArray sideName = name + side.suffix;
        if (::fstatat(parent, sideName.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
            ::unlinkat(parent, sideName.constData(), 0);
        }
    }
    return true;
}

// The system follows at most this many links for one name (Linux's MAXSYMLINKS).
constexpr int kMostLinks = 40;

// The system's rule for links in shared folders (fs.protected_symlinks): in a
// sticky folder that everyone may write, a link is followed only when it is
// the user's own or the folder owner's. The walk reads links itself, where the
// system's rule never applies, so it applies the rule itself.
bool PlantedLink(const QByteArray& folder, const struct stat& link) {
    struct stat shared {};
    constexpr mode_t kShared = S_ISVTX | S_IWOTH;
    return ::stat(folder.constData(), &shared) == 0 && (shared.st_mode & kShared) == kShared &&
           link.st_uid != ::geteuid() && link.st_uid != shared.st_uid;
}

// What the walk of a name found.
struct Walked {
    // The file the name leads to; as far as it was followed when the walk
    // stopped short (a folder on the way missing, a name too long), and the
    // name as given when it did so before any link.
    QByteArray path;
    // ELOOP or ENAMETOOLONG where the system gives up on the name, EACCES at
    // a link that another user put in a shared folder, 0 otherwise.
    int error = 0;
    QByteArray planted;        // that link
    bool plantedLast = false;  // the link is the name's own last part, reached through no other link
};

bool OnlyDots(const QList<QByteArray>& parts) {
    return std::all_of(parts.cbegin(), parts.cend(),
                       [](const QByteArray& part) { return part.isEmpty() || part == "."; });
}

// Walks the absolute name part by part as the system does, reading each link
// once, where it stands: a link's relative target is read in the folder the
// link really stands in, ".." leaves the folder really reached, and every link
// on the way is held to the rule for shared folders above.
Walked WalkName(const QByteArray& absolute) {
    Walked walked;
    // The parts still to go, the next one last.
    QList<QByteArray> parts = absolute.split('/');
    std::reverse(parts.begin(), parts.end());
    QByteArray folder("/");  // the real folder reached so far: no link in it
    int links = 0;
    // The part `here` and those still to go, as spelled: where the walk stops.
    const auto stoppedAt = [&](const QByteArray& here) {
        if (links == 0) {
            return absolute;
        }
        QByteArray path = here;
        for (auto part = parts.crbegin(); part != parts.crend(); ++part) {
            path += '/' + *part;
        }
        return path;
    };
    while (!parts.isEmpty()) {
        const QByteArray part = parts.takeLast();
        if (part.isEmpty() || part == ".") {
            continue;
        }
        if (part == "..") {
            const qsizetype slash = folder.lastIndexOf('/');
            folder = slash <= 0 ? QByteArray("/") : folder.left(slash);
            continue;
        }
        const QByteArray here = folder == "/" ? '/' + part : folder + '/' + part;
        struct stat info {};
        if (::lstat(here.constData(), &info) != 0) {
            // Not there (yet), or a folder on the way that cannot be looked
            // into: the system cannot tell more of it.
            walked.error = errno == ENAMETOOLONG ? ENAMETOOLONG : 0;
            walked.path = stoppedAt(here);
            return walked;
        }
        if (S_ISLNK(info.st_mode)) {
            if (PlantedLink(folder, info)) {
                walked.error = EACCES;
                walked.planted = here;
                walked.plantedLast = links == 0 && OnlyDots(parts);
                walked.path = absolute;
                return walked;
            }
            if (++links > kMostLinks) {
                walked.error = ELOOP;
                walked.path = absolute;
                return walked;
            }
            QByteArray target(PATH_MAX + 1, '\0');
            const ssize_t size =
                ::readlink(here.constData(), target.data(), static_cast<size_t>(target.size()));
            if (size <= 0 || size > PATH_MAX) {
                walked.error = size > PATH_MAX ? ENAMETOOLONG : 0;
                walked.path = stoppedAt(here);
                return walked;
            }
            target.truncate(size);
            if (target.startsWith('/')) {
                folder = "/";
            }
            QList<QByteArray> more = target.split('/');
            std::reverse(more.begin(), more.end());
            parts.append(more);
            continue;
        }
        if (!S_ISDIR(info.st_mode) && !OnlyDots(parts)) {
            // A file on the way: nothing is followed past it.
            walked.path = stoppedAt(here);
            return walked;
        }
        if (!S_ISDIR(info.st_mode) && !parts.isEmpty()) {
            // "k.drvn/", "k.drvn/.": the name of a folder, not of this file.
            walked.path = absolute;
            return walked;
        }
        folder = here;
    }
    walked.path = folder;
    return walked;
}

// The walk, with the system's own answer where only the system tells: a name
// that leads round in a loop, or one longer than it takes.
Walked Follow(const QByteArray& absolute) {
    Walked walked = WalkName(absolute);
    if (walked.error == EACCES) {
        return walked;
    }
    struct stat info {};
    if (::stat(absolute.constData(), &info) != 0 && (errno == ELOOP || errno == ENAMETOOLONG)) {
        walked.error = errno;
        if (walked.error == ELOOP) {
            walked.path = absolute;
        }
    }
    return walked;
}

// The first folder of the absolute name, by its spelling, that the user may not
// look into; empty when each of them may be (the refusal lies in a folder a
// link leads through).
QByteArray UnsearchableFolder(const QByteArray& name) {
    for (qsizetype slash = name.indexOf('/', 1); slash > 0; slash = name.indexOf('/', slash + 1)) {
        const QByteArray folder = name.left(slash);
        if (::faccessat(AT_FDCWD, folder.constData(), X_OK, AT_EACCESS) != 0 && errno == EACCES) {
            return folder;
        }
    }
    return {};
}

// What in the name is longer than the system takes, in words that finish a
// sentence: the whole path, or one of its parts (the first one, where the
// system stops); empty when neither is. `given`: the name the user gave, not
// one a link on the way led to.
QString OverTheLimits(const QByteArray& name, bool given) {
    // PATH_MAX counts the terminating null byte.
    constexpr qsizetype kLongestPath = PATH_MAX - 1;
    if (name.size() > kLongestPath) {
        const QString path = QDir::toNativeSeparators(QFile::decodeName(name));
        if (given) {
            return QStringLiteral(
                       "its full path \"%1\" has %2 bytes, more than the %3 a path may have: it needs a "
                       "folder with a shorter path, or a shorter name")
                .arg(path)
                .arg(name.size())
                .arg(kLongestPath);
        }
        return QStringLiteral(
                   "a link it leads through leads to \"%1\", which has %2 bytes, more than the %3 a path "
                   "may have")
            .arg(path)
            .arg(name.size())
            .arg(kLongestPath);
    }
    const QList<QByteArray> parts = name.split('/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray& part = parts.at(i);
        if (part.size() <= NAME_MAX) {
            continue;
        }
        const QString spelled = QFile::decodeName(part);
        if (!given) {
            return QStringLiteral(
                       "a link it leads through leads to the name \"%1\", which has %2 bytes, more than the "
                       "%3 a name may have")
                .arg(spelled)
                .arg(part.size())
                .arg(NAME_MAX);
        }
        if (i == parts.size() - 1) {
            return QStringLiteral("the name is too long: it has %1 bytes, more than the %2 a name may have")
                .arg(part.size())
                .arg(NAME_MAX);
        }
        return QStringLiteral(
                   "the folder name \"%1\" in its path has %2 bytes, more than the %3 a name may "
                   "have")
            .arg(spelled)
            .arg(part.size())
            .arg(NAME_MAX);
    }
    return {};
}

// The user's name for the uid, or the uid when it has none.
QString UserName(uid_t uid) {
    const passwd* const entry = ::getpwuid(uid);
    return entry != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

// True when the group is the user's own: the user's primary group, listing no
// member but the user, and no other user's primary group.
bool OwnGroupAlone(gid_t gid) {
    if (gid != ::getegid()) {
        return false;
    }
    const uid_t user = ::geteuid();
    const passwd* const self = ::getpwuid(user);
    const QByteArray name = self != nullptr ? QByteArray(self->pw_name) : QByteArray();
    const group* const entry = ::getgrgid(gid);
    if (entry == nullptr) {
        return false;
    }
    for (char* const* member = entry->gr_mem; *member != nullptr; ++member) {
        if (name.isEmpty() || name != *member) {
            return false;
        }
    }
    // Whoever has it as primary group may write there too, listed or not.
    bool alone = true;
    ::setpwent();
    while (const passwd* other = ::getpwent()) {
        if (other->pw_gid == gid && other->pw_uid != user) {
            alone = false;
            break;
        }
    }
    ::endpwent();
    return alone;
}

// Why another user may remove or replace names in the folder (as fstat shows
// it), in words that finish a sentence; empty when nobody but the user (and
// root) may.
QString FolderRisk(const struct stat& folder, const QByteArray& path) {
    const QString name = QDir::toNativeSeparators(QFile::decodeName(path));
    const QString advice = QStringLiteral(": keep keystores in a folder that only you can change");
    if (folder.st_uid != 0 && folder.st_uid != ::geteuid()) {
        return QStringLiteral(
                   "the folder \"%1\" belongs to another user, \"%2\", who can remove or replace "
                   "the names in it")
                   .arg(name, UserName(folder.st_uid)) +
               advice;
    }
    if ((folder.st_mode & S_ISVTX) != 0) {
        // Names in a sticky folder are removed or replaced only by their owner
        // (or the folder's); what lies at a keystore's side names is checked
        // by its owner.
        return {};
    }
    if ((folder.st_mode & S_IWOTH) != 0) {
        return QStringLiteral(
                   "the folder \"%1\" may be changed by every user (it is writable by all and not "
                   "sticky), so another user could remove or replace the names in it")
                   .arg(name) +
               advice;
    }
    if ((folder.st_mode & S_IWGRP) != 0 && !OwnGroupAlone(folder.st_gid)) {
        const group* const entry = ::getgrgid(folder.st_gid);
        const QString groupName =
            entry != nullptr ? QString::fromLocal8Bit(entry->gr_name) : QString::number(folder.st_gid);
        return QStringLiteral(
                   "the folder \"%1\" may be changed by the members of its group \"%2\" (it is "
                   "writable by the group and not sticky), so another user could remove or "
                   "replace the names in it")
                   .arg(name, groupName) +
               advice;
    }
    return {};
}

}  // namespace

QString UnsafeFolderReason(const QString& file) {
    return UnsafeFolderReason(Resolve(file));
}

QString UnsafeFolderReason(const ResolvedName& name) {
    QByteArray path = QFile::encodeName(QFileInfo(name.linked).path());
    int folder = ::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return {};
    }
    // Each folder up to the root by a descriptor of it, ".." from the one
    // below: whatever names are changed meanwhile, the folders looked at are
    // the ones above the file's.
    QString reason;
    for (int depth = 0; depth < PATH_MAX / 2; ++depth) {
        struct stat info {};
        if (::fstat(folder, &info) != 0) {
            break;
        }
        if (reason = FolderRisk(info, path); !reason.isEmpty()) {
            break;
        }
        const int parent = ::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat above {};
        if (parent < 0 || ::fstat(parent, &above) != 0 || SameId(above, info)) {
            if (parent >= 0) {
                ::close(parent);
            }
            break;  // the root
        }
        ::close(folder);
        folder = parent;
        // For the words only: the name the folder had when it was reached.
        const qsizetype slash = path.lastIndexOf('/');
        path = slash <= 0 ? QByteArray("/") : path.left(slash);
    }
    ::close(folder);
    return reason;
}

QString AbsoluteName(const QString& file) {
    if (file.startsWith(QLatin1Char('/'))) {
        return file;
    }
    return QDir::currentPath() + QLatin1Char('/') + file;
}

QString LinkedPath(const QString& file) {
    const QByteArray absolute = QFile::encodeName(AbsoluteName(file));
    const Walked walked = Follow(absolute);
    return QFile::decodeName(walked.error == 0 ? walked.path : absolute);
}

namespace {

// Why the system cannot follow the absolute name, from the walk of it (see
// UnreachableReason).
QString ReasonOf(const QByteArray& absolute, const Walked& walked) {
    // "k.drvn/", ".../.": the name of a folder, whatever is there.
    const QByteArray last = absolute.mid(absolute.lastIndexOf('/') + 1);
    if (last.isEmpty() || last == "." || last == "..") {
        return QStringLiteral("the name ends with \"/%1\", so it names a folder, not a file")
            .arg(QFile::decodeName(last));
    }
    if (const QByteArray& planted = walked.planted; !planted.isEmpty()) {
        const bool own = walked.plantedLast;
        const qsizetype slash = planted.lastIndexOf('/');
        const QString shared =
            QDir::toNativeSeparators(QFile::decodeName(slash == 0 ? QByteArray("/") : planted.left(slash)));
        const QString what = own ? QStringLiteral("it")
                                 : QStringLiteral("\"%1\" on its way")
                                       .arg(QDir::toNativeSeparators(QFile::decodeName(planted)));
        return QStringLiteral(
                   "%1 is a link that another user put in the shared folder \"%2\", and such a "
                   "link is not followed")
            .arg(what, shared);
    }
    switch (walked.error) {
        case 0:
            break;
        case ENAMETOOLONG: {
            if (QString reason = OverTheLimits(absolute, true); !reason.isEmpty()) {
                return reason;
            }
            if (QString reason = OverTheLimits(walked.path, false); !reason.isEmpty()) {
                return reason;
            }
            return QStringLiteral("a link it leads through leads to a path longer than the system takes");
        }
        default:
            return QStringLiteral(
                "it leads through too many levels of symbolic links (a link that leads back to itself, "
                "or a chain longer than the system follows)");
    }
    // A folder on the way that is no folder, or that the user may not look
    // into: the system cannot tell whether the file is there.
    struct stat info {};
    if (::stat(absolute.constData(), &info) != 0) {
        if (errno == ENOTDIR) {
            return QStringLiteral("a part of the folder path is a file");
        }
        if (errno == EACCES) {
            const QByteArray folder = UnsearchableFolder(absolute);
            if (folder.isEmpty()) {
                return QStringLiteral("you do not have permission to open a folder it leads through");
            }
            return QStringLiteral("you do not have permission to open the folder \"%1\"")
                .arg(QDir::toNativeSeparators(QFile::decodeName(folder)));
        }
    }
    return {};
}

}  // namespace

QString UnreachableReason(const QString& file) {
    const QByteArray absolute = QFile::encodeName(AbsoluteName(file));
    return ReasonOf(absolute, Follow(absolute));
}

ResolvedName Resolve(const QString& file) {
    ResolvedName resolved;
    resolved.given = AbsoluteName(file);
    const QByteArray absolute = QFile::encodeName(resolved.given);
    const Walked walked = Follow(absolute);
    resolved.linked = QFile::decodeName(walked.error == 0 ? walked.path : absolute);
    resolved.unreachable = ReasonOf(absolute, walked);
    return resolved;
}

QString NotAFileReason(const QString& file) {
    const QFileInfo info(file);
    if (!info.exists() || info.isFile()) {
        return {};
    }
    return info.isDir() ? QStringLiteral("it is a folder") : QStringLiteral("it is not a regular file");
}

bool SameFile(const QString& one, const QString& other) {
    struct stat first {};
    struct stat second {};
    const bool firstExists = ::stat(QFile::encodeName(one).constData(), &first) == 0;
    const bool secondExists = ::stat(QFile::encodeName(other).constData(), &second) == 0;
    if (firstExists && secondExists) {
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }
    // Names of a file that does not exist yet match where they lead.
    return UnreachableReason(one).isEmpty() && UnreachableReason(other).isEmpty() &&
           LinkedPath(one) == LinkedPath(other);
}

void MakeInvisible(const QString& path) {
    Q_UNUSED(path);
}

bool FileWork::ContinueCopy(const QString& path) {
    Q_UNUSED(path);
    return true;
}

int FileWork::Sync(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

int FileWork::Rename(int folder, const QString& from, const QString& to) {
    return ::renameat(folder, QFile::encodeName(from).constData(), folder,
                      QFile::encodeName(to).constData()) == 0
               ? 0
               : errno;
}

int FileWork::RenameNoReplace(int folder, const QString& from, const QString& to) {
    const QByteArray fromName = QFile::encodeName(from);
    const QByteArray toName = QFile::encodeName(to);
    if (::renameat2(folder, fromName.constData(), folder, toName.constData(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // No such rename here: a new link fails as well when the name is taken.
    if (::linkat(folder, fromName.constData(), folder, toName.constData(), 0) == 0) {
        ::unlinkat(folder, fromName.constData(), 0);
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) {
        return errno;
    }
    // Nor links: the plain rename, with the moment between the last look and it.
    return Rename(folder, from, to);
}

bool FileWork::Remove(int folder, const QString& name) {
    return ::unlinkat(folder, QFile::encodeName(name).constData(), 0) == 0 || errno == ENOENT;
}

void FileWork::Made(const QString& path) {
    Q_UNUSED(path);
}

void FileWork::EngineOpens(const QString& path) {
    Q_UNUSED(path);
}

FileWork& CurrentFileWork() {
    static FileWork real;
    return Installed() ? *Installed() : real;
}

void SetFileWork(std::shared_ptr<FileWork> work) {
    Installed() = std::move(work);
}

FolderDescriptor::~FolderDescriptor() {
    ::close(mDescriptor);
}

bool FolderDescriptor::StandsAt(const QString& name) const {
    struct stat held {};
    struct stat named {};
    return ::fstat(mDescriptor, &held) == 0 && ::stat(QFile::encodeName(name).constData(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

std::optional<bool> OpenInThisProcess(dev_t device, ino_t inode) {
    DIR* const descriptors = ::opendir("/proc/self/fd");
    if (descriptors == nullptr) {
        return std::nullopt;
    }
    bool open = false;
    while (const dirent* entry = ::readdir(descriptors)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        struct stat info {};
        if (end != entry->d_name && *end == 0 && number != ::dirfd(descriptors) &&
            ::fstat(static_cast<int>(number), &info) == 0 && info.st_dev == device && info.st_ino == inode) {
            open = true;
            break;
        }
    }
    ::closedir(descriptors);
    return open;
}

// The folder of one operation's temporary files: made with mkdtemp (owner-only)
// in the target's folder, opened and locked at once, and worked in by its
// descriptor. Its lock tells the sweep of another process that it is in use.
class PrivateFolder {
  public:
    // Makes one in the folder `parent` (a descriptor; `parentPath` names it, by
    // the descriptor where the system offers that). Null when another process
    // clearing away stale folders took it first, or another folder took its
    // name (then another is made); throws IOException when the folder cannot
    // take one.
    static std::shared_ptr<PrivateFolder> Make(const std::shared_ptr<FolderDescriptor>& parent,
                                               const QByteArray& parentPath, const QByteArray& prefix,
                                               const QByteArray& copy, const QString& target) {
        QByteArray made = parentPath + '/' + prefix + QByteArray(kRandomLetters, 'X');
        if (::mkdtemp(made.data()) == nullptr) {
            const int error = errno;
            // Named as the system reads it, as KeystoreLock::CreateLocked names
            // the folder a copy cannot be written in.
            throw IOException(QStringLiteral("\"%1\" cannot be written: %2")
                                  .arg(QDir::toNativeSeparators(QFileInfo(LinkedPath(target)).path()),
                                       QString::fromLocal8Bit(std::strerror(error))),
                              error);
        }
        const int at = parent ? parent->Descriptor() : AT_FDCWD;
        const QByteArray name = parent ? made.mid(parentPath.size() + 1) : made;
        // Made by the user, owner-only, and still under its name once locked:
        // anything else there is not ours (and is left where it is).
        const int descriptor = LockOwnFolder(at, name);
        if (descriptor < 0) {
            return nullptr;
        }
        std::shared_ptr<PrivateFolder> folder(new PrivateFolder(parent, name, descriptor, copy));
        // Through the descriptor where the system offers that; by its name
        // otherwise.
        folder->mPath = DescriptorPath(descriptor, made);
        return folder;
    }

    ~PrivateFolder() {
        // What a failed step may have left of ours, then the folder itself,
        // while it is still locked and still under its name.
        for (const QByteArray& entry : EntriesOf(mDescriptor)) {
            if (IsOwnEntry(entry, mCopy)) {
                ::unlinkat(mDescriptor, entry.constData(), 0);
            }
        }
        struct stat held {};
        struct stat named {};
        const int at = mParent ? mParent->Descriptor() : AT_FDCWD;
        if (::fstat(mDescriptor, &held) == 0 &&
            ::fstatat(at, mName.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameId(held, named)) {
            ::unlinkat(at, mName.constData(), AT_REMOVEDIR);
        }
        ::close(mDescriptor);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // The folder as the system reads it: "/proc/self/fd/P" where it can.
    const QByteArray& Path() const { return mPath; }

  private:
    PrivateFolder(std::shared_ptr<FolderDescriptor> parent, QByteArray name, int descriptor, QByteArray copy)
        : mParent(std::move(parent)),
          mName(std::move(name)),
          mDescriptor(descriptor),
          mCopy(std::move(copy)) {}

    std::shared_ptr<FolderDescriptor> mParent;
    QByteArray mName;  // in the parent (its whole path when there is no parent's descriptor)
    int mDescriptor;
    QByteArray mCopy;
    QByteArray mPath;
};

TemporaryCopy CreateTemporaryBeside(const QString& target) {
    const QString spelledFolder = QFileInfo(AbsoluteName(target)).path();
    // The folder by a descriptor of it, where the system offers that (see
    // TemporaryCopy); otherwise by its name.
    QByteArray folder = QFile::encodeName(spelledFolder);
    std::shared_ptr<FolderDescriptor> held;
    const int descriptor = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        held = std::make_shared<FolderDescriptor>(descriptor);
        folder = DescriptorPath(descriptor, folder);
    }
    const QByteArray copy = CopyStem(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto own = PrivateFolder::Make(held, folder, CopyPrefix(target), copy, target);
        if (!own) {
            continue;
        }
        const QString path = QFile::decodeName(own->Path() + '/' + copy);
        if (auto lock = KeystoreLock::CreateLocked(path)) {
            return {path, std::move(lock), held, QFile::decodeName(folder), std::move(own)};
        }
    }
    throw IOException(
        QStringLiteral("\"%1\" cannot be written: no free name for a temporary copy").arg(spelledFolder),
        EEXIST);
}

void RemoveWithSideFiles(const QString& path) {
    FileWork& work = CurrentFileWork();
    work.Remove(AT_FDCWD, path);
    for (const SideName& side : kSideNames) {
        work.Remove(AT_FDCWD, path + QLatin1String(side.suffix));
    }
}

QStringList RemoveStaleCopies(const QString& target) {
    return RemoveStaleCopies(Resolve(target));
}

QStringList RemoveStaleCopies(const ResolvedName& target) {
    const QByteArray path = QFile::encodeName(QFileInfo(target.linked).path());
    const int folder = ::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return {};
    }
    QStringList removed;
    for (const QByteArray& name : EntriesOf(folder)) {
        QByteArray stem;
        if (!IsCopyName(name, &stem)) {
            continue;
        }
        // By kind, never following a link: a folder of copies, or a copy that
        // an earlier version wrote beside its target. Their journals go with
        // them.
        struct stat info {};
        if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        const bool gone = S_ISDIR(info.st_mode)   ? RemoveStaleFolder(folder, path, name, stem)
                          : S_ISREG(info.st_mode) ? RemoveStaleFlatCopy(folder, path, name)
                                                  : false;
        if (gone) {
            removed.append(QFile::decodeName(name));
        }
    }
    ::close(folder);
    return removed;
}

}  // namespace files
