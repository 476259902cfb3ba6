#pragma once
// The application's background threads: the kit's one pool (see BrindleKit/WorkPool.hpp), so that
// the windows' jobs and the documents' file work share the same threads.

#include "BrindleKit/WorkPool.hpp"

namespace corvane {

using brindlekit::workPool;

}  // namespace corvane
