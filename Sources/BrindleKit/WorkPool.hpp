#pragma once
// The threads the application's own background work runs on: tile pictures, playback plans,
// exported and diagnostic copies, zips, settings files, and the ends of engine runs. Not Qt's
// global pool: the raster painter splits the GUI thread's large fills across that pool and waits
// for them, so a paint would otherwise queue behind our jobs.

class QThreadPool;

namespace brindlekit {

// One pool for the process, made on first use by the GUI thread and ended with the application
// object, which waits for the jobs still running (a copy under way is finished, never cut short).
// Null when there is no application object.
QThreadPool* workPool();

}  // namespace brindlekit
