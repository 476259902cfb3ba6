/*
 * Two builders turn a few arguments into the structs the review code takes: blocks are made first
 * and moved into a lane, and what a case leaves out gets a plain default.
 */
#pragma once
// Lanes and blocks for the review views' tests, written as short as the cases need.

#include <QString>
#include <vector>

#include "BrindleKit/Lanes.hpp"

namespace corvane::testing {

using brindlekit::BlockStatus;

inline brindlekit::Block block(const QString& file, double start, double length,
                               BlockStatus status = BlockStatus::normal, double source = 0) {
    brindlekit::Block b;
    b.file = file;
    b.start = start;
    b.length = length;
    b.source = source;
    b.status = status;
    return b;
}

inline brindlekit::Lane lane(const QString& id, bool recorder, std::vector<brindlekit::Block> blocks,
                             const QString& short_name = {}) {
    brindlekit::Lane l;
    l.id = id;
    l.label = id;
    // A lane given no short name goes by its id.
    l.shortName = short_name.isEmpty() ? id : short_name;
    l.detail = "detail";
    l.isRecorder = recorder;
    l.blocks = std::move(blocks);
    return l;
}

}  // namespace corvane::testing
