#pragma once

#include <optional>
#include <string>
#include <vector>

// What a data burn put on its disc: every file with its size and SHA-256, paths
// relative to the disc's root ("dir/file"), sorted.
struct ManifestEntry {
    std::string path;
    long long size = 0;
    std::string sha256;  // 64 lower-case hex digits

    bool operator==(const ManifestEntry&) const = default;
};

struct Manifest {
    std::vector<ManifestEntry> entries;

    long long totalBytes() const;
    void sort();

    // The text of a SHA256SUMS file: "<hex>  <path>" per line, as sha256sum writes it
    // (a name with a backslash, CR or LF starts its line with "\" and has those escaped),
    // so that "sha256sum -c SHA256SUMS" checks the disc from its root.
    std::string sumsText() const;
    // The SHA-256 of sumsText(): what sha256sum prints for the disc's SHA256SUMS.
    std::string sumsDigest() const;
    // Reads sumsText()'s form back (sizes are unknown there: -1). Lines that are no
    // such line are left out.
    static Manifest parseSums(const std::string& text);

    // "<hex> <size> <path>" per line with the same escapes: what the disc check reads.
    std::string checkText() const;
};

// sha256sum's escaping of a file name: nullopt when the name needs none.
std::optional<std::string> escapedSumsName(const std::string& name);
std::string unescapeSumsName(const std::string& name);
