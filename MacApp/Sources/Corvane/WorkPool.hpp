#pragma once
// The threads the application's own background work runs on (tile pictures, playback plans,
// zips, settings files). Not Qt's global pool: the raster painter splits the GUI thread's large
// fills across that pool and waits for them, so a paint would otherwise queue behind our jobs.

class QThreadPool;

namespace corvane {

// One pool for the application, made on first use by the GUI thread and ended with the
// application object.
QThreadPool* workPool();

}  // namespace corvane
