#pragma once

#include <QByteArray>
#include <QString>

// Who may read a written file.
enum class FileAccess {
    Default,    // as the user's umask allows
    OwnerOnly,  // the owner alone (0600): files that hold a private key
};

// Writes `data` as the whole content of `path`. The data goes to a temporary
// file beside it that takes the file's place only when complete, so a failure
// never leaves a half-written file or loses the one it was to replace. With
// OwnerOnly the file is never readable by others, also when it replaces a file
// that was. A file that is an open keystore, here or in another process, is
// never replaced. Throws IOException.
void WriteWholeFile(const QString& path, const QByteArray& data, FileAccess access);

// Throws the IOException WriteWholeFile throws for the name before it writes
// anything (an open keystore, a name the system does not follow): for saying so
// before a password is asked for in vain.
void CheckCanWriteWholeFile(const QString& path);
