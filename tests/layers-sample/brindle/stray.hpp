// Flagged: a module without a layer.
#pragma once
