/*
 * Keeps a writer mark in an extended attribute of a keystore file, naming the path whose
 * write-ahead journal may still hold writes that were not played in. It also finds the file's
 * other names that have such a journal. The overloads taking a plain path resolve it with
 * files::Resolve, or build the ResolvedName directly, and delegate to the ResolvedName overloads.
 * MarkWriter keeps an existing mark while that name's journal still lies on this same file.
 * UnmarkWriter clears the mark only when the mark is its own and its journal is gone.
 */
#include "platform/database/JournalNames.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/core/Files.h"

namespace journalnames {

namespace {

// The attribute is in the "user." namespace, where an unprivileged owner may set it on a regular
// file.
const char kWriterAttribute[] = "user.dravon.writer";

// The name SQLite opens the file by, which its journals are named after.
QString JournalBase(const QString& file) {
    return files::LinkedPath(file);
}

// The write-ahead journal of the name.
QString WriteAheadJournal(const QString& name) {
    return name + QLatin1String(files::kWriteAheadSuffix);
}

bool SameInode(const QString& one, const struct stat& other) {
    // stat follows links; a name that cannot be stat'ed never counts as the same file.
    struct stat info {};
    return ::stat(QFile::encodeName(one).constData(), &info) == 0 && info.st_dev == other.st_dev &&
           info.st_ino == other.st_ino;
}

}  // namespace

bool HasJournal(const QString& file) {
    return HasJournal(files::Resolve(file));
}

bool HasJournal(const files::ResolvedName& name) {
    const QString& base = name.linked;
    for (const files::SideName& side : files::kSideNames) {
        if (QFileInfo::exists(base + QLatin1String(side.suffix))) {
            return true;
        }
    }
    return false;
}

QString MarkedWriter(const QString& file) {
    char value[4096];
    // A missing attribute, or one longer than the buffer, makes getxattr return -1; that and an
    // empty value both read as no mark.
    const ssize_t size =
        ::getxattr(QFile::encodeName(file).constData(), kWriterAttribute, value, sizeof value);
    return size > 0 ? QFile::decodeName(QByteArray(value, static_cast<qsizetype>(size))) : QString();
}

QStringList OtherNamesWithJournals(const QString& file) {
    return OtherNamesWithJournals(files::Resolve(file));
}

QStringList OtherNamesWithJournals(const files::ResolvedName& name) {
    const QString& file = name.given;
    struct stat own {};
    // A file that cannot be stat'ed has no other names to report.
    if (::stat(QFile::encodeName(file).constData(), &own) != 0) {
        return {};
    }
    const QString& self = name.linked;
    QStringList names;
    // This drops empty names, the file's own linked name, duplicates, names without a write-ahead
    // journal, and names that now reach a different inode.
    const auto consider = [&](const QString& name) {
        if (!name.isEmpty() && name != self && !names.contains(name) &&
            QFileInfo::exists(WriteAheadJournal(name)) && SameInode(name, own)) {
            names.append(name);
        }
    };
    consider(MarkedWriter(file));
    // Other hard links can exist only when the link count is at least 2, and only those in the
    // linked name's folder are found this way.
    if (own.st_nlink >= 2) {
        const QDir folder = QFileInfo(self).dir();
        const QString suffix = QLatin1String(files::kWriteAheadSuffix);
        for (const QString& journal :
             folder.entryList({QLatin1Char('*') + suffix}, QDir::Files | QDir::Hidden | QDir::System)) {
            // Removing the suffix turns each journal's file name back into the database name it
            // belongs to.
            consider(folder.filePath(journal.chopped(suffix.size())));
        }
    }
    return names;
}

void MarkWriter(const QString& file) {
    MarkWriter(files::Resolve(file));
}

void MarkWriter(const files::ResolvedName& name) {
    const QString& file = name.given;
    const QString& self = name.linked;
    const QString marked = MarkedWriter(file);
    if (marked == self) {
        return;
    }
    struct stat own {};
    // The mark still names a journal on this very file, so it is left for that journal to be
    // played in first.
    if (!marked.isEmpty() && ::stat(QFile::encodeName(file).constData(), &own) == 0 &&
        QFileInfo::exists(WriteAheadJournal(marked)) && SameInode(marked, own)) {
        return;  // its journal still waits to be played in
    }
    const QByteArray value = QFile::encodeName(self);
    // A file system without extended attributes keeps no mark; nothing more
    // can be done there.
    ::setxattr(QFile::encodeName(file).constData(), kWriterAttribute, value.constData(),
               static_cast<size_t>(value.size()), 0);
}

void UnmarkWriter(const QString& file) {
    // Builds the name without files::Resolve: the absolute name as given, and the linked path
    // SQLite opens by.
    UnmarkWriter(files::ResolvedName{files::AbsoluteName(file), JournalBase(file), {}});
}

void UnmarkWriter(const files::ResolvedName& name) {
    const QString& file = name.given;
    const QString& self = name.linked;
    // The mark stays while this name's own journal exists, or when it names another name.
    if (QFileInfo::exists(WriteAheadJournal(self)) || MarkedWriter(file) != self) {
        return;
    }
    ::removexattr(QFile::encodeName(file).constData(), kWriterAttribute);
}

}  // namespace journalnames
