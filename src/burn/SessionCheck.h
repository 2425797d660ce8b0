#pragma once

#include <optional>
#include <vector>

#include "lang/String.h"

// What can be told about a session from its files alone, before a writer is
// reserved: how its names are encoded, whether it fits on any disc of the
// chosen medium, and what mkisofs would refuse. Plain values in, texts out;
// the burn decides when to ask.
namespace SessionCheck {

// The names of a session's data directory, all levels.
struct NameSurvey {
    bool allUTF8 = true;         // every name is well-formed UTF-8
    bool overJolietLength = false;  // a name is longer than Joliet's 64 characters
};

// Walks directory (symbolic links are not followed: their own names count).
// A directory that cannot be read counts as empty.
NameSurvey surveyNames(const String& directory);

// The charset mkisofs is told the names are in: "utf-8" when every name is
// well-formed UTF-8, otherwise "iso8859-1" (every byte a character).
String inputCharset(const NameSurvey& names);

// The characters Joliet keeps of a name without -joliet-long, counted as
// UTF-16 units for UTF-8 names and as bytes otherwise.
constexpr int jolietLength = 64;

// The largest disc of a medium (BurnOptions' medium numbers): 99 minutes for a
// CD, a single-layer DVD otherwise. In bytes of 2048-byte blocks and in bytes of
// audio (2352-byte sectors).
long long largestDataBytes(int medium);
long long largestAudioBytes(int medium);

// "CD-R", "DVD+R", "DVD+RW".
String mediumName(int medium);

// Bytes as people read them: "703 MB", "1.2 GB" (binary units).
String sizeText(long long bytes);

// The refusal of a session of bytes that no disc of the medium holds:
// "1.2 GB does not fit on any CD-R (870 MB); use -m DVD+R", for a DVD or audio
// without the advice. Empty when it fits.
String tooBigText(long long bytes, int medium, bool audio);

// What mkisofs's messages say about an image it could not make.
class ImageMessages {
public:
    // One line of mkisofs's output (its standard error).
    void examine(const char* line);

    // The reason for the failure: the clashing Joliet names, or a name the Joliet
    // tree cannot hold (a character beyond U+FFFF), with the advice to leave
    // Joliet out; the DVD-Video structure mkisofs could not read, or the
    // last error line mkisofs printed; fallback when it printed none.
    String failureText(const String& fallback) const;

    // The size it measured with -print-size (2048-byte extents), when it said so.
    std::optional<long long> extents() const { return extents_; }

private:
    String jolietClash_;
    bool videoTS_ = false;
    String lastError_;
    std::optional<long long> extents_;
};

}  // namespace SessionCheck
