/*
 * Both adapters hold nothing but a reference to the object they wrap, so a getter reads its
 * present state and a command acts on it at once. Changes travel the other way, through signals
 * connected in the constructors.
 */
#pragma once
// The window's document and player as the review views read them: thin forwarders from
// `SyncDocument` and `TimelinePlayer` to the views' two interfaces. A window makes one of each and
// hands them to its `TimelineView`.

#include "BrindleKit/SyncDocument.hpp"
#include "Corvane/ReviewSources.hpp"
#include "Corvane/TimelinePlayer.hpp"

namespace corvane {

class DocumentReview : public ReviewDocument {
    Q_OBJECT
  public:
    explicit DocumentReview(brindlekit::SyncDocument& doc, QObject* parent = nullptr);

    const brindlekit::Inspection* inspection() const override;
    const brindlekit::SyncResult* result() const override;
    // Returned by value, unlike the pointers around it, so the caller holds its own result.
    std::optional<brindlekit::SyncResult> adjustedResult() const override { return doc_.adjustedResult(); }
    const brindlekit::CheckResult* check() const override;
    std::optional<int> nudgeOf(const QString& file) const override;
    const std::vector<brindlekit::Notice>& notices() const override { return doc_.notices(); }
    const std::vector<float>* peaks(const QString& file) const override;
    double fps() const override { return doc_.fps(); }
    void nudge(const QString& file, int frames) override { doc_.nudge(file, frames); }
    void runCheck() override { doc_.runCheck(); }

  private:
    // Borrowed, not owned: the document must outlive this adapter, since the getters use it
    // unchecked.
    brindlekit::SyncDocument& doc_;
};

class PlayerReview : public ReviewPlayer {
    Q_OBJECT
  public:
    explicit PlayerReview(TimelinePlayer& player, QObject* parent = nullptr);

    bool isPlaying() const override { return player_.isPlaying(); }
    double time() const override { return player_.time(); }
    bool isLoading() const override { return player_.isLoading(); }
    void toggle() override { player_.toggle(); }
    void seek(double seconds) override { player_.seek(seconds); }
    // The segments and the audible names go to the player in one call; `setAudible` passes names
    // alone, without segments.
    void load(const std::vector<brindlekit::PlaybackSegment>& segments, const FileNames& audible) override {
        player_.load(segments, audible);
    }
    void setAudible(const FileNames& audible) override { player_.setAudible(audible); }

  private:
    // Borrowed as well, so the player must outlive this adapter.
    TimelinePlayer& player_;
};

}  // namespace corvane
