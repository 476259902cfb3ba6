#pragma once
// The interface state of one document window that is not part of the document: zoom and scroll of
// the timeline, what the pointer is over, the selected clip, muted and soloed lanes, and which sheet,
// popover or alert is up. One per window, living as long as the window; nothing here is saved.
//
// Every field but `syncRan` has a change signal, emitted after the new value is stored and only when
// it differs from the old one.

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <optional>

#include "BrindleKit/TimelineScale.hpp"
#include "Corvane/PlaybackLook.hpp"

namespace corvane {

// Lane identifiers (`Lane::id`) of muted or soloed lanes.
using LaneIds = QSet<QString>;

class WindowUI : public QObject {
    Q_OBJECT
  public:
    explicit WindowUI(QObject* parent = nullptr);

    // Zoom and horizontal position; none while the whole timeline is fitted into the width.
    const std::optional<brindlekit::TimelineScale>& scale() const { return scale_; }
    void setScale(const std::optional<brindlekit::TimelineScale>& scale);
    // Width in points of the timeline's lane area, written by the timeline view when laid out.
    double visibleWidth() const { return visibleWidth_; }
    void setVisibleWidth(double width);
    // What lies under the pointer in the timeline.
    const std::optional<QString>& hover() const { return hover_; }
    void setHover(const std::optional<QString>& hover);

    bool showOptions() const { return showOptions_; }
    void setShowOptions(bool on);
    bool showRecents() const { return showRecents_; }
    void setShowRecents(bool on);
    bool showHelp() const { return showHelp_; }
    void setShowHelp(bool on);
    bool showWelcome() const { return showWelcome_; }
    void setShowWelcome(bool on);
    bool showNotices() const { return showNotices_; }
    void setShowNotices(bool on);
    bool showLeftOut() const { return showLeftOut_; }
    void setShowLeftOut(bool on);

    // A sync run started in this window and its end has not been handled yet. A plain field:
    // writing it redraws nothing.
    bool syncRan = false;

    bool showAbout() const { return showAbout_; }
    void setShowAbout(bool on);
    // The window's single alert; none when no alert is up.
    const std::optional<QString>& alert() const { return alert_; }
    void setAlert(const std::optional<QString>& alert);
    // The zipped diagnostics waiting to be shared.
    const std::optional<QUrl>& savedDiagnostics() const { return savedDiagnostics_; }
    void setSavedDiagnostics(const std::optional<QUrl>& url);
    // Media file name of the selected clip.
    const std::optional<QString>& selected() const { return selected_; }
    void setSelected(const std::optional<QString>& file);
    const LaneIds& muted() const { return muted_; }
    void setMuted(const LaneIds& ids);
    const LaneIds& soloed() const { return soloed_; }
    void setSoloed(const LaneIds& ids);
    // Vertical offsets, in points, of the video and the sound lane areas.
    double videoScroll() const { return videoScroll_; }
    void setVideoScroll(double offset);
    double soundScroll() const { return soundScroll_; }
    void setSoundScroll(double offset);
    // The look of the playback scope; the window starts it from savedLook().
    PlaybackLook playbackLook() const { return playbackLook_; }
    void setPlaybackLook(PlaybackLook look);

  signals:
    void scaleChanged();
    void visibleWidthChanged();
    void hoverChanged();
    void showOptionsChanged();
    void showRecentsChanged();
    void showHelpChanged();
    void showWelcomeChanged();
    void showNoticesChanged();
    void showLeftOutChanged();
    void showAboutChanged();
    void alertChanged();
    void savedDiagnosticsChanged();
    void selectedChanged();
    void mutedChanged();
    void soloedChanged();
    void videoScrollChanged();
    void soundScrollChanged();
    void playbackLookChanged();

  private:
    std::optional<brindlekit::TimelineScale> scale_;
    double visibleWidth_ = 1000;
    std::optional<QString> hover_;
    bool showOptions_ = false;
    bool showRecents_ = false;
    bool showHelp_ = false;
    bool showWelcome_ = false;
    bool showNotices_ = false;
    bool showLeftOut_ = false;
    bool showAbout_ = false;
    std::optional<QString> alert_;
    std::optional<QUrl> savedDiagnostics_;
    std::optional<QString> selected_;
    LaneIds muted_;
    LaneIds soloed_;
    double videoScroll_ = 0;
    double soundScroll_ = 0;
    PlaybackLook playbackLook_ = PlaybackLook::wave;
};

}  // namespace corvane
