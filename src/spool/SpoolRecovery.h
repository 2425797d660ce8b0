#pragma once

#include "lang/String.h"
#include "spool/Session.h"

// What start-up does to the spool before the store counts it, so that nothing an
// earlier run left half done (stopped, killed, crashed) is taken for stored: the
// temporary sessions of that run's connections go (their connection numbers start
// again at 1, and a new client must never find an old client's files), an upload
// that never completed goes, and every session's counters are measured against
// what its directory holds.
namespace SpoolRecovery {

// An upload is written to this file in the session directory and renamed to its
// place when complete; it is never burnt (only "track..." entries are).
constexpr const char* partialFileName = "Zorvel.partial";
// Marks a session directory as temporary: it belongs to one connection only.
constexpr const char* temporaryMarkName = "Zorvel.temporary";

// Removes the temporary sessions (names starting with ":", or marked) and the
// partial uploads, then repairs each session's info file where it counts less than
// the directory holds (atomically, as the session writes it). Logs each step at
// level 1. Never throws: a directory that cannot be read is left as it is.
void recover(const String& spoolDir);
// Marks the session directory as temporary. False when the mark cannot be made.
bool markTemporary(const String& directory);
// What a session directory holds: regular files below its data tracks, tracks
// numbered from 1 without a gap, and the kilobytes of all its files (each rounded up).
Session::Counters measure(const String& directory);

}  // namespace SpoolRecovery
