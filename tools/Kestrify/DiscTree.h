#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Medium;

// Which of the names a disc carries are compared with the source's names.
enum class NameStyle { RockRidge, Joliet, Iso };

struct DiscNode {
    enum class Kind { File, Directory, Link, Other };
    struct Extent {
        uint32_t lsn;
        uint32_t bytes;
    };

    std::string name;     // Rock Ridge or Joliet name, or the ISO name without ";1" and trailing dots
    std::string isoName;  // the name as libiso9660 takes it in paths
    Kind kind = Kind::File;
    uint64_t size = 0;
    std::vector<Extent> extents;  // a file above 4 GB has several
    std::string target;           // of a symbolic link
    std::vector<DiscNode> children;
    bool relocationFolder = false;  // it held directories that Rock Ridge shows elsewhere
};

// The directory tree of the last session's ISO 9660 volume, read with
// libiso9660: names, kinds, sizes and where each file's bytes lie.
class DiscTree {
public:
    // Throws Fatal when there is no readable ISO 9660 volume.
    static DiscTree read(const Medium& medium, uint32_t sessionStart);

    NameStyle style() const { return style_; }
    const DiscNode& root() const { return root_; }

private:
    NameStyle style_ = NameStyle::Iso;
    DiscNode root_;
};

// Whether an entry of the last session only carries over what earlier sessions hold
// (mkisofs -M puts those into the new directory tree too). sessionStart 0: never.
bool carriedOver(const DiscNode& node, uint32_t sessionStart);

// "README.TXT;1" -> "README.TXT", "EMPTY.;1" -> "EMPTY" (ISO names only).
std::string displayName(const std::string& isoName, NameStyle style);
