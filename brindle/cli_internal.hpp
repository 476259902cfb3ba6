// What the parts of the `sync` command share: the command (cli_command.cpp), the loading of media
// (cli_load.cpp), the sound rows (cli_rows.cpp), the printed table (cli_report.cpp), the AAF sync
// (cli_aaf.cpp) and the sync of loose media (cli_files.cpp). Only they include this header.
#pragma once

#include <string>

#include "brindle/cli.hpp"
#include "brindle/events.hpp"

namespace brindle::cli::detail {

std::string lower(std::string text);

// The AAF sync of the one input: returns the fields of `done` plus "_exit".
Json sync_aaf(const SyncOptions& args, const Emitter& emit);

}  // namespace brindle::cli::detail
