// Passes: the manager includes the window below it.
#pragma once
#include "Corvane/MainWindow.hpp"
