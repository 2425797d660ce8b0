#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "lang/String.h"

// Sees the bytes of one uploaded file while they are stored, so that a layer above
// the spool can look at them without reading the file again (the history hashes
// them). One tap per open upload file, used on its connection's thread only.
class UploadTap {
public:
    virtual ~UploadTap() = default;
    // Bytes the store has just written, in file order.
    virtual void piece(const void* data, size_t length) = 0;
    // The file is closed, its mode and times set; path names it.
    virtual void finished(const String& path) = 0;
};

// Makes a tap for a file about to be uploaded to path; fd is the open upload file,
// readable and writable, which the tap may duplicate to read it back. May return null.
using UploadTapFactory = std::function<std::unique_ptr<UploadTap>(const String& path, int fd)>;
