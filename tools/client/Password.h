// Passwords come from a file, an environment variable or a prompt that does not
// echo; never from the command line, where every user of the machine can read them.
#pragma once

#include <string>

namespace Password {

// The first line of file, else $variable, else a prompt on the terminal (twice
// when confirm is set). Throws ClientError(exitLocal) when none of them gives one,
// ClientError(exitCancelled) on Ctrl-C at the prompt.
std::string obtain(const std::string& file, const char* variable, const std::string& prompt, bool confirm);

// The first line of a file's content, without its line end.
std::string firstLine(const std::string& content);

}  // namespace Password
