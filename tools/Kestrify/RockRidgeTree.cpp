/*
 * Builds a directory tree from raw ISO 9660 directory records and the Rock Ridge entries inside
 * them. A directory's bytes are cut into records, the entries behind each record's name are
 * gathered into one Entries, and from these come the node's name, kind and link target.
 * Subdirectories are read recursively by the same Reader. The skip count found in the root's first
 * record holds for the directories read after it, so the root has to come first. At the end
 * emptied relocation folders are dropped from the root and all children are sorted by name.
 */
#include "RockRidgeTree.h"

#include "Fatal.h"
#include "Medium.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint8_t flagDirectory = 0x02;
constexpr uint8_t flagMultiExtent = 0x80;

// Both-endian numbers are read from their little-endian half.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Returns exactly the bytes asked for or throws Fatal, so callers need not check for a short read.
std::vector<uint8_t> readBytes(const Medium& medium, uint32_t lsn, uint32_t offset, uint32_t bytes,
                               const char* what)
{
    std::vector<uint8_t> data(bytes);
    int error = 0;
    uint64_t at = uint64_t(lsn) * Medium::blockSize + offset;
    if (medium.read(at, data.data(), bytes, &error) != bytes)
        throw Fatal(format("cannot read %s at block %u on %s", what, lsn, medium.path().c_str()));
    return data;
}

// What the System Use entries of one directory record say.
struct Entries {
    std::string name;
    bool hasName = false;
    bool nameCurrent = false;  // NM for "." or ".."
    bool hasMode = false;
    uint32_t mode = 0;
    std::vector<std::string> linkParts;  // SL components, "" first for "/"
    bool linkContinues = false;  // the last SL component continues in the next one
    bool relocated = false;      // RE: shown where its CL entry points
    std::optional<uint32_t> childLink;  // CL: the directory lives at this block
    bool sharingProtocol = false;  // SP
    uint8_t skip = 0;              // SP's bytes to skip in every record
};

void addLinkComponents(const uint8_t* p, size_t len, Entries& entries)
{
    // p: the component records after the SL flags byte.
    size_t at = 0;
    // Each component has a flags byte and a length byte before its text. One whose length runs
    // past the entry ends the loop, and the parts found so far are kept.
    while (at + 2 <= len) {
        uint8_t flags = p[at];
        uint8_t clen = p[at + 1];
        if (at + 2 + clen > len)
            break;
        std::string part;
        if (flags & 0x02)
            part = ".";
        else if (flags & 0x04)
            part = "..";
        else if (!(flags & 0x08))  // the root is the empty part before the first "/"
            part.assign(reinterpret_cast<const char*>(p + at + 2), clen);
        // A long component can be split: "long-na" with the continue flag and then "me" become the
        // one part "long-name". The flag is kept in Entries, so this also works from one SL entry
        // to the next.
        if (entries.linkContinues && !entries.linkParts.empty())
            entries.linkParts.back() += part;
        else
            entries.linkParts.push_back(part);
        entries.linkContinues = (flags & 0x01) != 0;
        at += 2 + clen;
    }
}

std::string joinedTarget(const std::vector<std::string>& parts)
{
    // The root alone is one empty part, which the loop below would join to an empty string.
    // "/usr/lib" has the parts "", "usr" and "lib", and there the loop puts the leading slash
    // back.
    if (parts.size() == 1 && parts.front().empty())
        return "/";
    std::string target;
    for (size_t i = 0; i < parts.size(); ++i)
        target += (i > 0 ? "/" : "") + parts[i];
    return target;
}

// Reads the entries of one System Use area and the continuation areas it
// leads to. depth bounds a chain of continuations on a damaged disc.
void parseArea(const Medium& medium, const uint8_t* p, size_t len, Entries& entries, int depth)
{
    // A continuation is only remembered here and parsed after this area is done, so that pieces of
    // names and links are appended in their order.
    std::optional<std::vector<uint8_t>> next;
    size_t at = 0;
    while (at + 4 <= len) {
        uint8_t elen = p[at + 2];
        // Signature, length and version take 4 bytes. A length of 0 would keep the loop at the
        // same place for ever.
        if (elen < 4 || at + elen > len)
            break;
        const uint8_t* e = p + at;
        auto sig = [&](const char* s) { return e[0] == s[0] && e[1] == s[1]; };
        if (sig("ST")) {
            break;
        } else if (sig("SP") && elen >= 7) {
            entries.sharingProtocol = true;
            entries.skip = e[6];
        } else if (sig("NM") && elen >= 5) {
            // A long name is spread over several NM entries, whose texts are appended. The flags
            // for "." and ".." stand in place of a text.
            uint8_t flags = e[4];
            if (flags & 0x06)
                entries.nameCurrent = true;
            else
                entries.name.append(reinterpret_cast<const char*>(e + 5), elen - 5u);
            entries.hasName = true;
        } else if (sig("PX") && elen >= 12) {
            entries.mode = le32(e + 4);
            entries.hasMode = true;
        } else if (sig("SL") && elen >= 5) {
            addLinkComponents(e + 5, elen - 5u, entries);
        } else if (sig("RE")) {
            entries.relocated = true;
        } else if (sig("CL") && elen >= 12) {
            entries.childLink = le32(e + 4);
        } else if (sig("CE") && elen >= 28 && depth < 32) {
            uint32_t block = le32(e + 4);
            uint32_t offset = le32(e + 12);
            uint32_t bytes = le32(e + 20);
            // The size is taken from the disc, so it is limited to 64 blocks, 131072 bytes, before
            // memory is set aside for it.
            if (bytes > 0 && bytes <= 64 * Medium::blockSize)
                next = readBytes(medium, block, offset, bytes, "a Rock Ridge continuation area");
        }
        at += elen;
    }
    if (next)
        parseArea(medium, next->data(), next->size(), entries, depth + 1);
}

// One directory record with its System Use entries already decoded; lsn is the block where the
// data itself begins.
struct Record {
    uint32_t lsn = 0;
    uint32_t bytes = 0;
    uint8_t flags = 0;
    std::string isoName;
    Entries entries;
};

// The records of one directory extent, "." and ".." included.
std::vector<Record> readRecords(const Medium& medium, uint32_t lsn, uint32_t bytes, uint8_t skip)
{
    std::vector<uint8_t> data = readBytes(medium, lsn, 0, bytes, "a directory");
    std::vector<Record> records;
    size_t at = 0;
    while (at < data.size()) {
        uint8_t len = data[at];
        // From at = 1990 the search goes on at 2048, and from 2048 at 4096, so an empty block is
        // passed over whole.
        if (len == 0) {
            // Records do not cross a block boundary: the rest of the block is padding.
            at = (at / Medium::blockSize + 1) * Medium::blockSize;
            continue;
        }
        // 33 fixed bytes and a name of at least one byte make 34. After a bad length the next
        // record cannot be found, so the records read so far are returned.
        if (len < 34 || at + len > data.size())
            break;
        const uint8_t* r = data.data() + at;
        Record record;
        // An extended attribute record can lie in front of the data; r[1] is its length in blocks.
        record.lsn = le32(r + 2) + r[1];
        record.bytes = le32(r + 10);
        record.flags = r[25];
        uint8_t nameLen = r[32];
        if (33u + nameLen <= len) {
            record.isoName.assign(reinterpret_cast<const char*>(r + 33), nameLen);
            // A padding byte follows a name of even length so that the entries start at an even
            // offset: 12 name bytes give 33 + 12 + 1 = 46, and 11 give 44 without padding. The
            // skip count is added to that.
            size_t su = 33u + nameLen + ((nameLen % 2 == 0) ? 1 : 0) + skip;
            if (su < len)
                parseArea(medium, r + su, len - su, record.entries, 0);
        }
        records.push_back(std::move(record));
        at += len;
    }
    return records;
}

// The directory flag and a CL entry come before the POSIX mode, because a CL record stands for a
// directory without being flagged as one. With no PX entry, link parts mean a link and everything
// else is a file.
DiscNode::Kind kindOf(const Record& record)
{
    if ((record.flags & flagDirectory) || record.entries.childLink)
        return DiscNode::Kind::Directory;
    if (!record.entries.hasMode)
        return !record.entries.linkParts.empty() ? DiscNode::Kind::Link : DiscNode::Kind::File;
    if (S_ISLNK(record.entries.mode))
        return DiscNode::Kind::Link;
    if (S_ISREG(record.entries.mode))
        return DiscNode::Kind::File;
    if (S_ISDIR(record.entries.mode))
        return DiscNode::Kind::Directory;
    return DiscNode::Kind::Other;
}

// ISO 9660 names "." with the single byte 0 and ".." with the single byte 1.
bool isSelfOrParent(const Record& record)
{
    return record.isoName.size() == 1 && (record.isoName[0] == '\0' || record.isoName[0] == '\1');
}

class Reader {
public:
    explicit Reader(const Medium& medium) : medium_(medium) {}

    // Appends the directory's entries to node and descends into its subdirectories. ancestors
    // holds the start blocks from the root down to the parent; this call adds its own and takes it
    // off again at the end.
    void readDirectory(DiscNode& node, uint32_t lsn, uint32_t bytes, std::vector<uint32_t>& ancestors,
                       bool root)
    {
        std::vector<Record> records = readRecords(medium_, lsn, bytes, skip_);
        if (root && !records.empty() && records.front().entries.sharingProtocol) {
            // SP in the root's "." record: every System Use area starts after skip bytes.
            skip_ = records.front().entries.skip;
            // The first pass looked for entries without the skip, so what it found may be wrong
            // and the records are parsed again.
            if (skip_ != 0)
                records = readRecords(medium_, lsn, bytes, skip_);
        }
        ancestors.push_back(lsn);
        bool relocations = false;
        bool multiExtentOpen = false;
        for (const Record& record : records) {
            if (isSelfOrParent(record))
                continue;
            if (record.entries.relocated) {
                // Noted on the node that holds the relocated directories, so that read() can
                // recognise their folder once it has no children left.
                relocations = true;
                continue;  // shown where the CL entry of its old parent points
            }
            DiscNode::Kind kind = kindOf(record);
            std::string name = record.entries.hasName ? record.entries.name : record.isoName;
            // A file of several extents has one record for each, in a row and with the same ISO
            // name. Later records extend the node made for the first: 4294965248 and 1000000 bytes
            // become one file of 4295965248 bytes with two extents.
            if (kind == DiscNode::Kind::File && !node.children.empty() && node.children.back().isoName == record.isoName &&
                node.children.back().kind == kind && multiExtentOpen) {
                node.children.back().extents.push_back({record.lsn, record.bytes});
                node.children.back().size += record.bytes;
                multiExtentOpen = (record.flags & flagMultiExtent) != 0;
                continue;
            }
            // Set anew for each node, so a record is joined to the one before it only if that one
            // announced more extents.
            multiExtentOpen = kind == DiscNode::Kind::File && (record.flags & flagMultiExtent) != 0;
            DiscNode child;
            child.isoName = record.isoName;
            child.name = name;
            child.kind = kind;
            child.target = joinedTarget(record.entries.linkParts);
            // The extent in a CL record is not that of the directory, so the block from the CL
            // entry is used in its place.
            uint32_t childLsn = record.entries.childLink.value_or(record.lsn);
            uint32_t childBytes = record.bytes;
            if (record.entries.childLink) {
                // The relocated directory's own "." record tells its size.
                std::vector<Record> self = readRecords(medium_, childLsn, Medium::blockSize, skip_);
                // The "." record comes first, so reading one block is enough to find it. If no
                // record can be parsed, the size is taken as one block.
                childBytes = self.empty() ? Medium::blockSize : self.front().bytes;
            }
            child.size = kind == DiscNode::Kind::Directory ? childBytes : record.bytes;
            child.extents.push_back({childLsn, child.size > UINT32_MAX ? UINT32_MAX : uint32_t(child.size)});
            // A directory that leads back to one of its ancestors still gets a node but is not
            // entered, or the recursion would not end.
            if (kind == DiscNode::Kind::Directory &&
                std::find(ancestors.begin(), ancestors.end(), childLsn) == ancestors.end())
                readDirectory(child, childLsn, childBytes, ancestors, false);
            node.children.push_back(std::move(child));
        }
        ancestors.pop_back();
        if (relocations)
            node.relocationFolder = true;
    }

private:
    const Medium& medium_;
    uint8_t skip_ = 0;
    bool multiExtentOpen = false;
};

}  // namespace

DiscNode RockRidgeTree::read(const Medium& medium, uint32_t rootLsn, uint32_t rootBytes)
{
    DiscNode root;
    root.kind = DiscNode::Kind::Directory;
    root.size = rootBytes;
    root.extents.push_back({rootLsn, rootBytes});
    std::vector<uint32_t> ancestors;
    // The root has no parent to describe it here, so its block and size come from the caller.
    Reader(medium).readDirectory(root, rootLsn, rootBytes, ancestors, true);
    // mkisofs's folder of relocated directories holds nothing of the source
    // once they are shown at their place.
    root.children.erase(std::remove_if(root.children.begin(), root.children.end(),
                                       [](const DiscNode& child) {
                                           return child.relocationFolder && child.children.empty();
                                       }),
                        root.children.end());
    // A stack of pointers reaches every level without recursion. Sorting moves nodes, so a node's
    // children are sorted before pointers to them are taken; later steps only reorder what lies
    // below them.
    std::vector<DiscNode*> pending{&root};
    while (!pending.empty()) {
        DiscNode* node = pending.back();
        pending.pop_back();
        std::sort(node->children.begin(), node->children.end(),
                  [](const DiscNode& a, const DiscNode& b) { return a.name < b.name; });
        for (DiscNode& child : node->children)
            pending.push_back(&child);
    }
    return root;
}
