#pragma once
// The names AAFs go by where several are shown together: the recent list, the windows' titles.

#include <QString>
#include <vector>

namespace corvane {

// The name of each of `paths`, in their order: the file's name without its extension, and, where
// another of `paths` shares that name, " — " and the parent folders that tell them apart
// ("shoot — Dia 2"), by the rule every file name shown follows. A path given twice gets the same
// name twice.
std::vector<QString> documentNames(const std::vector<QString>& paths);

}  // namespace corvane
