#include "platform/core/FileWriting.h"

#include <QDir>
#include <QSaveFile>

#include "platform/core/Exceptions.h"

namespace {

[[noreturn]] void Fail(const QString& path, const QSaveFile& file) {
    throw IOException(QStringLiteral("\"%1\" cannot be written: %2")
                          .arg(QDir::toNativeSeparators(path), file.errorString()),
                      file.error());
}

}  // namespace

void WriteWholeFile(const QString& path, const QByteArray& data, FileAccess access) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        Fail(path, file);
    }
    // Before the first byte: the content is never readable by others, not even
    // for a moment.
    if (access == FileAccess::OwnerOnly &&
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        Fail(path, file);
    }
    if (file.write(data) != data.size() || !file.commit()) {
        Fail(path, file);
    }
}
