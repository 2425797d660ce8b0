#pragma once

#include "DiscTree.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

class Medium;
class Report;

// One file a manifest names: its size and SHA-256.
struct ManifestFile {
    uint64_t size = 0;
    std::string sha256;
};

// Paths relative to the disc's root ("dir/file") to what the burn wrote there.
using ManifestFiles = std::map<std::string, ManifestFile>;

// Reads the manifest the daemon hands over: "<sha256> <size> <path>" per line; a
// line that starts with "\" has "\\", "\n" and "\r" escaped in its path, as
// sha256sum writes names. Throws Fatal for a file that cannot be read or a line of
// another form.
ManifestFiles readManifest(const std::string& path);

// Compares the disc's last session with a manifest instead of a source: every file
// the manifest names must be on the disc with its size and digest, and every file
// of the session must be in the manifest. Each difference is one report line.
class ManifestCompare {
public:
    ManifestCompare(const Medium& disc, const DiscTree& tree, uint32_t sessionStart, Report& report);
    void run(const ManifestFiles& manifest);

private:
    struct Expected {
        const std::string* name;  // as the manifest spells it
        const ManifestFile* file;
        bool seen = false;
    };
    void walk(const std::string& shown, const DiscNode& node, std::map<std::string, Expected>& expected);
    void compareFile(const std::string& path, const ManifestFile& expected, const DiscNode& node);
    std::string key(const std::string& path) const;

    const Medium& disc_;
    const DiscTree& tree_;
    uint32_t sessionStart_;
    Report& report_;
};

// The volume ID and creation time (seconds since the epoch, UTC) of the disc's last
// session, for finding the burn that made it: "volume: ID" and "created: N" lines.
void printIdentity(const Medium& disc, uint32_t sessionStart, std::FILE* out);
