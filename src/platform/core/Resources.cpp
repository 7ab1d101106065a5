/*
 * Works out the application's Resources folder from where the running executable lives, unless a
 * test has set an override path, which then wins over that rule.
 */
#include "platform/core/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cerrno>

#include "platform/core/Exceptions.h"

namespace resources {
namespace {
// The function-local static holds the override for the whole process; empty means none is set.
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
    // An unreadable link gives an empty path, which ResourcesFolder reports as not found.
    return target;
}

QString ResourcesFolder() {
    if (!Override().isEmpty()) {
        return Override();
    }
    const QString executable = ExecutableFile();
    if (executable.isEmpty() || !QFileInfo::exists(executable)) {
        throw IOException(QStringLiteral("The application's executable file cannot be found."), ENOENT);
    }
    QDir folder = QFileInfo(executable).absoluteDir();
    // For example, /opt/app/bin/dravon gives /opt/app/bin, then /opt/app, then /opt/app/Resources.
    if (!folder.cdUp()) {
        throw IOException(QStringLiteral("The application's folder cannot be found."), ENOENT);
    }
    return folder.absoluteFilePath(QStringLiteral("Resources"));
}

void SetResourcesFolderOverride(const QString& path) {
    Override() = path;
}

}  // namespace resources
