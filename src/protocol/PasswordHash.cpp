/*
 * Hashes passwords with the fixed salt, draws new ones from kernel random bytes, and overwrites
 * secrets. The first two use wipe on their own working buffers.
 */
#include "protocol/PasswordHash.h"

#include <crypt.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "io/Sys.h"
#include "lang/Exception.h"

String hashPassword(const char* clear)
{
    // crypt_r keeps its state per call: connection threads hash at the same time.
    auto data = std::make_unique<crypt_data>();
    const char* hash = crypt_r(clear, passwordSalt, data.get());
    std::size_t saltLength = sizeof passwordSalt - 1;
    // crypt may report failure by a string starting with "*" instead of a null pointer; a good
    // result has 2 + 11 = 13 characters.
    if (hash == nullptr || hash[0] == '*' || std::strlen(hash) != saltLength + 11) {
        wipe(reinterpret_cast<char*>(data.get()), sizeof(crypt_data));
        throw Exception("cannot hash the password");
    }
    // hash points into data, so the copy must be made before data is wiped.
    String result(hash + saltLength);
    wipe(reinterpret_cast<char*>(data.get()), sizeof(crypt_data));
    return result;
}

std::string randomPassword(int length)
{
    std::string password;
    password.reserve(length);  // no reallocation leaves a copy behind
    unsigned char bytes[64];
    while (static_cast<int>(password.size()) < length) {
        if (!Sys::tryGetRandom(bytes, sizeof bytes))
            throw Exception("no random data: %s", Sys::errorText(errno).c_str());
        for (std::size_t i = 0; i < sizeof bytes && static_cast<int>(password.size()) < length; ++i) {
            // 234 = 9 * 26: dropping the rest keeps every letter equally likely.
            if (bytes[i] < 234)
                password += static_cast<char>('A' + bytes[i] % 26);
        }
    }
    wipe(reinterpret_cast<char*>(bytes), sizeof bytes);
    return password;
}

void wipe(std::string& secret)
{
    // clear() alone would leave the characters in memory, and afterwards the size to overwrite
    // would be zero.
    wipe(secret.data(), secret.size());
    secret.clear();
}

void wipe(char* secret, std::size_t size)
{
    if (size > 0)
        explicit_bzero(secret, size);
}
