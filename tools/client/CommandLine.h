// The command line: a table of options (which also writes --help), the commands
// with their argument counts, and the checks between them.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Options.h"

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace CommandLine {

using Environment = std::function<const char*(const char* name)>;

// Throws UsageError with the text to show (without the program name).
Options parse(const std::vector<std::string>& args, const Environment& env);
std::string helpText();
// The long names of every option and the names of every command.
std::vector<std::string> optionNames();
std::vector<std::string> commandNames();
// The commands that ask the server to write a disc.
bool burns(const std::string& command);

}  // namespace CommandLine
