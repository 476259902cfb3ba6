// Flagged: the window includes the manager above it (a loop once the manager includes it).
#include "Corvane/MainWindow.hpp"
#include "Corvane/WindowManager.hpp"
