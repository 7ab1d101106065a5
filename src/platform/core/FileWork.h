#pragma once

#include <QString>
#include <QStringList>
#include <memory>

namespace files {

// The file work of the storage layer: copying a keystore, flushing files to the
// disk, renaming a finished copy over its target and removing files. It sits
// behind this one small interface so that a test can make any step fail and
// check that nothing was lost.
class FileWork {
  public:
    virtual ~FileWork() = default;

    // Asked again and again while a copy of a keystore is being written to `path`;
    // false stops the copy there.
    virtual bool ContinueCopy(const QString& path);
    // Flushes the file (or the folder, after a rename in it) to the disk. Returns
    // 0, or the errno of the failure.
    virtual int Sync(const QString& path);
    // Renames `from` over `to` in one step. Returns 0, or the errno of the failure.
    virtual int Rename(const QString& from, const QString& to);
    // Removes the file; true when it is gone (or was never there).
    virtual bool Remove(const QString& path);
};

// The file work in use: the real one unless a test has put another in place.
FileWork& CurrentFileWork();
// Puts `work` in place (null puts the real one back).
void SetFileWork(std::shared_ptr<FileWork> work);

// The temporary copies beside a keystore have one name form, hidden, that says
// whose copy they are: ".<file name>.dravon-copy-XXXXXX".
QString TemporaryCopyPattern(const QString& target);
// Creates an empty, owner-only temporary copy beside `target` (in its folder)
// for writing a replacement of it, and returns its path. Throws IOException when
// the folder cannot take it.
QString CreateTemporaryBeside(const QString& target);
// Removes a file with the journal files SQLite may have made beside it.
void RemoveWithSideFiles(const QString& path);
// Removes the temporary copies that an interrupted operation left beside
// `target`, and returns their names.
QStringList RemoveStaleCopies(const QString& target);

}  // namespace files
