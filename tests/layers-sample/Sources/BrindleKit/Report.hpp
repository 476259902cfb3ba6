// Flagged: the kit includes the application.
#pragma once
#include "Corvane/MainWindow.hpp"
