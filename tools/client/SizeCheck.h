// Whether what a burn sends can fit on the chosen disc, told before anything is
// uploaded; and the server's per-session limit beside its refusal.
#pragma once

#include <string>

struct FolderPlan;

namespace SizeCheck {

// The blocks of 2048 bytes the folder's files and directories take at least on
// the disc, in bytes.
long long discBytes(const FolderPlan& folder);

// "1.2 GB does not fit on a CD-R (703 MB); use -m DVD+R" when bytes exceed a
// standard disc of the medium ("CD-R", "CD-RW", "DVD+R", "DVD+RW"; 80 minutes
// for a CD, a single layer for a DVD), for a DVD or audio without the advice.
// Empty when it fits. audio: bytes of audio tracks, in 2352-byte sectors.
std::string refusal(const std::string& medium, long long bytes, bool audio);

// A refusal of the server's per-session limit ("session to big") with the limit
// as the status page shows it ("100 MB per project"); other texts unchanged.
std::string withSessionLimit(const std::string& text, const std::string& perProject);

// Bytes as the messages show them: "703 MB", "1.2 GB".
std::string sizeText(long long bytes);

}  // namespace SizeCheck
