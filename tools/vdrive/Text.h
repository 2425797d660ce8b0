// Small text and output helpers shared by every personality of the virtual drive.
#pragma once

#include <string>
#include <vector>

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Unbuffered writes, so that stdout and stderr interleave as the real tools' do.
void writeAll(int fd, const std::string& text);
void out(const std::string& text);
void err(const std::string& text);

std::string lower(std::string text);
std::string upper(std::string text);
std::string trim(const std::string& text);
std::vector<std::string> split(const std::string& text, char separator);
bool startsWith(const std::string& text, const std::string& prefix);
bool endsWith(const std::string& text, const std::string& suffix);
std::string baseName(const std::string& path);

// Decimal or 0x-prefixed hexadecimal; false when the text is not a whole number.
bool parseLong(const std::string& text, long& value);
bool parseHex(const std::string& text, long& value);

// Minutes, seconds and frames of a logical block address, counted from the
// start of the disc (150 blocks before LBA 0); negative lead-in addresses
// wrap around as on real discs.
void lbaToMsf(long lba, int& minutes, int& seconds, int& frames);
// "MM:SS:FF" of a block count (no 150 offset), as cdrdao prints positions.
std::string blocksToMsf(long blocks);

std::string percentEncode(const std::string& text);
std::string percentDecode(const std::string& text);
