/*
 * Forwards the document's and the player's signals under the names the review views listen to, and
 * turns optionals and map lookups into pointers or empty optionals. Several source signals may
 * share one outgoing signal, so a receiver reads the state again rather than learning what
 * changed.
 */
#include "Corvane/ReviewAdapters.hpp"

namespace corvane {

namespace {
template <typename T>
const T* pointer(const std::optional<T>& value) {
    // Points into the optional itself, not at a copy, so it must not be kept past a change of that
    // value.
    return value ? &*value : nullptr;
}
}  // namespace

DocumentReview::DocumentReview(brindlekit::SyncDocument& doc, QObject* parent)
    : ReviewDocument(parent), doc_(doc) {
    // Only what the review views read: a sync's phase, band levels and notices change once or more
    // per file and none of them is seen here.
    using D = brindlekit::SyncDocument;
    for (auto signal : {&D::inspectionChanged, &D::resultChanged, &D::checkChanged, &D::nudgesChanged})
        connect(&doc_, signal, this, &ReviewDocument::changed);
    connect(&doc_, &D::peaksChanged, this, &ReviewDocument::peaksChanged);
}

const brindlekit::Inspection* DocumentReview::inspection() const {
    return pointer(doc_.inspection());
}
const brindlekit::SyncResult* DocumentReview::result() const {
    return pointer(doc_.result());
}
const brindlekit::CheckResult* DocumentReview::check() const {
    return pointer(doc_.check());
}

std::optional<int> DocumentReview::nudgeOf(const QString& file) const {
    // A file without an entry gives no value, which stays distinct from a stored nudge of 0.
    const auto it = doc_.nudges().find(file);
    return it == doc_.nudges().end() ? std::nullopt : std::optional<int>(it->second);
}

const std::vector<float>* DocumentReview::peaks(const QString& file) const {
    const auto it = doc_.peaks().find(file);
    return it == doc_.peaks().end() ? nullptr : &it->second;
}

PlayerReview::PlayerReview(TimelinePlayer& player, QObject* parent) : ReviewPlayer(parent), player_(player) {
    connect(&player_, &TimelinePlayer::timeChanged, this, &ReviewPlayer::timeChanged);
    // Playing and loading share one signal; time has its own.
    connect(&player_, &TimelinePlayer::isPlayingChanged, this, &ReviewPlayer::stateChanged);
    connect(&player_, &TimelinePlayer::isLoadingChanged, this, &ReviewPlayer::stateChanged);
}

}  // namespace corvane
