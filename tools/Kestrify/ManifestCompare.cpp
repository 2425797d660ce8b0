/*
 * Checks a disc against a list of file sizes and SHA-256 digests, and prints a volume's name and
 * creation time. The manifest's text becomes a map, which run() indexes by comparison key before
 * it walks the disc tree. The walk marks each entry it meets, so what is still unmarked afterwards
 * is missing. Sizes are compared first, and only a file of the right size is read and hashed.
 * Mismatches go to the shared Report, which can end the walk early by throwing GiveUp.
 */
#include "ManifestCompare.h"

#include "Fatal.h"
#include "Medium.h"
#include "Report.h"
#include "Sessions.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace {

constexpr size_t chunkSize = 1024 * 1024;

// A backslash before n or r gives a line feed or carriage return; before another character it
// gives that character. A lone backslash at the end is kept.
std::string unescape(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\' || i + 1 == name.size()) {
            out += name[i];
            continue;
        }
        char next = name[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

// Lets unique_ptr free the digest context on every way out, also when the report throws GiveUp.
struct DigestFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::string hex(const unsigned char* bytes, unsigned int length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 sequences stay as they
// are.
std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

int twoDigits(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

}  // namespace

ManifestFiles readManifest(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Fatal(format("cannot read the manifest %s: %s", path.c_str(), std::strerror(errno)));
    ManifestFiles files;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // The mark stands in front of the digest, so it has to go before the columns are measured.
        bool escaped = !line.empty() && line[0] == '\\';
        if (escaped)
            line.erase(0, 1);
        size_t first = line.find(' ');
        size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        // 64 hex digits put the first space at index 64. The path starts after the second space
        // and may contain spaces itself.
        if (first != 64 || second == std::string::npos)
            throw Fatal(format("manifest %s, line %d: not \"<sha256> <size> <path>\"", path.c_str(), number));
        ManifestFile file;
        file.sha256 = line.substr(0, 64);
        file.size = std::strtoull(line.c_str() + first + 1, nullptr, 10);
        std::string name = line.substr(second + 1);
        files[escaped ? unescape(name) : name] = file;
    }
    return files;
}

ManifestCompare::ManifestCompare(const Medium& disc, const DiscTree& tree, uint32_t sessionStart, Report& report)
    : disc_(disc), tree_(tree), sessionStart_(sessionStart), report_(report)
{
}

std::string ManifestCompare::key(const std::string& path) const
{
    // Plain ISO names are upper case whatever the burnt names were.
    return tree_.style() == NameStyle::Iso ? upper(path) : path;
}

void ManifestCompare::run(const ManifestFiles& manifest)
{
    // The entries point into the manifest's own map, so no names or digests are copied; it has to
    // stay unchanged during the run.
    std::map<std::string, Expected> expected;
    for (const auto& [path, file] : manifest)
        expected.emplace(key(path), Expected{&path, &file});
    // The seen flags are complete only after the whole tree was walked, so missing files are
    // looked for last.
    walk("", tree_.root(), expected);
    for (const auto& [k, entry] : expected)
        if (!entry.seen)
            report_.difference("/%s is missing on the disc", entry.name->c_str());
}

void ManifestCompare::walk(const std::string& shown, const DiscNode& node, std::map<std::string, Expected>& expected)
{
    for (const DiscNode& child : node.children) {
        // No slash is put before names in the root, so the path has the manifest's form
        // "dir/file".
        std::string path = shown.empty() ? child.name : shown + "/" + child.name;
        // The manifest lists files, so a directory is only descended into and an empty one makes
        // no difference.
        if (child.kind == DiscNode::Kind::Directory) {
            walk(path, child, expected);
            continue;
        }
        auto found = expected.find(key(path));
        if (found == expected.end()) {
            // An entry carried over from an earlier session may be absent from the manifest. If
            // the manifest does name it, it is compared like the others.
            if (!carriedOver(child, sessionStart_))
                report_.difference("/%s is on the disc but not in the manifest", path.c_str());
            continue;
        }
        // Set before the checks below, so that a wrong kind or content gives one difference and is
        // not reported as missing too.
        found->second.seen = true;
        if (child.kind != DiscNode::Kind::File) {
            report_.difference("/%s is a %s on the disc but a file in the manifest", path.c_str(),
                               child.kind == DiscNode::Kind::Link ? "symbolic link" : "special file");
            continue;
        }
        compareFile(path, *found->second.file, child);
    }
}

void ManifestCompare::compareFile(const std::string& path, const ManifestFile& expected, const DiscNode& node)
{
    if (node.size != expected.size) {
        report_.difference("/%s has %llu bytes on the disc but %llu in the manifest", path.c_str(),
                           static_cast<unsigned long long>(node.size),
                           static_cast<unsigned long long>(expected.size));
        return;
    }
    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw Fatal("SHA-256 is not available");
    std::vector<char> buffer(chunkSize);
    // All extents feed one digest in their order on the file, since the manifest has a single
    // digest for the whole. An empty file reads nothing and gets the digest of no input.
    for (const DiscNode::Extent& extent : node.extents) {
        uint64_t done = 0;
        while (done < extent.bytes) {
            // An extent of 2500000 bytes is read as 1048576, 1048576 and 402848.
            size_t len = static_cast<size_t>(std::min<uint64_t>(chunkSize, extent.bytes - done));
            // Widened before multiplying: block 3000000 lies at byte 6144000000, which does not
            // fit in 32 bits.
            uint64_t offset = uint64_t(extent.lsn) * Medium::blockSize + done;
            int error = 0;
            size_t got = disc_.read(offset, buffer.data(), len, &error);
            if (got != len) {
                // The block named is the one where reading stopped, not the start of the chunk. A
                // short read without an error code means the medium ended.
                report_.difference("cannot read /%s on the disc at block %llu: %s", path.c_str(),
                                   static_cast<unsigned long long>((offset + got) / Medium::blockSize),
                                   error ? std::strerror(error) : "end of the medium");
                return;
            }
            EVP_DigestUpdate(ctx.get(), buffer.data(), len);
            done += len;
            report_.checked(len);
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    // hex() writes lower case and the comparison is exact, so the manifest's digests have to be
    // lower case too.
    if (hex(digest, length) != expected.sha256)
        report_.difference("/%s differs from the manifest", path.c_str());
}

void printIdentity(const Medium& disc, uint32_t sessionStart, std::FILE* out)
{
    std::optional<iso9660_pvd_t> pvd = Sessions::primaryDescriptor(disc, sessionStart);
    if (!pvd)
        throw Fatal(format("no ISO 9660 volume on %s", disc.path().c_str()));
    // The field has a fixed width and need not end in a zero byte, so its size sets the length and
    // the padding is cut off afterwards.
    std::string volume(reinterpret_cast<const char*>(pvd->volume_id), sizeof pvd->volume_id);
    while (!volume.empty() && (volume.back() == ' ' || volume.back() == '\0'))
        volume.pop_back();
    std::fprintf(out, "volume: %s\n", volume.c_str());
    const iso9660_ltime_t& t = pvd->creation_date;
    const char* digits = t.lt_year;
    bool valid = true;
    // The 14 digits from year to second follow each other in the descriptor. If one of them is not
    // a digit, the "created" line is left out.
    for (size_t i = 0; i < 14; ++i)
        valid = valid && digits[i] >= '0' && digits[i] <= '9';
    if (valid) {
        struct tm tm {};
        // struct tm counts years from 1900 and months from 0: "2024" gives 20 * 100 + 24 - 1900 =
        // 124.
        tm.tm_year = twoDigits(t.lt_year) * 100 + twoDigits(t.lt_year + 2) - 1900;
        tm.tm_mon = twoDigits(t.lt_month) - 1;
        tm.tm_mday = twoDigits(t.lt_day);
        tm.tm_hour = twoDigits(t.lt_hour);
        tm.tm_min = twoDigits(t.lt_minute);
        tm.tm_sec = twoDigits(t.lt_second);
        // The recorded time is local to an offset in quarter hours east of Greenwich.
        long long seconds = static_cast<long long>(timegm(&tm)) - static_cast<int8_t>(t.lt_gmtoff) * 900LL;
        // With an offset of 4, a recorded 12:00 has lost 4 * 900 = 3600 seconds and is printed as
        // 11:00 UTC.
        std::fprintf(out, "created: %lld\n", seconds);
    }
    std::fflush(out);
}
