#pragma once

#include <string>
#include <vector>

#include "history/Manifest.h"

class UploadDigests;

// The manifest of an image made from folders merged into the disc's root, as mkisofs
// merges them with -follow-links: links are followed (a dangling one and anything
// that is neither file nor folder is not written), a name the first folder holds wins.
// Digests the uploads recorded are taken as they are; other files are read.
class ManifestBuilder {
public:
    explicit ManifestBuilder(const UploadDigests& digests) : digests_(digests) {}

    // Throws "manifest: cannot read <path>: <errno text>" for a file or folder that
    // cannot be read (mkisofs could not write it either).
    Manifest build(const std::vector<std::string>& roots);

    int filesFromUpload() const { return fromUpload_; }
    int filesRead() const { return read_; }

private:
    const UploadDigests& digests_;
    int fromUpload_ = 0;
    int read_ = 0;
};
