// The names that show and address media files. A file is known by its path; two cameras of one
// model write files of the same name on their own cards, so a file's own name alone cannot tell
// them apart. Every place that lists, keys or looks up a file by name takes it from here.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace brindle::names {

// A media file as it is given: the name it goes by (a file name, or the name an AAF gives its
// media) and its path ("" when none is known). Files are the same when both are equal.
using File = std::pair<std::string, std::string>;

// The name of each of `files`, in their order. A name that no other file shares stays as it is;
// files that share a name get the shortest run of parent folders, the same number for all of
// them, that tells them apart ("CamA/A001C001.mov", "CamB/A001C001.mov"). When no run of
// folders does (an application gave files of one folder one name), each goes by its path's own
// file name, with the fewest folders that tell them apart; failing that, by its whole path. A
// file given twice gets the same name twice.
std::vector<std::string> unique(const std::vector<File>& files);

}  // namespace brindle::names
