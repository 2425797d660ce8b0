// Several servers: the job goes to the first one with a free writer for the medium,
// read from each server's /api/v1/status; when none is free, to the one whose writers
// have the shortest queue.
#pragma once

#include <string>
#include <vector>

#include "Options.h"

namespace ServerChoice {

// The parts of a --server value "a,b,c"; one part for a single server.
std::vector<std::string> split(const std::string& servers);

// The server to use. Servers that cannot be asked are skipped (a line on stderr
// when verbose). Throws ClientError(exitConnection) when none answers.
std::string choose(const Options& options);

}  // namespace ServerChoice
