/*
 * Turns a user and session ID into one directory name, and converts the pair to and from the name
 * file's text. Pairs that fit are joined directly; longer ones are cut and told apart by a hash.
 */
#include "spool/SessionName.h"

#include <algorithm>

#include "io/Sha256.h"

namespace {

// With the two separators, 24 + 1 + 18 + 1 + 20 gives exactly maxLength, so raising one means
// lowering another.
constexpr std::size_t userPrefix = 24;
constexpr std::size_t sessionPrefix = 18;
constexpr std::size_t hashLength = 20;  // 80 bits

char safe(char c) { return c == '/' || c == '-' ? '_' : c; }

std::string safePrefix(const std::string& id, std::size_t length)
{
    std::string part = id.substr(0, std::min(length, id.size()));
    std::transform(part.begin(), part.end(), part.begin(), safe);
    return part;
}

}  // namespace

String SessionName::of(const String& userId, const String& sessionId)
{
    const std::string& user = userId.str();
    const std::string& session = sessionId.str();
    if (user.size() <= maxUserPart && user.size() + 1 + session.size() <= maxLength)
        return String(safePrefix(user, user.size()) + "-" + safePrefix(session, session.size()));
    // Hashed from the uncut, unreplaced IDs; the zero byte keeps "ab", "c" apart from "a", "bc".
    std::string pair = user;
    pair += '\0';
    pair += session;
    return String(safePrefix(user, userPrefix) + "-" + safePrefix(session, sessionPrefix) + "-" +
                  Sha256::ofText(pair).substr(0, hashLength));
}

// Relies on safe() having replaced each "-" within the IDs, which leaves only separators to count.
bool SessionName::isHashed(const std::string& name) { return std::count(name.begin(), name.end(), '-') == 2; }

std::string SessionName::nameFileText(const String& userId, const String& sessionId)
{
    return userId.str() + "\n" + sessionId.str() + "\n";
}

std::optional<std::pair<std::string, std::string>> SessionName::parseNameFile(const std::string& text)
{
    std::size_t first = text.find('\n');
    if (first == std::string::npos)
        return std::nullopt;
    std::size_t second = text.find('\n', first + 1);
    // The second newline must end the text, so a truncated file or a third newline gives nullopt.
    if (second == std::string::npos || second + 1 != text.size())
        return std::nullopt;
    return std::make_pair(text.substr(0, first), text.substr(first + 1, second - first - 1));
}
