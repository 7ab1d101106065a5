/*
 * Test helpers that read, write and inspect files, reporting each problem through googletest's
 * non-fatal ADD_FAILURE or EXPECT, so the test goes on with an empty or partial result. FilesIn
 * builds on ReadBytes and WriteSideFile on WriteBytes. LockHolder picks one entry from what
 * KernelLocks finds in /proc/locks, matched by the file's device and inode.
 */
#include "support/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <QDir>
#include <QFile>
#include <QList>
#include <algorithm>

namespace testsupport {

QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The test is marked failed but keeps running, and callers get an empty array, so a
        // comparison of contents shows a mismatch.
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return file.readAll();
}

QMap<QString, QByteArray> FilesIn(const QString& folder) {
    QMap<QString, QByteArray> files;
    const QDir dir(folder);
    // QDir::Files lists no folders, and Hidden adds dot files.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        files.insert(name, ReadBytes(dir.filePath(name)));
    }
    return files;
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A short write counts as a failure just like a failed open, and Truncate drops any longer
    // earlier contents.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
    }
}

void WriteSideFile(const QString& path, const QByteArray& bytes) {
    WriteBytes(path, bytes);
    // The mode is set after writing, so a file that already existed ends up as 0600 too.
    EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0) << path.toStdString();
}

int FileMode(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    // The file-type bits are masked off; after a failed stat the zeroed struct gives 0.
    return static_cast<int>(info.st_mode & 0777);
}

QString MakeDeepFolder(const QString& folder, qsizetype length, qsizetype nameLength) {
    const QDir base(folder);
    // The room left for the nested part, in bytes: length minus the name, its slash, the base path
    // and the slash after the base. For length 4096, nameLength 10 and a 20-byte base, want is
    // 4096-10-1-20-1 = 4064.
    const qsizetype want = length - nameLength - 1 - base.absolutePath().toUtf8().size() - 1;
    QString deep;
    while (deep.size() < want) {
        if (!deep.isEmpty()) {
            deep += QLatin1Char('/');
        }
        // Each part is at most 200 'd's, and the slashes count toward want. For want 450 the loop
        // builds 200, then '/'+200 (401), then '/'+48, which gives 450.
        deep += QString(std::min<qsizetype>(200, want - deep.size()), QLatin1Char('d'));
    }
    EXPECT_TRUE(base.mkpath(deep));
    const QString made = base.absoluteFilePath(deep);
    // Checks the UTF-8 byte length, with 1 more for the slash before the file name.
    EXPECT_EQ(made.toUtf8().size() + 1 + nameLength, length);
    return made;
}

QString FixturePath(const QString& name) {
    return QStringLiteral(DRAVON_FIXTURES_DIR "/") + name;
}

QList<KernelLock> KernelLocks(const QString& path) {
    QList<KernelLock> found;
    struct stat info {};
    // A file that cannot be stat'd gives an empty list without failing the test.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return found;
    }
    // "1: FLOCK  ADVISORY  WRITE 4242 fd:01:1234567 0 EOF", the device's
    // numbers in hexadecimal; a waiting lock's line carries "->".
    const QByteArray file = QByteArray::number(major(info.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(minor(info.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(static_cast<qulonglong>(info.st_ino));
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read /proc/locks";
        return found;
    }
    for (const QByteArray& line : locks.readAll().split('\n')) {
        // simplified() collapses runs of spaces, so the fields split cleanly: [1] kind, [3] mode,
        // [4] pid, [5] the device:inode key. A waiting lock's extra "->" field shifts the rest, so
        // its sixth field does not match.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[5] == file) {
            found.append({fields[1], fields[3], fields[4].toLongLong()});
        }
    }
    return found;
}

qint64 LockHolder(const QString& path) {
    for (const KernelLock& lock : KernelLocks(path)) {
        // The first exclusive flock found wins; POSIX locks and shared flocks are passed over.
        if (lock.kind == "FLOCK" && lock.mode == "WRITE") {
            return lock.pid;
        }
    }
    return 0;
}

QStringList CopiesIn(const QString& folder) {
    // Any kind of entry matches, hidden and system ones included; only . and .. are left out.
    return QDir(folder).entryList({QStringLiteral("*dravon-copy*")},
                                  QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

}  // namespace testsupport
