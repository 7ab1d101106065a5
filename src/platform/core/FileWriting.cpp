#include "platform/core/FileWriting.h"

#include <QDir>
#include <QSaveFile>
#include <cerrno>

#include <QFileInfo>

#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"
#include "platform/core/KeystoreLock.h"

namespace {

[[noreturn]] void Fail(const QString& path, const QSaveFile& file) {
    throw IOException(QStringLiteral("\"%1\" cannot be written: %2")
                          .arg(QDir::toNativeSeparators(path), file.errorString()),
                      file.error());
}

}  // namespace

void CheckCanWriteWholeFile(const QString& path) {
    // Replacing an open keystore's file would pull it from under its connection:
    // the keystore, and every change made to it afterwards, would be lost.
    if (KeystoreLock::HeldAnywhere(path)) {
        throw IOException(QStringLiteral("\"%1\" is an open keystore. Choose another file.")
                              .arg(QFileInfo(path).fileName()),
                          EBUSY);
    }
    // The file the name leads to, as the system reads it: the save file follows
    // a link by the link's spelling, which ".." after a linked folder misleads.
    // A name the system gives up on is refused, or the loop would be replaced.
    if (const QString reason = files::UnreachableReason(path); !reason.isEmpty()) {
        throw IOException(
            QStringLiteral("\"%1\" cannot be written: %2.").arg(QDir::toNativeSeparators(path), reason),
            ELOOP);
    }
}

void WriteWholeFile(const QString& path, const QByteArray& data, FileAccess access) {
    CheckCanWriteWholeFile(path);
    QSaveFile file(files::LinkedPath(path));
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
