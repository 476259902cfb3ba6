#include "aafmodel/aafmodel.hpp"

namespace aafmodel {
File build_timeline(const BuildTimeline&) { throw Error(ErrorKind::usage, "not implemented"); }
}  // namespace aafmodel
