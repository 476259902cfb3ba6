#pragma once
// The working folders of the documents: one "corvane-<UUID>" folder per window, kept under a base
// folder private to the user, so that no other user of the machine can read the synced AAFs,
// plant a link in their place or have them removed by mistake.
//
// A document holds a lock file (WORK_FOLDER_LOCK, a QLockFile) in its folder for as long as it
// lives; a folder whose lock no running process holds is a leftover of an ended program.

#include <QString>
#include <optional>

namespace brindlekit {

// The lock file inside a live working folder.
inline constexpr const char* WORK_FOLDER_LOCK = "corvane.lock";

// The user's private base for working folders, created when missing: "Corvane-<uid>" in the
// system's temporary folder (TMPDIR honoured), a real folder (never a link) owned by the user with
// access for the user alone. When that name is taken by something that does not pass (another
// user's folder, a link), a fresh private folder "Corvane-<uid>-XXXXXX" is made instead. None
// when no private folder can be made.
std::optional<QString> workFolderBase();

// A new working folder's path: the base joined with "corvane-" and a new UUID in upper-case
// hexadecimal groups. Nothing is created; the document creates it on its first sync. None when
// there is no private base.
std::optional<QString> newWorkFolder();

// Creates `path` as a folder private to the user (mode 0700) when it is missing, with any missing
// parent folders. True when `path` then is a real folder (not a link) owned by the user, whose
// parent also is a real folder owned by the user or the system: a folder someone else could
// swap under us is refused.
bool makePrivateFolder(const QString& path);

// Removes `path` and everything in it without following any link (a link is removed as a link);
// false when something stayed.
bool removeTree(const QString& path);

// Removes what earlier runs of the program left in `base`: every entry whose name begins with
// "corvane-", except folders whose lock a running process holds and entries of other users. A
// link is removed as a link, never followed. For the program's start.
void removeLeftoverWorkFolders(const QString& base);

}  // namespace brindlekit
