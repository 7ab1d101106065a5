#include "platform/core/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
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

QString CopyPrefix(const QString& target) {
    return QStringLiteral(".") + QFileInfo(target).fileName() + kCopyMark;
}

// The name as the system spells it, made absolute without cleaning it: ".."
// after a linked folder leads out of the folder the link leads to, which only
// the system can tell.
QByteArray AbsoluteName(const QString& file) {
    QByteArray name = QFile::encodeName(file);
    if (!name.startsWith('/')) {
        name.prepend(QFile::encodeName(QDir::currentPath()) + '/');
    }
    return name;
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

}  // namespace

QString LinkedPath(const QString& file) {
    QByteArray name = AbsoluteName(file);
    // Each hop as the system takes it: a link's relative target is read in the
    // folder the link really stands in, not in the one its name spells. A chain
    // of links ends somewhere, or the system gives up on it after 40.
    for (int hops = 0; hops <= 40; ++hops) {
        QByteArray folder;
        QByteArray last;
        if (!SplitReal(name, folder, last)) {
            return QDir::cleanPath(QFile::decodeName(name));
        }
        if (last.isEmpty() || last == "." || last == "..") {
            char real[PATH_MAX];
            return QFile::decodeName(::realpath(name.constData(), real) != nullptr ? QByteArray(real) : name);
        }
        const QByteArray within = folder == "/" ? QByteArray("/") : folder + '/';
        const QByteArray here = within + last;
        struct stat info {};
        if (::lstat(here.constData(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return QFile::decodeName(here);
        }
        QByteArray target(static_cast<qsizetype>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, '\0');
        const ssize_t size = ::readlink(here.constData(), target.data(), static_cast<size_t>(target.size()));
        if (size < 0) {
            return QFile::decodeName(here);
        }
        target.truncate(size);
        name = target.startsWith('/') ? target : within + target;
    }
    return QFile::decodeName(name);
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
    return LinkedPath(one) == LinkedPath(other);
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

int FileWork::Rename(const QString& from, const QString& to) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ? 0
                                                                                                    : errno;
}

bool FileWork::Remove(const QString& path) {
    return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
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

TemporaryCopy CreateTemporaryBeside(const QString& target) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const QFileInfo info(target);
    const QString prefix = info.absolutePath() + QLatin1Char('/') + CopyPrefix(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString path = prefix;
        for (int i = 0; i < 6; ++i) {
            path += QLatin1Char(kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters - 1))]);
        }
        if (auto lock = KeystoreLock::CreateLocked(path)) {
            return {path, std::move(lock)};
        }
    }
    throw IOException(QStringLiteral("\"%1\" cannot be written: no free name for a temporary copy")
                          .arg(info.absolutePath()),
                      EEXIST);
}

void RemoveWithSideFiles(const QString& path) {
    FileWork& work = CurrentFileWork();
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        work.Remove(path + QLatin1String(suffix));
    }
}

QStringList RemoveStaleCopies(const QString& target) {
    const QDir folder = QFileInfo(LinkedPath(target)).absoluteDir();
    QStringList removed;
    const QStringList names =
        folder.entryList({QStringLiteral(".*") + kCopyMark + QStringLiteral("??????")},
                         QDir::Files | QDir::Hidden | QDir::System | QDir::CaseSensitive);
    for (const QString& name : names) {
        // Only the copies themselves; their journals go with them.
        const QString path = folder.filePath(name);
        if (name.size() <= 1 + kCopyMark.size() + 6) {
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
