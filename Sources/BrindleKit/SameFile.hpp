#pragma once
// Whether two paths name one file on disk, for the checks that keep the original AAF from ever
// being written over.

#include <QString>

namespace brindlekit {

// The path with its links resolved; for a file that does not exist yet, its folder's path so
// resolved joined with its name.
QString resolvedPath(const QString& path);

// Whether two paths reach the same file: the same path once links are resolved, or the same
// device and inode (a hard link, another mount of the same disk, another letter case on a disk
// that ignores case).
bool sameFile(const QString& a, const QString& b);

}  // namespace brindlekit
