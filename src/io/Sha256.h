#pragma once

#include <cstddef>
#include <memory>
#include <string>

// An incremental SHA-256 (the C library of OpenSSL, which uses the processor's
// instructions where there are any). Throws "SHA-256 not available" when the
// library cannot give one.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(const void* data, size_t length);
    // 64 lower-case hex digits; the object is spent afterwards.
    std::string finishHex();

    static std::string ofText(const std::string& text);
    // The digest of a file's bytes, read in large pieces; nullopt-like empty text when
    // the file cannot be read, with errno set.
    static std::string ofFile(const char* path, long long* size = nullptr);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};
