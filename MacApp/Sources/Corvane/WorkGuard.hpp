#pragma once
// The questions asked before the user's own work would be lost: frame nudges that no export
// holds yet are gone when their window closes or the application quits, and a new sync replaces
// them. Each question is window-modal and returns at once; `then` runs only when the user chose
// to go on (at once when nothing would be lost). "Cancelar" is the default and Escape's button,
// so a Return pressed out of habit keeps the work. While a window shows one question, a second
// is not stacked on it.

#include <functional>

class QWidget;

namespace brindlekit {
class SyncDocument;
}

namespace corvane {

// Before a sync of a document whose nudges no export holds: they are dropped with the old result.
void confirmSync(QWidget* parent, const brindlekit::SyncDocument& doc, std::function<void()> then);
// The sync buttons' action: `doc.sync()` once confirmed, the question shown on `from`'s window.
void syncAsking(QWidget* from, brindlekit::SyncDocument& doc);
// Before a window whose nudges no export holds closes.
void confirmClose(QWidget* parent, const brindlekit::SyncDocument& doc, std::function<void()> then);
// Before quitting while `unexported` (some window holds nudges that no export holds).
void confirmQuit(QWidget* parent, bool unexported, std::function<void()> then);

}  // namespace corvane
