// Allowed: the synthetic shoot uses the engine's records and its own lower header.
#pragma once
#include "brindle/timeline.hpp"
#include "synth/shoot.hpp"
