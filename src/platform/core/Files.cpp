#include "platform/core/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>

#include "platform/core/Exceptions.h"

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

QString CreateTemporaryBeside(const QString& target) {
    const QFileInfo info(target);
    QTemporaryFile file(info.absolutePath() + QLatin1Char('/') + TemporaryCopyPattern(target));
    file.setAutoRemove(false);
    if (!file.open()) {
        throw IOException(
            QStringLiteral("\"%1\" cannot be written: %2").arg(info.absolutePath(), file.errorString()),
            file.error());
    }
    return file.fileName();
}

void RemoveWithSideFiles(const QString& path) {
    FileWork& work = CurrentFileWork();
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        work.Remove(path + QLatin1String(suffix));
    }
}

QStringList RemoveStaleCopies(const QString& target) {
    const QFileInfo info(target);
    const QString prefix = CopyPrefix(target);
    QStringList removed;
    const QStringList names =
        QDir(info.absolutePath())
            .entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        // Only the copies themselves; their journals go with them.
        const QString rest = name.mid(prefix.size());
        if (rest.size() != 6) {
            continue;
        }
        RemoveWithSideFiles(info.absoluteDir().filePath(name));
        removed.append(name);
    }
    return removed;
}

}  // namespace files
