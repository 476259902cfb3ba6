#pragma once
// An include of a module the layer list does not name is reported by its own name.
#include "brindle/nowhere.hpp"
