#pragma once
// The user-facing words of the document that belong to no single view: the failure messages,
// the media-offline message, the notices of a sync and the welcome flag. Every text is a
// Portuguese key passed through brindlekit::tr, so it shows in the interface language; the
// messages a document keeps are Messages, read again in the language in force at each showing.

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "BrindleKit/Message.hpp"
#include "BrindleKit/Report.hpp"

class QSettings;

namespace brindlekit {

// Why a file that is there cannot be read, from the engine's words for it (the `unreadable` of an
// inspected or skipped file): it is no regular file, the user may not read it, the user may not
// enter a folder on its way, or the system refused it for another reason, which only the engine's
// words tell.
enum class UnreadableCause { notRegular, noPermission, noFolderPermission, other };
UnreadableCause unreadableCause(const QString& engineWords);

namespace Messages {

// Shown when an engine run ends without reporting done or an error.
Message engineStopped();

// The sentence for the code of an engine `error` event; an unknown code (also "internal", or a
// known code in other letter case) gives the generic one. The engine's own message is not shown.
Message textForCode(const QString& code);

// The sentence for an engine error `code` with the engine's `message`, of a command that read the
// AAF at `aaf`: for "not_aaf" of a path where no file is, what is there instead (nothing: the file
// was moved or deleted or its drive is not connected; or a folder) and where it was looked for,
// rather than sending the user to export a file that only moved; for "nothing_synced" because
// every clip's sound is heard at several places of the reference and the timeline's positions
// were not used, that the positions let the clips' places decide, rather than doubting the right
// reference; otherwise textForCode.
Message textForError(const QString& code, const QString& message, const QString& aaf);

// The message a sync shows instead of running when the media it needs are not on disk, naming
// the disks to connect; none when the sync may run. `references` are the reference names chosen
// for the sync; when empty, the inspection's proposed reference counts. The sync is held back
// when every file is offline, or when every reference is (some files missing while the
// references are on disk is left to the engine, which reports them one by one).
// Files that are there but cannot be read (the inspection's `unreadable`: no regular file, no
// permission to read it) are named on their own, by cause, since no disk brings them back; the
// others are counted as not on disk.
std::optional<Message> offline(const Inspection& inspection, const std::vector<QString>& references);

}  // namespace Messages

// One line of the list of things to know about the last sync.
struct Notice {
    enum class Kind {
        offline,     // a file skipped because it was not on disk
        noAudio,     // a file skipped because it had no sound to measure
        unreadable,  // a file skipped because what is at its path cannot be read (a pipe, no permission)
        unplaced,    // a clip whose sound was read and found no place; put at the end of the timeline
        overlap,     // a clip whose synced place falls on another clip of its track
        stills,      // still pictures skipped; one notice counts them all
        other,       // any other warning of the engine; `detail` holds its message
    };

    Kind kind{};
    QString file;            // the media file concerned, as the engine named it; empty for `stills`
    QString detail;          // the engine's message, for `other`; its reason, for `unreadable`
    std::int64_t count = 1;  // the number of still pictures, for `stills`

    // The kind's name as written above ("noAudio"), a hyphen, and the file: unique in a list.
    QString id() const;
    // The line shown for the notice, in the interface language (an `other` line is the engine's
    // own words and is not translated).
    QString text() const;
    // Whether the notice tells of a file the engine left out without reading its sound (not on
    // disk, nothing to measure, still pictures). The engine still lists such a file among the
    // unmatched clips of its result, though its sound was never looked for.
    bool leftUnread() const;

    bool operator==(const Notice&) const = default;
};

// Whether the welcome sheet has been seen, kept under "welcomeSeen".
namespace Welcome {

// True unless "welcomeSeen" holds true: a new user sees the sheet.
bool shouldShow(const QSettings& defaults);
void markSeen(QSettings& defaults);

}  // namespace Welcome

}  // namespace brindlekit
