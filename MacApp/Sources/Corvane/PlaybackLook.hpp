#pragma once
// The three looks in which the playback scope draws the sound around the playhead, and the look
// the user chose last, kept under "playbackLook" so that windows opened later start with it.

#include <QString>
#include <array>
#include <optional>

class QSettings;

namespace corvane {

enum class PlaybackLook { wave, mosaic, mountain };

inline constexpr std::array<PlaybackLook, 3> allPlaybackLooks = {PlaybackLook::wave, PlaybackLook::mosaic,
                                                                 PlaybackLook::mountain};

// "wave", "mosaic", "mountain".
QString rawValue(PlaybackLook look);
// The look of one of those words, exactly as written; none for any other text.
std::optional<PlaybackLook> playbackLook(const QString& raw);

// The stored look, read anew on every call: "mosaic" or "mountain", anything else `wave`.
PlaybackLook savedLook(const QSettings& defaults);
void saveLook(QSettings& defaults, PlaybackLook look);

}  // namespace corvane
