/*
 * Computes SHA-256 digests through OpenSSL's EVP interface and returns them as hex text. ofText
 * and ofFile feed a local object through update and end with finishHex.
 */
#include "io/Sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>

#include <vector>

#include "io/Sys.h"
#include "lang/Exception.h"

struct Sha256::Context {
    EVP_MD_CTX* ctx = nullptr;
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>())
{
    context_->ctx = EVP_MD_CTX_new();
    // If this throws, the member context_ is still destroyed and frees ctx; freeing a null one is
    // harmless.
    if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1)
        throw Exception("SHA-256 not available");
}

// Defaulted here because unique_ptr needs the complete Context to delete it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, size_t length)
{
    if (length > 0)
        EVP_DigestUpdate(context_->ctx, data, length);
}

std::string Sha256::finishHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->ctx, digest, &length);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0xA7 gives 10 and 7, so "a7".
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

std::string Sha256::ofText(const std::string& text)
{
    Sha256 sha;
    sha.update(text.data(), text.size());
    return sha.finishHex();
}

std::string Sha256::ofFile(const char* path, long long* size)
{
    Fd fd = Sys::tryOpen(path, O_RDONLY, 0);
    if (!fd)
        return {};
    std::vector<char> buffer(1 << 20);
    Sha256 sha;
    long long total = 0;
    for (;;) {
        ssize_t n = Sys::tryRead(fd.get(), buffer.data(), buffer.size());
        // A read error discards the partial digest and leaves *size untouched. An empty file still
        // yields 64 digits, so empty text means failure.
        if (n < 0)
            return {};
        if (n == 0)
            break;
        sha.update(buffer.data(), static_cast<size_t>(n));
        total += n;
    }
    if (size != nullptr)
        *size = total;
    return sha.finishHex();
}
