/*
 * Turns a list of files with their sizes and digests into two line-based texts and reads the first
 * of them back. Both writers pass names through the same escaping, so a line break in a name
 * cannot split its line. The texts follow the order of the entries, and the digest covers the
 * whole sums text. Entries therefore have to be sorted beforehand if the same files are to give
 * the same digest.
 */
#include "history/Manifest.h"

#include <algorithm>
#include <cstdlib>

#include "io/Sha256.h"

namespace {

bool isHex64(const std::string& text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The name as a line carries it, and the "\" that starts an escaped line.
std::pair<std::string, const char*> lineName(const std::string& path)
{
    std::optional<std::string> escaped = escapedSumsName(path);
    return escaped ? std::make_pair(*escaped, "\\") : std::make_pair(path, "");
}

}  // namespace

std::optional<std::string> escapedSumsName(const std::string& name)
{
    if (name.find_first_of("\\\n\r") == std::string::npos)
        return std::nullopt;
    std::string out;
    for (char c : name) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string unescapeSumsName(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (name[i] != '\\' || i + 1 == name.size()) {
            out += name[i];
            continue;
        }
        char next = name[++i];
        // The index has moved past the escaped character, so it is not looked at twice: backslash,
        // backslash, n gives a backslash and an n, not a line break.
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

long long Manifest::totalBytes() const
{
    // Parsed entries carry the size -1, so three of them add up to -3; the sum means something
    // only for a manifest with real sizes.
    long long total = 0;
    for (const ManifestEntry& entry : entries)
        total += entry.size;
    return total;
}

void Manifest::sort()
{
    // Paths compare byte by byte: "a-b" comes before "a/x", since '-' is below '/'.
    std::sort(entries.begin(), entries.end(),
              [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
}

std::string Manifest::sumsText() const
{
    std::string text;
    for (const ManifestEntry& entry : entries) {
        auto [name, prefix] = lineName(entry.path);
        text.append(prefix).append(entry.sha256).append("  ").append(name).append("\n");
    }
    return text;
}

std::string Manifest::sumsDigest() const { return Sha256::ofText(sumsText()); }

std::string Manifest::checkText() const
{
    std::string text;
    for (const ManifestEntry& entry : entries) {
        auto [name, prefix] = lineName(entry.path);
        text.append(prefix).append(entry.sha256).append(" ").append(std::to_string(entry.size)).append(" ");
        text.append(name).append("\n");
    }
    return text;
}

Manifest Manifest::parseSums(const std::string& text)
{
    Manifest manifest;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // The mark has to go before the columns are counted, or the digest would start at 1.
        bool escaped = !line.empty() && line[0] == '\\';
        if (escaped)
            line.erase(0, 1);
        // "<hex>  <name>" (text mode) or "<hex> *<name>" (binary mode).
        if (line.size() < 67 || !isHex64(line.substr(0, 64)) || line[64] != ' ' || (line[65] != ' ' && line[65] != '*'))
            continue;
        std::string name = line.substr(66);
        manifest.entries.push_back({escaped ? unescapeSumsName(name) : name, -1, line.substr(0, 64)});
    }
    return manifest;
}
