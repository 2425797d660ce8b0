/*
 * Turns a job's options and the raw texts of the server into sentences for the user, keeping no
 * state between calls. The wording depends on one prefix test that tells DVD media from CD media,
 * so the disc is named the same way in summaries, advice and prompts. Failures and reservation
 * texts are recognised by searching for fixed fragments; a text that holds none of them gives
 * empty advice or comes back unchanged.
 */
#include "JobText.h"

#include <algorithm>
#include <cctype>

namespace JobText {

namespace {

// Searching backwards from position 0 can match only at the start, so DVD+R and DVD+RW pass and
// every other name counts as a CD.
bool isDvd(const std::string& medium)
{
    return medium.rfind("DVD", 0) == 0;
}

std::string lower(std::string text)
{
    // The parameter is unsigned char because tolower is undefined for negative values, which plain
    // char can hold for bytes above 0x7F.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Both sides are lowered, so the fragments match whatever capitals the tool used.
bool mentions(const std::string& failure, const char* part)
{
    return lower(failure).find(lower(part)) != std::string::npos;
}

// One copy of a DVD+R gives "the DVD+R", two give "2 DVD+Rs".
std::string discs(const Options& o)
{
    const std::string disc = discName(o.medium);
    return o.copies > 1 ? std::to_string(o.copies) + " " + disc + "s" : "the " + disc;
}

std::string whatIsBurned(const Options& o)
{
    // Each phrase brings its own verb, since the image is singular and the tracks are plural.
    if (o.command == "audio")
        return "the audio tracks are";
    if (o.command == "iso")
        return "the image is";
    if (o.command == "reopen")
        return "the stored session is";
    return "the files are";
}

}  // namespace

std::string mediumWanted(const std::string& medium)
{
    return isDvd(medium) ? "a " + medium : "a CD-R or CD-RW";
}

std::string discName(const std::string& medium)
{
    return isDvd(medium) ? medium : "CD";
}

std::string summary(Job job, const Options& o)
{
    // Blank and Copy return from inside the switch; Burn leaves it and builds its sentence below.
    switch (job) {
    case Job::Blank:
        if (o.simulate)
            return "Blanking simulated: nothing was erased (the laser was off).";
        // The blanking mode is named for a CD-RW only; without an argument it is given as "fast".
        return isDvd(o.medium) ? "Blank finished: the " + o.medium + " is empty."
                               : "Blank finished: the CD-RW is empty (" + (o.args.empty() ? std::string("fast") : o.args[0]) +
                                     ").";
    case Job::Copy:
        if (o.simulate)
            return "Copy simulated: nothing was written (the laser was off).";
        return "Copy finished: the master CD is copied to " + discs(o) + (o.verify ? ", verified." : ".");
    case Job::Burn:
    default:
        break;
    }
    if (o.simulate)
        return "Burn simulated: nothing was written to the disc (the laser was off).";
    // For command "iso" on CD-R with two copies and verify, the parts add up to "Burn finished:
    // the image is on 2 CDs, closed and verified."
    std::string text = "Burn finished: " + whatIsBurned(o) + " on " + discs(o);
    // A DVD+RW is neither closed nor left open: it can always be written again.
    if (o.medium != "DVD+RW")
        text += o.multi ? ", left open for another session" : ", closed";
    if (o.verify)
        text += " and verified";
    return text + ".";
}

std::string advice(Job job, const Options& o, const std::string& failure)
{
    // The first matching test wins, so the narrower causes must stay ahead of the broader ones.
    const std::string wanted = mediumWanted(o.medium);
    if (mentions(failure, "first writable address") || mentions(failure, "next writable address"))
        return "The disc in the writer is closed: nothing more can be written to it. Insert a blank disc, or blank a "
               "rewritable one first (--blank-first).";
    if (mentions(failure, "doesn't look like isofs"))
        return "The DVD+RW holds no file system to add to (it is new or blanked): write it from its start with "
               "--blank-first.";
    // Two of these fragments are tested again below for any job. This test has to come first, or a
    // failed blanking would get the advice to insert another disc.
    if (job == Job::Blank && (mentions(failure, "cannot blank") || mentions(failure, "invalid command operation code") ||
                              mentions(failure, "incompatible format")))
        return "Only a rewritable disc (CD-RW or DVD+RW) can be blanked: a CD-R or DVD+R cannot, and --medium must say "
               "which kind it is.";
    if (mentions(failure, "invalid command operation code") || mentions(failure, "incompatible format") ||
        mentions(failure, "wrong disk") || mentions(failure, "not recognized as recordable"))
        return "The disc in the writer does not suit this job, which asks for " + wanted +
               ": insert one, or give --medium for the disc that is in the writer.";
    if (mentions(failure, "mkisofs has failed") || mentions(failure, "can't make CD-image") ||
        mentions(failure, "can't make CD image")) {
        if (o.dvdVideo)
            return "The image maker refused the folder: --dvd-video needs a VIDEO_TS folder at its top, with "
                   "VIDEO_TS.IFO and the VTS_ files of a DVD-Video.";
        return "The image maker refused the files: run again with -v to see what it said.";
    }
    if (mentions(failure, "may not fit") || mentions(failure, "blocks are free"))
        return "The data does not fit on the disc: leave out some files or use a larger medium.";
    return "";
}

std::string reservationMessage(const std::string& text, const std::string& medium)
{
    const std::string cd = "a CD-R(W)";
    std::size_t at = text.find(cd);
    if (!isDvd(medium) || at == std::string::npos)
        return text;
    // Only the first occurrence is replaced: "insert a CD-R(W) now" becomes "insert a DVD+RW now"
    // for that medium.
    return text.substr(0, at) + mediumWanted(medium) + text.substr(at + cd.size());
}

}  // namespace JobText
