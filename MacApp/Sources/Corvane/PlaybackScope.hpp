#pragma once
// The playback scope: a 24-second window of the mixed sound of the audible lanes with the
// playhead fixed at 35 % of the width, in one of three looks, under the playhead, a state label,
// the timecode and a level meter. Built by the engine scope for each frame and drawn into its
// painter on the GUI thread.

#include <QSet>
#include <QSizeF>
#include <QString>
#include <vector>

#include "BrindleKit/Lanes.hpp"
#include "BrindleKit/Levels.hpp"
#include "Corvane/PlaybackLook.hpp"
#include "Corvane/PlaybackTiles.hpp"

class QPainter;

namespace corvane {

struct PlaybackScope {
    static constexpr double WINDOW_SECONDS = 24;
    static constexpr double PLAYHEAD_AT = 0.35;

    PlaybackTiles* tiles = nullptr;
    PlaybackLook look = PlaybackLook::wave;
    std::vector<brindlekit::Lane> rows;
    const brindlekit::PeaksTable* peaks = nullptr;
    const brindlekit::BandsTable* bands = nullptr;
    double time = 0;
    bool playing = false;
    double fps = 24;
    QSet<QString> audible;
    double fieldTop = 28;
    double fieldBottom = 180;
    double inset = 18;
    // Device pixels per point of the tiles.
    double scale = 2;

    // One frame over the whole painter of `size` points.
    void draw(QPainter& painter, QSizeF size) const;

    // The first second of the window.
    double windowStart() const { return time - WINDOW_SECONDS * PLAYHEAD_AT; }
    // The tile indices drawn for `start` (first to last) and the two asked for ahead of them.
    static std::pair<std::int64_t, std::int64_t> drawnTiles(double start);
    // "OUVINDO" or "PAUSADO", two spaces, the short names of the rows that hold an audible block.
    QString stateLabel() const;
};

// The device pixel ratio of the primary screen; 2 without one.
double mainScreenScale();

}  // namespace corvane
