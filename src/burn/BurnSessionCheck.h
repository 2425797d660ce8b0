#pragma once

struct BurnJob;

// The checks of a burn request that need no writer: run before the request
// queues for one, so that nobody inserts a disc for a job that cannot run.
class BurnSessionCheck {
public:
    BurnSessionCheck() = delete;

    // For a data session, mkisofs measures the image ("-print-size", without the
    // earlier sessions of a disc nobody has inserted yet): its failure is thrown
    // with SessionCheck::ImageMessages' text (a Joliet clash, an invalid
    // VIDEO_TS), a size no disc of the chosen medium holds with
    // SessionCheck::tooBigText, unless overburn was asked for. Image and audio
    // tracks are measured by their files. Nothing is checked without a session
    // or tracks (the burn reports that itself). Throws "mkisofs timeout" when
    // mkisofs is silent for 120 seconds. A successful measurement is kept in
    // job.measuredImage.
    static void run(BurnJob& job);
};
