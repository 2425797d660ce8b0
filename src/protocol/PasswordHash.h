#pragma once

#include <cstddef>
#include <string>

#include "lang/String.h"

// Passwords of the writer protocol are kept only as the traditional DES crypt(3)
// hash with this fixed two-character salt, stored without the salt: 11 characters.
// Changing the salt invalidates every stored account.
constexpr char passwordSalt[] = "Zv";

// The stored form of a clear password. Only the first eight characters count.
// Throws Exception "cannot hash the password" when crypt(3) refuses.
String hashPassword(const char* clear);

// A new password of `length` random upper-case letters A to Z, from getrandom(2);
// the caller wipes it after use.
// Throws Exception "no random data: <errno text>" when the kernel gives none.
std::string randomPassword(int length);

// Overwrites a secret before its memory is given back.
void wipe(std::string& secret);
void wipe(char* secret, std::size_t size);
