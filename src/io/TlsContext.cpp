/*
 * Builds the OpenSSL server context from which connections make their SSL objects. The constructor
 * loads the certificate chain, then the key, then checks that they belong together, and throws at
 * the first step that fails.
 */
#include "io/TlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "lang/Exception.h"

String TlsContext::lastError()
{
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return String("unknown error");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return String(text);
}

TlsContext::TlsContext(const String& certificateFile, const String& keyFile)
{
    context_ = SSL_CTX_new(TLS_server_method());
    if (context_ == nullptr)
        throw Exception(emptyString.append("TLS: no context: ").append(lastError()));
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    // Partial writes let SSL_write return after part of the data; the moving buffer lets a
    // repeated write pass the same bytes at another address.
    SSL_CTX_set_mode(context_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(context_, certificateFile.c_str()) != 1) {
        String reason = lastError();
        // Freed by hand before each throw below, because the destructor does not run when the
        // constructor fails.
        SSL_CTX_free(context_);
        throw Exception(emptyString.append("TLS: cannot load the certificate ").append(certificateFile).append(": ")
                            .append(reason));
    }
    if (SSL_CTX_use_PrivateKey_file(context_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        String reason = lastError();
        SSL_CTX_free(context_);
        throw Exception(emptyString.append("TLS: cannot load the key ").append(keyFile).append(": ").append(reason));
    }
    if (SSL_CTX_check_private_key(context_) != 1) {
        ERR_clear_error();
        SSL_CTX_free(context_);
        throw Exception(emptyString.append("TLS: the key ").append(keyFile).append(" does not fit the certificate"));
    }
}

TlsContext::~TlsContext()
{
    SSL_CTX_free(context_);
}
