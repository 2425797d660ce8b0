#pragma once

#include "DiscTree.h"

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

class Medium;
class Report;

// Compares source folders with the file system of the disc: the same names,
// kinds, sizes, link targets and bytes. Each difference is one report line.
class TreeCompare {
public:
    TreeCompare(const Medium& disc, const DiscTree& tree, uint32_t sessionStart, Report& report);

    // The folders are merged into the disc's root, as mkisofs merges the
    // folders it is given.
    void run(const std::vector<std::string>& sourceRoots);

private:
    enum class Kind { File, Directory, Link, Other, Absent };
    struct SourceEntry {
        std::string name;
        std::vector<std::string> paths;  // several only for merged folders
    };

    void compareDirectory(const std::string& shown, const std::vector<std::string>& folders,
                          const DiscNode& disc);
    void compareEntry(const std::string& shown, const SourceEntry& source, const DiscNode* disc);
    void compareFile(const std::string& shown, const std::string& path, uint64_t size,
                     const DiscNode& disc);
    Kind sourceKind(const std::string& path, bool discHasLink, struct stat* st) const;
    bool carriedOver(const DiscNode& node) const;
    std::string key(const std::string& name) const;

    const Medium& disc_;
    const DiscTree& tree_;
    uint32_t sessionStart_;
    Report& report_;
    std::set<std::pair<dev_t, ino_t>> openFolders_;  // followed links must not loop
};
