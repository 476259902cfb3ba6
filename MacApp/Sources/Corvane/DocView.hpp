#pragma once
// What the header and the status bar read of a document, as one plain value, so that their
// models are pure functions that tests can feed any state.

#include <chrono>
#include <optional>
#include <vector>

#include "BrindleKit/SyncDocument.hpp"

namespace corvane {

struct DocView {
    std::optional<QString> aafURL;
    std::optional<brindlekit::Inspection> inspection;
    std::optional<brindlekit::SyncResult> result;
    brindlekit::DocState state;
    brindlekit::SyncOptions options;
    std::vector<brindlekit::Notice> notices;
    bool isStale = false;
    // The running engine has said nothing for `quietAfter`.
    bool engineQuiet = false;
    std::chrono::milliseconds quietAfter{0};

    static DocView of(const brindlekit::SyncDocument& doc) {
        return {doc.aafURL(),  doc.inspection(), doc.result(),      doc.state(),           doc.options(),
                doc.notices(), doc.isStale(),    doc.engineQuiet(), doc.engineQuietAfter()};
    }
    // The same without the inspection, the result and the notices, which grow with the files: for
    // a view that reads them in some phases only and is refreshed at every step of a sync.
    static DocView withoutFiles(const brindlekit::SyncDocument& doc) {
        return {doc.aafURL(), std::nullopt,  std::nullopt,      doc.state(),           doc.options(),
                {},           doc.isStale(), doc.engineQuiet(), doc.engineQuietAfter()};
    }
};

}  // namespace corvane
