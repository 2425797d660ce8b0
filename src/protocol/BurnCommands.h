#pragma once

#include "lang/String.h"

// The blanking mode a "blank" command line asks for: the first of the words "all",
// "fast" and "session" found in the line, else "help".
String blankMode(const char* commandLine);
