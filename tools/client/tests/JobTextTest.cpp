// The client's own words for a job: the summary per medium, and advice for the
// tools' raw errors.
#include <gtest/gtest.h>

#include "JobText.h"

namespace {

using JobText::Job;

// Fills the options without the parser, so none of its checks apply and each field not set here
// keeps its default.
Options options(const std::string& command, const std::string& medium)
{
    Options o;
    o.command = command;
    o.medium = medium;
    return o;
}

// The sentence depends on the job, the medium and the flags together, so the rows vary them one or
// two at a time.
TEST(JobText, SummarySaysWhatHappenedToWhichDisc)
{
    Options multi = options("data", "CD-R");
    multi.multi = true;
    Options copies = options("audio", "CD-R");
    copies.copies = 2;
    copies.verify = true;
    Options simulated = options("data", "DVD+RW");
    simulated.simulate = true;
    Options blankCd = options("blank", "CD-R");
    blankCd.args = {"all"};
    Options blankSimulated = options("blank", "CD-R");
    blankSimulated.simulate = true;
    // A plain CD or DVD+R burn is called closed, while a DVD+RW burn says nothing of it. Two
    // copies make the noun plural, and a simulated run must never claim that something was written
    // or erased. Blanking with the medium CD-R speaks of a CD-RW, and the mode in brackets appears
    // only when one was given.
    const struct {
        Job job;
        Options o;
        const char* text;
    } cases[] = {
        {Job::Burn, options("data", "CD-R"), "Burn finished: the files are on the CD, closed."},
        {Job::Burn, multi, "Burn finished: the files are on the CD, left open for another session."},
        {Job::Burn, options("data", "DVD+RW"), "Burn finished: the files are on the DVD+RW."},
        {Job::Burn, options("iso", "DVD+R"), "Burn finished: the image is on the DVD+R, closed."},
        {Job::Burn, copies, "Burn finished: the audio tracks are on 2 CDs, closed and verified."},
        {Job::Burn, simulated, "Burn simulated: nothing was written to the disc (the laser was off)."},
        {Job::Blank, blankCd, "Blank finished: the CD-RW is empty (all)."},
        {Job::Blank, options("blank", "DVD+RW"), "Blank finished: the DVD+RW is empty."},
        {Job::Blank, blankSimulated, "Blanking simulated: nothing was erased (the laser was off)."},
        {Job::Copy, options("copy", "CD-R"), "Copy finished: the master CD is copied to the CD."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JobText::summary(c.job, c.o), c.text) << c.text;
}

// The same raw error can need different advice: "invalid command operation code" points to an
// unsuitable disc in a burn, but to a disc that is not rewritable when blanking.
TEST(JobText, AdviceForTheCommonToolErrors)
{
    // With this flag set, a failure of mkisofs gets the advice on DVD video instead of the general
    // one.
    Options video = options("data", "DVD+R");
    video.dvdVideo = true;
    const struct {
        Job job;
        Options o;
        const char* failure;
        const char* starts;  // "" : no advice
    } cases[] = {
        {Job::Burn, options("data", "CD-R"), "can't read first writable address", "The disc in the writer is closed"},
        {Job::Burn, options("data", "CD-R"), "Cannot get next writable address.", "The disc in the writer is closed"},
        {Job::Burn, options("data", "CD-R"), "invalid command operation code",
         "The disc in the writer does not suit this job, which asks for a CD-R or CD-RW"},
        {Job::Burn, options("data", "DVD+RW"), ":-( cannot write medium - incompatible format",
         "The disc in the writer does not suit this job, which asks for a DVD+RW"},
        {Job::Blank, options("blank", "CD-R"), "Cannot blank disk, aborting.", "Only a rewritable disc"},
        {Job::Blank, options("blank", "CD-R"), "invalid command operation code", "Only a rewritable disc"},
        {Job::Burn, video, ":-( mkisofs has failed: 255", "The image maker refused the folder: --dvd-video needs"},
        {Job::Burn, options("data", "DVD+R"), ":-( mkisofs has failed: 255", "The image maker refused the files"},
        {Job::Burn, options("data", "DVD+RW"), ":-( /dev/scd0 doesn't look like isofs...", "The DVD+RW holds no file"},
        {Job::Burn, options("data", "CD-R"), "unknown cdrecord error", ""},
    };
    for (const auto& c : cases) {
        std::string advice = JobText::advice(c.job, c.o, c.failure);
        // Only the beginning is compared, so the rest of the advice may be reworded freely. substr
        // stops at the end of a shorter text, so this is a plain mismatch and no exception.
        EXPECT_EQ(advice.substr(0, std::string(c.starts).size()), c.starts) << c.failure << ": " << advice;
        // Needed for the rows that expect no advice: an empty beginning matches whatever comes
        // back, so the check above could not fail for them.
        EXPECT_EQ(advice.empty(), std::string(c.starts).empty()) << c.failure;
    }
}

// The server's message speaks of a CD-R(W) whatever the job asks for. That part is replaced for a
// DVD, kept for a CD, and a message without it comes through unchanged.
TEST(JobText, ReservationMessageNamesTheDvd)
{
    EXPECT_EQ(JobText::reservationMessage("Please insert a CD-R(W) and wait until it is ejected!", "DVD+RW"),
              "Please insert a DVD+RW and wait until it is ejected!");
    EXPECT_EQ(JobText::reservationMessage("Please insert a CD-R(W)!", "CD-R"), "Please insert a CD-R(W)!");
    EXPECT_EQ(JobText::reservationMessage("The writer was reserved for 10 minutes.", "DVD+R"),
              "The writer was reserved for 10 minutes.");
}

}  // namespace
