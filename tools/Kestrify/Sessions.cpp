#include "Sessions.h"

#include "Medium.h"

#include <cdio/cdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

bool looksLikePrimaryDescriptor(const unsigned char* block)
{
    return block[0] == ISO_VD_PRIMARY && std::memcmp(block + 1, ISO_STANDARD_ID, 5) == 0 &&
           block[6] == 1;
}

// The first block at or after from that begins a primary volume descriptor.
// Holes of a sparse medium file are skipped, so the gaps the drive leaves
// between sessions cost nothing.
std::optional<uint32_t> findDescriptor(const Medium& medium, uint32_t from)
{
    constexpr size_t chunk = 512 * Medium::blockSize;
    std::vector<unsigned char> buffer(chunk);
    uint64_t pos = uint64_t(from) * Medium::blockSize;
    while (pos < medium.size()) {
        off_t data = ::lseek(medium.fd(), static_cast<off_t>(pos), SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO)
                return std::nullopt;  // only a hole is left
        } else if (uint64_t(data) > pos) {
            pos = uint64_t(data) / Medium::blockSize * Medium::blockSize;
        }
        int error = 0;
        size_t n = medium.read(pos, buffer.data(), chunk, &error);
        for (size_t off = 0; off + Medium::blockSize <= n; off += Medium::blockSize)
            if (looksLikePrimaryDescriptor(buffer.data() + off))
                return static_cast<uint32_t>((pos + off) / Medium::blockSize);
        if (n < chunk)
            return std::nullopt;
        pos += chunk;
    }
    return std::nullopt;
}

std::optional<uint32_t> lastStartFromDrive(const Medium& medium)
{
    std::unique_ptr<CdIo_t, void (*)(CdIo_t*)> cd(cdio_open(medium.path().c_str(), DRIVER_DEVICE),
                                                   cdio_destroy);
    lsn_t lsn = 0;
    if (!cd || cdio_get_last_session(cd.get(), &lsn) != DRIVER_OP_SUCCESS || lsn < 0)
        return std::nullopt;
    return static_cast<uint32_t>(lsn);
}

// The root directory record of a primary volume descriptor.
bool sameRoot(const iso9660_pvd_t& a, const iso9660_pvd_t& b)
{
    return std::memcmp(&a.root_directory_record, &b.root_directory_record,
                       sizeof a.root_directory_record) == 0;
}

// An overwritable medium (DVD+RW) holds one volume whose later sessions were
// appended after the earlier ones (growisofs -M), with the newest session's
// descriptors copied to block 16. That session's own copy of them still
// lies 16 blocks after its start, which is a multiple of 16 below its root
// directory: the start is the highest such block whose descriptor has the
// same root. Returns start when no later session is found.
uint32_t appendedSessionStart(const Medium& medium, uint32_t start)
{
    std::optional<iso9660_pvd_t> pvd = Sessions::primaryDescriptor(medium, start);
    if (!pvd)
        return start;
    uint32_t root = iso9660_get_root_lsn(&*pvd);
    // The descriptors and path tables between a session's start and its root
    // take far fewer blocks than this.
    constexpr uint32_t maxDistance = 65536;
    for (uint32_t candidate = root / 16 * 16; candidate > start && root - candidate <= maxDistance;
         candidate -= 16) {
        std::optional<iso9660_pvd_t> own = Sessions::primaryDescriptor(medium, candidate);
        if (own && sameRoot(*own, *pvd))
            return candidate;
    }
    return start;
}

}  // namespace

std::optional<iso9660_pvd_t> Sessions::primaryDescriptor(const Medium& medium, uint32_t start)
{
    iso9660_pvd_t pvd;
    static_assert(sizeof pvd == Medium::blockSize);
    int error = 0;
    size_t n = medium.read((uint64_t(start) + ISO_PVD_SECTOR) * Medium::blockSize, &pvd,
                           sizeof pvd, &error);
    if (n != sizeof pvd || !looksLikePrimaryDescriptor(reinterpret_cast<unsigned char*>(&pvd)))
        return std::nullopt;
    return pvd;
}

uint32_t Sessions::lastStart(const Medium& medium)
{
    if (medium.isDrive()) {
        uint32_t start = lastStartFromDrive(medium).value_or(0);
        return start == 0 ? appendedSessionStart(medium, 0) : start;
    }
    std::optional<iso9660_pvd_t> pvd = primaryDescriptor(medium, 0);
    uint32_t start = 0;
    while (pvd) {
        // A session's volume size counts its own blocks; the next session
        // can only begin after them.
        uint64_t end = uint64_t(start) + uint32_t(iso9660_get_pvd_space_size(&*pvd));
        uint64_t from = std::max<uint64_t>(end, start + 1) + ISO_PVD_SECTOR;
        if (from > UINT32_MAX)
            break;
        std::optional<uint32_t> next = findDescriptor(medium, static_cast<uint32_t>(from));
        if (!next)
            break;
        start = *next - ISO_PVD_SECTOR;
        pvd = primaryDescriptor(medium, start);
    }
    return start == 0 ? appendedSessionStart(medium, 0) : start;
}
