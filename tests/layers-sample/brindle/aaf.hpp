// Allowed: the module includes the layout arithmetic below it.
#pragma once
#include "brindle/aaf_layout.hpp"
