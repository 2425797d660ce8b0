/*
 * Estimates the room a folder needs on disc and words the refusal when a job is too large for its
 * medium. An empty refusal means no objection.
 */
#include "SizeCheck.h"

#include <cstdio>

#include "FolderPlan.h"

namespace SizeCheck {

namespace {

constexpr long long cdBlocks = 359849;   // 80 minutes
constexpr long long dvdBlocks = 2295104;  // single layer

bool isCd(const std::string& medium)
{
    return medium.rfind("CD", 0) == 0;
}

}  // namespace

long long discBytes(const FolderPlan& folder)
{
    long long bytes = 0;
    // Files fill whole blocks of 2048 bytes: 1 byte takes 2048, 2049 take 4096, an empty file
    // none.
    for (const UploadItem& item : folder.items)
        bytes += item.kind == UploadItem::Kind::Directory ? 2048 : (item.size + 2047) / 2048 * 2048;
    return bytes;
}

std::string sizeText(long long bytes)
{
    const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    char text[64];
    // The switch comes at 1000, not 1024, so 1000 MB reads "1.0 GB".
    if (mb < 1000)
        std::snprintf(text, sizeof text, "%.0f MB", mb);
    else
        std::snprintf(text, sizeof text, "%.1f GB", mb / 1024.0);
    return text;
}

std::string refusal(const std::string& medium, long long bytes, bool audio)
{
    const bool cd = isCd(medium);
    if (audio && !cd)
        return std::string();
    // A CD block holds 2352 bytes of audio but 2048 of data; for data that makes "703 MB".
    const long long capacity = cd ? cdBlocks * (audio ? 2352 : 2048) : dvdBlocks * 2048;
    if (bytes <= capacity)
        return std::string();
    std::string text = sizeText(bytes) + " does not fit on a " + medium + " (" + sizeText(capacity) + ")";
    // The hint appears only when the data would fit there.
    if (cd && !audio && bytes <= dvdBlocks * 2048)
        text += "; use -m DVD+R";
    return text;
}

std::string withSessionLimit(const std::string& text, const std::string& perProject)
{
    if (text.find("session to big") == std::string::npos || perProject.empty())
        return text;
    return text + " (the server's limit: " + perProject + ")";
}

}  // namespace SizeCheck
