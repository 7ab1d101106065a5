#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace testsupport {

// Whole-file helpers for tests; they fail the current test on error.
QByteArray ReadBytes(const QString& path);

// Every file of the folder (hidden ones included, no folders) by name, with
// its bytes: what a test compares before and after an act that must change
// nothing.
QMap<QString, QByteArray> FilesIn(const QString& folder);
void WriteBytes(const QString& path, const QByteArray& bytes);
// Writes a side file as the engine leaves one beside an owner-only keystore:
// owner-only too.
void WriteSideFile(const QString& path, const QByteArray& bytes);

// The permission bits of a file (0600, say); a failure of the current test when
// it cannot be looked at.
int FileMode(const QString& path);

// Makes a folder below `folder` (nested, each part short enough for a folder
// entry) in which a file named `nameLength` bytes has a path of `length`
// bytes, and returns the folder's path.
QString MakeDeepFolder(const QString& folder, qsizetype length, qsizetype nameLength);

// What temporary copies left in the folder: every entry whose name holds
// "dravon-copy", whatever its kind (a folder of copies, an earlier version's
// copy, a side file of one).
QStringList CopiesIn(const QString& folder);

// The path of a committed fixture file in tests/fixtures.
QString FixturePath(const QString& name);

// The locks the kernel lists for the file in /proc/locks.
struct KernelLock {
    QByteArray kind;  // "FLOCK" (flock) or "POSIX" (record locks, as SQLite takes them)
    QByteArray mode;  // "READ" or "WRITE"
    qint64 pid = 0;
};
QList<KernelLock> KernelLocks(const QString& path);
// The process that holds the exclusive flock of the file; 0 for none.
qint64 LockHolder(const QString& path);

}  // namespace testsupport
