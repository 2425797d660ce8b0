#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "burn/MediumInfo.h"
#include "lang/String.h"

class Cdrecord;
class Server;

// What one output line of a writing tool asks for: hints to the client, new values
// for the writer's entry in the writer table, log lines. The rules that read the
// lines produce it without touching the connection, so that they can be checked on
// their own; apply() carries it out for a connection.
struct ProgressUpdate {
    std::vector<String> hints;  // "HINT" texts, in order
    std::optional<int> percent;
    std::optional<int> fifo;
    std::optional<int> state;
    std::vector<std::pair<int, String>> logs;  // level, text

    void hint(const String& text) { hints.push_back(text); }
    void log(int level, const String& text) { logs.emplace_back(level, text); }
    bool empty() const { return hints.empty() && !percent && !fifo && !state && logs.empty(); }

    // Sends the hints, writes the connection's writer entry and logs. Throws what
    // the replies throw ("timeout" when the client takes nothing).
    void apply(Server& server) const;
};

// The hint "percentDone <p>" with p in the "%f" form (12.34 as 12.340000).
String percentDoneHint(double percent);

// The rules for the lines of cdrecord writing a disc (also a copy of a master).
class CdrecordProgress {
public:
    CdrecordProgress() = delete;

    // After the parser examined the line: the capacity hint for a capacity line, the
    // track progress with percent and fifo for a progress line, the fixating state
    // for "Fixating...".
    static ProgressUpdate examine(const Cdrecord& parser, const MediumInfo& info, const char* line);

    // "capacity <total> <current> <free>" in KB; the free space keeps the reserve the
    // next session needs: 11250 blocks on a blank disc, else 6750.
    static String capacityHint(const MediumInfo& info);
    // done * 100 / total, 100 when nothing was announced.
    static int percent(int doneMBytes, int totalMBytes);
};

// The rules for mkisofs's messages while it builds an image or measures it.
class MkisofsProgress {
public:
    MkisofsProgress() = delete;

    // Sets imageExtents from the size measurement and imageKBytes from the final
    // count; hints "KByte <n>" and the percentages.
    static ProgressUpdate examine(MediumInfo& info, const char* line);
};
