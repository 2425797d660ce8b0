#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "activity/ActivityLog.h"
#include "burn/BurnOptions.h"
#include "burn/MediumInfo.h"
#include "lang/String.h"

class Session;

// Everything the engine needs for one burn, blank, copy or verification, and what
// it learns on the way (the devices it holds, the medium, the times). A front fills
// the request part, hands the job and an event sink to the engine, and reads the
// rest afterwards. The session is the front's; it outlives the job.
struct BurnJob {
    // --- the request ---
    // The engine changes one choice on the way: a disc that would be left open
    // without room for another session is written closed (closeCD).
    BurnOptions options;
    // The spool session to burn; null for blank and copy, and for a verification of a copy.
    Session* session = nullptr;
    // Who asked, for the logs, the queues and the device tables. The connection
    // number identifies the job in the wait queues.
    int connectionNumber = 0;
    String userName = "unknown";
    String clientTag = "unknown";
    String peerAddress = "unknown";
    time_t connectTime = 0;
    time_t sessionOpenTime = 0;
    long long bytesReceived = 0;
    // Numbers the job's sub-process logs; the engine counts on from here.
    int subProcessCount = 0;
    // The job goes on without its client (burning offline): nothing is watched for
    // cancellation. The engine sets it when the reservation goes offline.
    bool quiet = false;

    // --- what the engine fills in ---
    int writerNo = -1;
    int readerNo = -1;
    MediumInfo mediumInfo;
    time_t burnRequestTime = 0;
    time_t burnStartTime = 0;
    // The job's row in the job history; 0 when none is kept.
    long long historyId = 0;
    // Replaces the configured folder of default files for the image and its
    // verification (a burn that carries its manifest as SHA256SUMS).
    std::optional<String> defaultFilesDir;

    // The data image as mkisofs measured it before the queue: its arguments, its
    // working directory and the lines it printed. An image whose measurement would
    // run with the same arguments reuses it instead of running mkisofs again.
    struct MeasuredImage {
        std::vector<std::string> args;
        String directory;
        std::vector<String> lines;
    };
    std::optional<MeasuredImage> measuredImage;

    // What the activity logs record of the job and of its medium.
    ActivityConnection activityConnection() const;
    ActivityMedium activityMedium() const;
};
