// The commands of zorvel-burn, each one connection to the server.
#pragma once

#include "Event.h"
#include "Options.h"

namespace Commands {

// Runs options.command. Returns normally on success; every failure is a
// ClientError carrying its exit status and the text to show.
void run(const Options& options, Reporter& reporter);

// The server's audio track type for a file name ("mp3", "ogg", "wav"), or "".
std::string audioType(const std::string& name);

}  // namespace Commands
