#pragma once

#include <QString>

namespace resources {

// The path of the running executable; empty when it cannot be found.
QString ExecutableFile();

// The folder "Resources" inside the parent of the executable's folder
// (bin/dravon finds ../Resources). Worked out at every call and returned
// whether or not it exists. Throws IOException when the executable or one of
// its two parent folders cannot be found.
QString ResourcesFolder();

// Tests point the resources elsewhere; an empty path restores the rule above.
void SetResourcesFolderOverride(const QString& path);

}  // namespace resources
