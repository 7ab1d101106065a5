#include "platform/core/Resources.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/core/Exceptions.h"

namespace resources {
namespace {
QString& Override() {
    static QString path;
    return path;
}
}  // namespace

QString ExecutableFile() {
    if (QCoreApplication::instance() != nullptr) {
        return QCoreApplication::applicationFilePath();
    }
    // No application object yet (tools, early start-up): ask the kernel.
    const QString target = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return target;
}

QString ResourcesFolder() {
    if (!Override().isEmpty()) {
        return Override();
    }
    const QString executable = ExecutableFile();
    if (executable.isEmpty() || !QFileInfo::exists(executable)) {
        throw NilObjectException(QStringLiteral("The application's executable file cannot be found."));
    }
    QDir folder = QFileInfo(executable).absoluteDir();
    if (!folder.cdUp()) {
        throw NilObjectException(QStringLiteral("The application's folder cannot be found."));
    }
    return folder.absoluteFilePath(QStringLiteral("Resources"));
}

void SetResourcesFolderOverride(const QString& path) {
    Override() = path;
}

}  // namespace resources

namespace files {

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

}  // namespace files
