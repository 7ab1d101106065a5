#include "platform/core/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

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

// ".<file name>.dravon-copy-": the file name cut, at a character's end, so that
// the copy's rollback journal still fits in a folder entry.
QByteArray CopyPrefix(const QString& target) {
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
    return '.' + stem + mark;
}

// The real folder a name stands in, and its last part; false when the folder
// cannot be reached.
bool SplitReal(const QByteArray& name, QByteArray& folder, QByteArray& last) {
    const qsizetype slash = name.lastIndexOf('/');
    const QByteArray spelled = slash == 0 ? QByteArray("/") : name.left(slash);
    last = name.mid(slash + 1);
    char real[PATH_MAX];
    if (::realpath(spelled.constData(), real) == nullptr) {
        return false;
    }
    folder = QByteArray(real);
    return true;
}

// The system follows at most this many links for one name (Linux's MAXSYMLINKS).
constexpr int kMostLinks = 40;

// Follows the absolute name hop by hop, each link as the system takes it; the
// errno the walk gives up with (ELOOP, ENAMETOOLONG), 0 otherwise.
int Walk(QByteArray& name) {
    struct stat info {};
    // Each hop as the system takes it: a link's relative target is read in the
    // folder the link really stands in, not in the one its name spells.
    for (int hops = 0; hops <= kMostLinks; ++hops) {
        QByteArray folder;
        QByteArray last;
        if (!SplitReal(name, folder, last)) {
            return errno == ELOOP || errno == ENAMETOOLONG ? errno : 0;
        }
        if (last.isEmpty() || last == "." || last == "..") {
            char real[PATH_MAX];
            if (::realpath(name.constData(), real) != nullptr) {
                name = QByteArray(real);
            }
            return 0;
        }
        const QByteArray within = folder == "/" ? QByteArray("/") : folder + '/';
        const QByteArray here = within + last;
        if (::lstat(here.constData(), &info) != 0) {
            const int error = errno;
            name = here;
            return error == ENAMETOOLONG ? error : 0;
        }
        if (!S_ISLNK(info.st_mode)) {
            name = here;
            return 0;
        }
        QByteArray target(static_cast<qsizetype>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, '\0');
        const ssize_t size = ::readlink(here.constData(), target.data(), static_cast<size_t>(target.size()));
        if (size < 0) {
            name = here;
            return 0;
        }
        target.truncate(size);
        name = target.startsWith('/') ? target : within + target;
    }
    // A dangling chain longer than the system follows.
    return ELOOP;
}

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

// The first link on the way of the absolute name, each part taken as the
// system takes it, that the rule above does not follow; empty when there is
// none. `last`: that link is the name's own last part, reached through no
// other link.
QByteArray FirstPlantedLink(const QByteArray& absolute, bool& last) {
    // The parts still to go, the next one last.
    QList<QByteArray> parts = absolute.split('/');
    std::reverse(parts.begin(), parts.end());
    QByteArray folder("/");  // the real folder reached so far
    int links = 0;
    while (!parts.isEmpty()) {
        const QByteArray part = parts.takeLast();
        if (part.isEmpty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // `folder` holds no link, so its parent is the one its spelling says.
            const qsizetype slash = folder.lastIndexOf('/');
            folder = slash <= 0 ? QByteArray("/") : folder.left(slash);
            continue;
        }
        const QByteArray here = folder == "/" ? '/' + part : folder + '/' + part;
        struct stat info {};
        if (::lstat(here.constData(), &info) != 0) {
            return {};
        }
        if (S_ISLNK(info.st_mode)) {
            if (PlantedLink(folder, info)) {
                last = links == 0 && std::all_of(parts.cbegin(), parts.cend(), [](const QByteArray& rest) {
                           return rest.isEmpty() || rest == ".";
                       });
                return here;
            }
            QByteArray target(PATH_MAX + 1, '\0');
            const ssize_t size =
                ::readlink(here.constData(), target.data(), static_cast<size_t>(target.size()));
            if (size <= 0 || size > PATH_MAX || ++links > kMostLinks) {
                return {};  // the walk says why, where the system gives up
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
        if (!S_ISDIR(info.st_mode)) {
            return {};  // a file: nothing is followed past it
        }
        folder = here;
    }
    return {};
}

// The file the absolute name leads to; an errno (ELOOP, ENAMETOOLONG) when the
// system gives up on it, EACCES at a link that another user put in a shared
// folder (`name` is then that link), 0 otherwise. A name whose folder cannot be reached
// comes back as it is, with 0: the system cannot tell more of it. A name too
// long for the system comes back as far as it was followed, where what is too
// long may show.
int Follow(QByteArray& name) {
    bool last = false;
    if (QByteArray planted = FirstPlantedLink(name, last); !planted.isEmpty()) {
        name = planted;
        return EACCES;
    }
    struct stat info {};
    const int given = ::stat(name.constData(), &info) == 0 ? 0 : errno;
    if (given == ELOOP) {
        return given;
    }
    if (given == ENAMETOOLONG) {
        Walk(name);
        return given;
    }
    return Walk(name);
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

}  // namespace

QString AbsoluteName(const QString& file) {
    if (file.startsWith(QLatin1Char('/'))) {
        return file;
    }
    return QDir::currentPath() + QLatin1Char('/') + file;
}

QString LinkedPath(const QString& file) {
    const QByteArray absolute = QFile::encodeName(AbsoluteName(file));
    QByteArray name = absolute;
    return QFile::decodeName(Follow(name) == 0 ? name : absolute);
}

QString UnreachableReason(const QString& file) {
    const QByteArray absolute = QFile::encodeName(AbsoluteName(file));
    // "k.drvn/", ".../.": the name of a folder, whatever is there.
    const QByteArray last = absolute.mid(absolute.lastIndexOf('/') + 1);
    if (last.isEmpty() || last == "." || last == "..") {
        return QStringLiteral("the name ends with \"/%1\", so it names a folder, not a file")
            .arg(QFile::decodeName(last));
    }
    bool own = false;
    if (const QByteArray planted = FirstPlantedLink(absolute, own); !planted.isEmpty()) {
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
    QByteArray name = absolute;
    switch (Follow(name)) {
        case 0:
            break;
        case EACCES:
            // Put there since the look above.
            return QStringLiteral(
                "a link on its way is one that another user put in a shared folder, and "
                "such a link is not followed");
        case ENAMETOOLONG: {
            if (QString reason = OverTheLimits(absolute, true); !reason.isEmpty()) {
                return reason;
            }
            if (QString reason = OverTheLimits(name, false); !reason.isEmpty()) {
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

TemporaryCopy CreateTemporaryBeside(const QString& target) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const QString spelledFolder = QFileInfo(AbsoluteName(target)).path();
    // The folder by a descriptor of it, where the system offers that (see
    // TemporaryCopy); otherwise by its name.
    QByteArray folder = QFile::encodeName(spelledFolder);
    std::shared_ptr<FolderDescriptor> held;
    const int descriptor = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        held = std::make_shared<FolderDescriptor>(descriptor);
        const QByteArray byDescriptor = "/proc/self/fd/" + QByteArray::number(descriptor);
        struct stat named {};
        struct stat opened {};
        if (::stat(byDescriptor.constData(), &named) == 0 && ::fstat(descriptor, &opened) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
            folder = byDescriptor;
        }
    }
    const QByteArray prefix = folder + '/' + CopyPrefix(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray name = prefix;
        for (int i = 0; i < kRandomLetters; ++i) {
            name += kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters - 1))];
        }
        const QString path = QFile::decodeName(name);
        if (auto lock = KeystoreLock::CreateLocked(path)) {
            return {path, std::move(lock), held};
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
    const QDir folder = QFileInfo(LinkedPath(target)).dir();
    QStringList removed;
    const QStringList names =
        folder.entryList({QStringLiteral(".*") + kCopyMark + QStringLiteral("??????")},
                         QDir::Files | QDir::Hidden | QDir::System | QDir::CaseSensitive);
    for (const QString& name : names) {
        // Only the copies themselves; their journals go with them.
        const QString path = folder.filePath(name);
        if (name.size() <= 1 + kCopyMark.size() + kRandomLetters) {
            continue;
        }
        // Held while it is removed, so that no operation can take it meanwhile.
        if (const auto lock = KeystoreLock::AcquireUnheld(path)) {
            RemoveWithSideFiles(path);
            removed.append(name);
        }
    }
    return removed;
}

}  // namespace files
