#pragma once
// The working folders of the documents: one "corvane-<UUID>" folder per window, kept under a base
// folder private to the user, so that no other user of the machine can read the synced AAFs,
// plant a link in their place or have them removed by mistake.
//
// Whoever works in a folder holds a lock file (WORK_FOLDER_LOCK) in it for as long as the work
// lasts, from before the folder bears its name; a folder whose lock no running process holds is a
// leftover of an ended program.

#include <QString>
#include <memory>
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

// A working folder held in use: while it lives, no clean-up takes the folder for a leftover. The
// hold is a lock on the folder's lock file, which the system lets go when the holder ends,
// however it ends; removing the folder stays the holder's work.
class FolderHold {
  public:
    explicit FolderHold(int descriptor) : descriptor_(descriptor) {}
    ~FolderHold();
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;

  private:
    int descriptor_;
};

// Holds `path` as a private working folder (as makePrivateFolder has it), making it when missing:
// a new folder is made and locked under a name no clean-up looks at, and only then given its own,
// so no one ever sees it unheld. None when it cannot be made private or another holds it.
std::unique_ptr<FolderHold> holdWorkFolder(const QString& path);

// Removes `path` and everything in it without following any link (a link is removed as a link);
// false when something stayed.
bool removeTree(const QString& path);

// Removes what earlier runs of the program left in `base`: every entry whose name begins with
// "corvane-", except folders held in use (their lock taken by a running process) and entries of
// other users. A
// link is removed as a link, never followed. For the program's start.
void removeLeftoverWorkFolders(const QString& base);

}  // namespace brindlekit
