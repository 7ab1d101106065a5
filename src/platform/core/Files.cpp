#include "platform/core/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>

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

}  // namespace

QString CanonicalPath(const QString& file) {
    const QFileInfo info(file);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

QString LinkedPath(const QString& file) {
    QString path = QFileInfo(file).absoluteFilePath();
    // A chain of links ends somewhere, or the system gives up on it after 40.
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(path);
        if (!info.isSymLink()) {
            break;
        }
        path = info.symLinkTarget();
    }
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QDir::cleanPath(path) : QDir(folder).filePath(info.fileName());
}

bool SameFile(const QString& one, const QString& other) {
    struct stat first {};
    struct stat second {};
    const bool firstExists = ::stat(QFile::encodeName(one).constData(), &first) == 0;
    const bool secondExists = ::stat(QFile::encodeName(other).constData(), &second) == 0;
    if (firstExists && secondExists) {
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }
    // A name the system cannot follow ("missing/../file") may still be cleaned
    // into the other.
    return CanonicalPath(one) == CanonicalPath(other);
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

FileWork& CurrentFileWork() {
    static FileWork real;
    return Installed() ? *Installed() : real;
}

void SetFileWork(std::shared_ptr<FileWork> work) {
    Installed() = std::move(work);
}

QString TemporaryCopyPattern(const QString& target) {
    return CopyPrefix(target) + QStringLiteral("XXXXXX");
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
    const QDir folder = QFileInfo(target).absoluteDir();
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
