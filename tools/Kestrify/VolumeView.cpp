/*
 * Builds what libiso9660 opens to read one session's volume. The constructor chooses between the
 * medium's own path and a memory file, which it fills with the descriptors and their root
 * directories. Other directories must be passed to provide() before they are read through the
 * memory file, since blocks not yet copied read as zeros. The filling is done by copy(), which
 * throws Fatal when it cannot copy everything.
 */
#include "VolumeView.h"

#include "Fatal.h"
#include "Medium.h"

#include <cdio/bytesex.h>
#include <cdio/iso9660.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Volume descriptor sets are short; this bounds a damaged one.
constexpr uint32_t maxDescriptors = 64;

}  // namespace

VolumeView::VolumeView(const Medium& medium, uint32_t sessionStart, uint32_t sessionEnd)
    : medium_(medium), start_(sessionStart), end_(sessionEnd)
{
    // view_ stays invalid here, which provide() takes as the sign that nothing needs copying.
    if (start_ == 0) {
        path_ = medium.path();
        return;
    }
    view_ = UniqueFd(::memfd_create("volume-view", MFD_CLOEXEC));
    if (!view_.valid())
        throw Fatal(format("memfd_create failed: %s", std::strerror(errno)));
    // This sets the length without storing data: a session end at block 2000000 gives a file of
    // about 4 GB that occupies little more than what is copied into it.
    if (::ftruncate(view_.get(), static_cast<off_t>(uint64_t(end_) * Medium::blockSize)) != 0)
        throw Fatal(format("ftruncate failed: %s", std::strerror(errno)));
    // The path names a descriptor of this process, so it works only inside the process and while
    // view_ is open.
    path_ = format("/proc/self/fd/%d", view_.get());

    for (uint32_t i = 0; i < maxDescriptors; ++i) {
        // With start_ 10000, block 10016 goes to 16, 10017 to 17 and so on.
        uint32_t block = start_ + ISO_PVD_SECTOR + i;
        if (block >= end_)
            break;
        // Copied before its type is examined, so that the terminator that ends the loop is in the
        // view too.
        copy(block, ISO_PVD_SECTOR + i, 1);
        // The primary and the supplementary (Joliet) descriptors have their
        // root directory record at the same place.
        iso9660_pvd_t descriptor;
        int error = 0;
        if (medium_.read(uint64_t(block) * Medium::blockSize, &descriptor, sizeof descriptor,
                         &error) != sizeof descriptor)
            throw Fatal(format("cannot read the volume descriptors of %s: %s",
                               medium_.path().c_str(), std::strerror(error ? error : EIO)));
        if (descriptor.type == ISO_VD_END)
            break;
        if (descriptor.type == ISO_VD_PRIMARY || descriptor.type == ISO_VD_SUPPLEMENTARY)
            provide(static_cast<uint32_t>(from_733(descriptor.root_directory_record.extent)),
                    from_733(descriptor.root_directory_record.size), "/");
    }
}

void VolumeView::provide(uint32_t lsn, uint64_t bytes, const std::string& name)
{
    if (!view_.valid())
        return;
    // Rounded up to whole blocks: 2049 bytes take 2 blocks, 0 bytes none.
    uint64_t blocks = (bytes + Medium::blockSize - 1) / Medium::blockSize;
    // Added in 64 bits, so that a large lsn cannot wrap around and pass the test.
    if (uint64_t(lsn) + blocks > end_)
        throw Fatal(format("the directory %s lies beyond the end of the volume on %s",
                           name.c_str(), medium_.path().c_str()));
    copy(lsn, lsn, static_cast<uint32_t>(blocks));
}

void VolumeView::copy(uint32_t from, uint32_t to, uint32_t blocks)
{
    std::vector<char> buffer(size_t(blocks) * Medium::blockSize);
    int error = 0;
    size_t n = medium_.read(uint64_t(from) * Medium::blockSize, buffer.data(), buffer.size(),
                            &error);
    // The block named is the first one not read completely: from 500 with n = 5000 gives 502.
    if (n != buffer.size())
        throw Fatal(format("cannot read block %u of %s: %s", from + uint32_t(n / Medium::blockSize),
                           medium_.path().c_str(),
                           error ? std::strerror(error) : "end of the medium"));
    size_t done = 0;
    // pwrite may take fewer bytes than offered, so the rest is offered again at the matching
    // offset.
    while (done < buffer.size()) {
        ssize_t w = ::pwrite(view_.get(), buffer.data() + done, buffer.size() - done,
                             static_cast<off_t>(uint64_t(to) * Medium::blockSize + done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            throw Fatal(format("cannot write the volume view: %s", std::strerror(errno)));
        done += static_cast<size_t>(w);
    }
}
