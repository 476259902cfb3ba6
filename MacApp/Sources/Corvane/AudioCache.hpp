#pragma once
// Clearing the engine's cache of decoded sound, which the next sync of each show fills again.
//
// The cache can hold gigabytes, so it is removed on the work pool while the windows stay live. It
// is first moved aside in one step, so that an engine started meanwhile finds no cache folder at
// all (it makes a new one and decodes again) rather than one being emptied under it; only the
// folder set aside is removed in the background.

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace corvane {

// The engine's cache folder, by the engine's own rule: $CORVANE_AUDIO_CACHE when set, else
// "Corvane/audio" in $XDG_CACHE_HOME (when absolute) or ~/.cache. Empty when there is none.
QString audioCacheFolder();

struct CacheClearing {
    std::int64_t found = 0;  // bytes in the files directly inside the folder before clearing
    std::int64_t freed = 0;  // bytes of those files that are gone afterwards
    bool failed = false;     // something in the folder could not be removed
};

// Moves `folder` aside, beside itself as "<name>.cleared-<UUID>", and returns where it went.
// When it cannot be moved (a mount point, a parent that may not be written) it is `folder`
// itself, removed where it is: each entry is one file, so an engine still sees every entry whole
// or not at all. Empty when there is no such folder.
QString setCacheAside(const QString& folder);

// Sums the sizes of the files directly inside `folder` (links and sub-folders count as nothing;
// links are never followed), removing each as it goes, then removes the folder with everything
// in it. A missing folder gives zeros and no failure. Once `stop` is set it stops between two
// entries and reports a failure.
CacheClearing removeCache(const QString& folder, const std::atomic<bool>& stop);

// Removes the folders that earlier clearings set aside beside `folder` and did not finish (the
// application ended during one). Failures are ignored; the next clearing tries again.
void removeLeftAside(const QString& folder, const std::atomic<bool>& stop);

// One clearing at a time, on the work pool; its answer comes back on this object's thread once
// everything is removed. Going away (the application quits) stops a clearing under way between
// two entries: what is left of the folder set aside goes with the next clearing.
class CacheClearer : public QObject {
    Q_OBJECT
  public:
    // What runs on the pool for the folder set aside; `removeCache` unless a test says otherwise.
    using Removal = std::function<CacheClearing(const QString& aside, const std::atomic<bool>& stop)>;
    using Done = std::function<void(const CacheClearing&)>;

    explicit CacheClearer(QObject* parent = nullptr);
    ~CacheClearer() override;

    bool isClearing() const { return stop_ != nullptr; }
    void setRemoval(Removal removal) { removal_ = std::move(removal); }

    // Sets `folder` aside at once, then removes it on the pool and calls `done` here with what was
    // freed. False, and nothing done, while a clearing is under way.
    bool clear(const QString& folder, Done done);

  signals:
    void clearingChanged(bool clearing);

  private:
    Removal removal_;
    std::shared_ptr<std::atomic<bool>> stop_;  // the clearing under way; null when none
};

// The alert's title and text for a clearing, in the interface language.
QString cacheClearedTitle(const CacheClearing& clearing);
QString cacheClearedText(const CacheClearing& clearing);
// Shown instead of clearing while a sync or a check runs: the engine reads and writes the cache.
QString cacheBusyText();

}  // namespace corvane
