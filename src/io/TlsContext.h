#pragma once

#include <memory>

#include "lang/String.h"

typedef struct ssl_ctx_st SSL_CTX;

// The server side of TLS: a certificate (chain) and its private key, loaded once.
// OpenSSL does the protocol; versions below TLS 1.2 are refused.
class TlsContext {
public:
    // Throws "TLS: cannot load the certificate <path>: <reason>", "TLS: cannot load
    // the key <path>: <reason>", "TLS: the key <path> does not fit the certificate".
    TlsContext(const String& certificateFile, const String& keyFile);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* get() const { return context_; }

    // OpenSSL's text for the newest error of this thread's queue (and clears it).
    static String lastError();

private:
    SSL_CTX* context_ = nullptr;
};
