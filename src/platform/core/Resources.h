#pragma once

#include <QString>

namespace resources {

// The path of the running executable; empty when it cannot be found.
QString ExecutableFile();

// The folder "Resources" inside the parent of the executable's folder
// (bin/dravon finds ../Resources). Worked out at every call and returned
// whether or not it exists. Throws NilObjectException when the executable
// or one of its two parent folders cannot be found.
QString ResourcesFolder();

// Tests point the resources elsewhere; an empty path restores the rule above.
void SetResourcesFolderOverride(const QString& path);

}  // namespace resources

namespace files {

// The one name of a file, for telling whether two names mean one file: links
// and "." or ".." resolved; for a file that does not exist (yet), its cleaned
// absolute path.
QString CanonicalPath(const QString& file);

// True when the two names are one file: the same device and inode, so that
// hard links, symbolic links and other spellings of a file all match. Otherwise
// (a file that does not exist yet) the names match when their canonical paths do.
bool SameFile(const QString& one, const QString& other);

// Hides a side file from the file browser. Linux desktops have no hidden flag
// for a file whose name does not start with a dot, so this does nothing there.
void MakeInvisible(const QString& path);

}  // namespace files
