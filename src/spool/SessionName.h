#pragma once

#include <optional>
#include <string>
#include <utility>

#include "lang/String.h"

// The directory name of a (user, session) pair. A pair whose IDs fit keeps the name
// it always had: the user ID and the session ID joined by "-", "/" and "-" in them
// replaced by "_". A longer pair gets a readable prefix of both and a hash of the
// whole pair: "<user prefix>-<session prefix>-<hash>". Such a name has two "-", which
// no short name has, so the two forms never meet; it is at most maxLength characters.
// The IDs of a hashed name are kept in the directory's name file (nameFileName).
namespace SessionName {

constexpr std::size_t maxLength = 64;
constexpr std::size_t maxUserPart = 63;
constexpr const char* nameFileName = "Zorvel.name";

String of(const String& userId, const String& sessionId);
// Whether the name is of the hashed form.
bool isHashed(const std::string& name);
// "user\nsession\n", the name file's content.
std::string nameFileText(const String& userId, const String& sessionId);
// The user and session ID of a name file's text; nullopt when it is malformed.
std::optional<std::pair<std::string, std::string>> parseNameFile(const std::string& text);

}  // namespace SessionName
