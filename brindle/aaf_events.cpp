// The module's records in the engine's events.
#include "brindle/aaf.hpp"

namespace brindle::aaf {

Json to_json(const Warning& warning) {
    return Json{{"file", warning.file}, {"code", warning.code}, {"message", warning.message}};
}

Json to_json(const Piece& piece) {
    return Json{{"track", piece.track},
                {"kind", piece.kind},
                {"start", piece.start},
                {"length", piece.length},
                {"source", piece.source}};
}

}  // namespace brindle::aaf
