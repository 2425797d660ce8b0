#pragma once

#include <string>

#include "lang/String.h"

// Mails text to address with the mail program "mail" (found through PATH), run
// without a shell: "mail -s <subject> -- <address>", so that an address that begins
// with "-" is never taken for an option. True when the program ran and ended with 0.
bool sendMail(const String& subject, const String& address, const std::string& text);
