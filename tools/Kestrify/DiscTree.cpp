#include "DiscTree.h"

#include "Fatal.h"
#include "Medium.h"
#include "RockRidgeTree.h"
#include "Sessions.h"
#include "VolumeView.h"

#include <cdio/bytesex.h>
#include <cdio/iso9660.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace {

struct IsoClose {
    void operator()(iso9660_t* iso) const { iso9660_close(iso); }
};
using Iso = std::unique_ptr<iso9660_t, IsoClose>;

struct ListFree {
    void operator()(CdioList_t* list) const { iso9660_filelist_free(list); }
};
using FileList = std::unique_ptr<CdioList_t, ListFree>;

Iso openVolume(const VolumeView& view, iso_extension_mask_t mask, const Medium& medium)
{
    Iso iso(iso9660_open_ext(view.path().c_str(), mask));
    if (!iso)
        throw Fatal(format("cannot read the ISO 9660 file system on %s", medium.path().c_str()));
    return iso;
}

FileList readDirectory(iso9660_t* iso, const std::string& path, const Medium& medium)
{
    FileList list(iso9660_ifs_readdir(iso, path.c_str()));
    if (!list)
        throw Fatal(format("cannot read the directory %s on %s", path.c_str(),
                           medium.path().c_str()));
    return list;
}

bool hasRockRidge(CdioList_t* list)
{
    CdioListNode_t* node;
    _CDIO_LIST_FOREACH (node, list) {
        auto* stat = static_cast<iso9660_stat_t*>(_cdio_list_node_data(node));
        if (stat->rr.b3_rock == yep)
            return true;
    }
    return false;
}

DiscNode::Kind kindOf(const iso9660_stat_t& stat)
{
    if (stat.type == iso9660_stat_t::_STAT_DIR)
        return DiscNode::Kind::Directory;
    if (stat.rr.b3_rock != yep)
        return DiscNode::Kind::File;
    if (S_ISLNK(stat.rr.st_mode) || stat.rr.psz_symlink != nullptr)
        return DiscNode::Kind::Link;
    if (S_ISREG(stat.rr.st_mode))
        return DiscNode::Kind::File;
    return DiscNode::Kind::Other;
}

// The entries of one directory; a file recorded in several extents comes
// as consecutive records of the same name and becomes one node.
std::vector<DiscNode> entriesOf(CdioList_t* list, NameStyle style)
{
    std::vector<DiscNode> entries;
    CdioListNode_t* node;
    _CDIO_LIST_FOREACH (node, list) {
        auto* stat = static_cast<iso9660_stat_t*>(_cdio_list_node_data(node));
        std::string isoName = stat->filename;
        if (isoName == "." || isoName == "..")
            continue;
        DiscNode::Kind kind = kindOf(*stat);
        if (kind == DiscNode::Kind::File && !entries.empty() && entries.back().isoName == isoName &&
            entries.back().kind == kind) {
            entries.back().extents.push_back({static_cast<uint32_t>(stat->lsn), stat->size});
            entries.back().size += stat->size;
            continue;
        }
        DiscNode entry;
        entry.isoName = isoName;
        entry.name = displayName(isoName, style);
        entry.kind = kind;
        entry.size = stat->size;
        entry.extents.push_back({static_cast<uint32_t>(stat->lsn), stat->size});
        if (kind == DiscNode::Kind::Link && stat->rr.psz_symlink != nullptr)
            entry.target = stat->rr.psz_symlink;
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const DiscNode& a, const DiscNode& b) { return a.name < b.name; });
    return entries;
}

}  // namespace

std::string displayName(const std::string& isoName, NameStyle style)
{
    if (style == NameStyle::RockRidge)
        return isoName;
    std::string name = isoName;
    size_t semicolon = name.rfind(';');
    if (semicolon != std::string::npos &&
        name.find_first_not_of("0123456789", semicolon + 1) == std::string::npos)
        name.erase(semicolon);
    if (style == NameStyle::Iso)
        while (name.size() > 1 && name.back() == '.')
            name.pop_back();
    return name;
}

DiscTree DiscTree::read(const Medium& medium, uint32_t sessionStart)
{
    std::optional<iso9660_pvd_t> pvd = Sessions::primaryDescriptor(medium, sessionStart);
    if (!pvd)
        throw Fatal(format("no ISO 9660 file system on %s", medium.path().c_str()));
    uint32_t sessionEnd = sessionStart + uint32_t(iso9660_get_pvd_space_size(&*pvd));
    VolumeView view(medium, sessionStart, sessionEnd);

    DiscTree tree;
    tree.root_.kind = DiscNode::Kind::Directory;
    // Rock Ridge lives in the ISO tree, and libiso9660 reads the Joliet tree
    // instead whenever Joliet is allowed: Joliet is allowed only when the ISO
    // tree has no Rock Ridge names.
    iso_extension_mask_t mask = ISO_EXTENSION_ROCK_RIDGE;
    {
        Iso iso = openVolume(view, mask, medium);
        FileList root = readDirectory(iso.get(), "/", medium);
        if (hasRockRidge(root.get())) {
            // libiso9660 stops at a name or attributes that continue in a
            // continuation area, and at relocated directories.
            tree.style_ = NameStyle::RockRidge;
            tree.root_ = RockRidgeTree::read(medium, iso9660_get_root_lsn(&*pvd),
                                             uint32_t(from_733(pvd->root_directory_record.size)));
            return tree;
        } else {
            Iso joliet(iso9660_open_ext(view.path().c_str(), ISO_EXTENSION_ALL));
            if (joliet && iso9660_ifs_get_joliet_level(joliet.get()) > 0) {
                tree.style_ = NameStyle::Joliet;
                mask = ISO_EXTENSION_ALL;
            } else {
                tree.style_ = NameStyle::Iso;
                mask = ISO_EXTENSION_NONE;
            }
        }
    }

    // One level at a time, with a fresh open per level: libiso9660 reads
    // through a large stdio buffer, which could still hold what the view had
    // before the level's directories were copied into it.
    struct Pending {
        DiscNode* node;
        std::string path;
        std::vector<uint32_t> ancestors;  // a damaged disc may lead back to one of them
    };
    std::vector<Pending> level{{&tree.root_, "/", {}}};
    while (!level.empty()) {
        Iso iso = openVolume(view, mask, medium);
        std::vector<Pending> next;
        for (const Pending& dir : level) {
            FileList list = readDirectory(iso.get(), dir.path, medium);
            dir.node->children = entriesOf(list.get(), tree.style_);
            for (DiscNode& child : dir.node->children) {
                uint32_t lsn = child.extents.front().lsn;
                if (child.kind != DiscNode::Kind::Directory ||
                    std::find(dir.ancestors.begin(), dir.ancestors.end(), lsn) != dir.ancestors.end())
                    continue;
                std::string path = dir.path + child.isoName + "/";
                view.provide(lsn, child.size, path);
                std::vector<uint32_t> ancestors = dir.ancestors;
                ancestors.push_back(lsn);
                next.push_back({&child, path, std::move(ancestors)});
            }
        }
        level = std::move(next);
    }
    return tree;
}

bool carriedOver(const DiscNode& node, uint32_t sessionStart)
{
    // mkisofs -M puts what earlier sessions hold into the new directory
    // tree too; such entries are not expected in this session's source.
    if (sessionStart == 0)
        return false;
    if (node.kind == DiscNode::Kind::Directory) {
        for (const DiscNode& child : node.children)
            if (!carriedOver(child, sessionStart))
                return false;
        return true;
    }
    if (node.size == 0)
        return true;  // nothing tells which session an empty entry came with
    for (const DiscNode::Extent& extent : node.extents)
        if (extent.lsn >= sessionStart)
            return false;
    return true;
}
