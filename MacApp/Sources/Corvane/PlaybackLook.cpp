/*
 * Converts looks to the words kept in the settings and back, with wave standing in for a missing,
 * unknown or non-text entry.
 */
#include "Corvane/PlaybackLook.hpp"

#include <QSettings>

namespace corvane {

namespace {
const QString KEY = QStringLiteral("playbackLook");
}

// Saved settings hold these words, so changing one makes an earlier choice read back as wave.
QString rawValue(PlaybackLook look) {
    switch (look) {
        case PlaybackLook::wave:
            return QStringLiteral("wave");
        case PlaybackLook::mosaic:
            return QStringLiteral("mosaic");
        case PlaybackLook::mountain:
            return QStringLiteral("mountain");
    }
    return {};
}

std::optional<PlaybackLook> playbackLook(const QString& raw) {
    for (PlaybackLook look : allPlaybackLooks)
        if (rawValue(look) == raw) return look;
    return std::nullopt;
}

PlaybackLook savedLook(const QSettings& defaults) {
    const QVariant value = defaults.value(KEY);
    if (value.typeId() != QMetaType::QString) return PlaybackLook::wave;
    return playbackLook(value.toString()).value_or(PlaybackLook::wave);
}

void saveLook(QSettings& defaults, PlaybackLook look) {
    defaults.setValue(KEY, rawValue(look));
}

}  // namespace corvane
