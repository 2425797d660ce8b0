#pragma once

#include "lang/String.h"

// A client-given name (a user name, above all) as one component of a path, so that a
// file named after it stays inside its folder: "/" and NUL become "_", and the names
// that would not name an entry of their own ("", ".", "..") get a leading "_".
// The name as shown in logs and replies is not changed by this.
String safeName(const String& name);
