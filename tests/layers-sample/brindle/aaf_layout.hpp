// Flagged: the layout arithmetic reaches up into the module that uses it.
#pragma once
#include "brindle/aaf.hpp"
