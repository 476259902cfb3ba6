#pragma once
// Clearing the engine's cache of decoded sound, which the next sync of each show fills again.

#include <QString>
#include <cstdint>

namespace corvane {

// The engine's cache folder, by the engine's own rule: $CORVANE_AUDIO_CACHE when set, else
// "Corvane/audio" in $XDG_CACHE_HOME (when absolute) or ~/.cache. Empty when there is none.
QString audioCacheFolder();

struct CacheClearing {
    std::int64_t found = 0;  // bytes in the files directly inside the folder before clearing
    std::int64_t freed = 0;  // bytes of those files that are gone afterwards
    bool failed = false;     // something in the folder could not be removed
};

// Sums the sizes of the files directly inside `folder` (links and sub-folders count as nothing;
// links are never followed), then removes the folder with everything in it. A missing folder
// gives zeros and no failure.
CacheClearing clearAudioCache(const QString& folder);

// The alert's title and text for a clearing, in the interface language.
QString cacheClearedTitle(const CacheClearing& clearing);
QString cacheClearedText(const CacheClearing& clearing);
// Shown instead of clearing while a sync or a check runs: the engine reads and writes the cache.
QString cacheBusyText();

}  // namespace corvane
