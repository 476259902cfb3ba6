/*
 * Routes the setters of a window's interface state through one template, so that comparing,
 * storing and notifying happen in the same order for each field. The signals carry no value: a
 * listener reads the getter again. Since an equal value returns early, a view that writes back
 * what it has just been told ends the exchange instead of looping.
 */
#include "Corvane/WindowUI.hpp"

namespace corvane {

namespace {
// Stores `value` and emits `changed` when it differs from what was there.
template <typename T, typename Signal>
void assign(WindowUI* ui, T& field, const T& value, Signal changed) {
    // The comparison is exact: for an optional, none differs from an empty string, and for a
    // double the smallest difference counts.
    if (field == value) return;
    // Stored before the signal because directly connected slots run inside the emit and must
    // already read the new value.
    field = value;
    emit(ui->*changed)();
}
}  // namespace

WindowUI::WindowUI(QObject* parent) : QObject(parent) {}

void WindowUI::setScale(const std::optional<brindlekit::TimelineScale>& v) {
    assign(this, scale_, v, &WindowUI::scaleChanged);
}
// The width starts at 1000, so a first layout of exactly 1000 emits nothing.
void WindowUI::setVisibleWidth(double v) {
    assign(this, visibleWidth_, v, &WindowUI::visibleWidthChanged);
}
void WindowUI::setHover(const std::optional<QString>& v) {
    assign(this, hover_, v, &WindowUI::hoverChanged);
}
void WindowUI::setShowOptions(bool v) {
    assign(this, showOptions_, v, &WindowUI::showOptionsChanged);
}
void WindowUI::setShowRecents(bool v) {
    assign(this, showRecents_, v, &WindowUI::showRecentsChanged);
}
void WindowUI::setShowHelp(bool v) {
    assign(this, showHelp_, v, &WindowUI::showHelpChanged);
}
void WindowUI::setShowWelcome(bool v) {
    assign(this, showWelcome_, v, &WindowUI::showWelcomeChanged);
}
void WindowUI::setShowNotices(bool v) {
    assign(this, showNotices_, v, &WindowUI::showNoticesChanged);
}
void WindowUI::setShowLeftOut(bool v) {
    assign(this, showLeftOut_, v, &WindowUI::showLeftOutChanged);
}
void WindowUI::setShowAbout(bool v) {
    assign(this, showAbout_, v, &WindowUI::showAboutChanged);
}
// A new text replaces the one showing; the same text signals again only after the alert was set to
// none.
void WindowUI::setAlert(const std::optional<QString>& v) {
    assign(this, alert_, v, &WindowUI::alertChanged);
}
void WindowUI::setSavedDiagnostics(const std::optional<QUrl>& v) {
    assign(this, savedDiagnostics_, v, &WindowUI::savedDiagnosticsChanged);
}
void WindowUI::setSelected(const std::optional<QString>& v) {
    assign(this, selected_, v, &WindowUI::selectedChanged);
}
// Sets compare by content, so the same lanes added in another order change nothing.
void WindowUI::setMuted(const LaneIds& v) {
    assign(this, muted_, v, &WindowUI::mutedChanged);
}
void WindowUI::setSoloed(const LaneIds& v) {
    assign(this, soloed_, v, &WindowUI::soloedChanged);
}
void WindowUI::setVideoScroll(double v) {
    assign(this, videoScroll_, v, &WindowUI::videoScrollChanged);
}
void WindowUI::setSoundScroll(double v) {
    assign(this, soundScroll_, v, &WindowUI::soundScrollChanged);
}
void WindowUI::setPlaybackLook(PlaybackLook v) {
    assign(this, playbackLook_, v, &WindowUI::playbackLookChanged);
}

}  // namespace corvane
