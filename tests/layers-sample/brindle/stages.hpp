// Flagged: the engine reaches up into the synthetic shoot made for its tests.
#pragma once
#include "synth/shoot.hpp"
