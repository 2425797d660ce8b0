/*
 * Carries out the client's commands: run looks up o.command in a table and calls one function,
 * which talks to the server through a ServerSession and tells the user what happened through
 * Reporter events. A burn first gathers and measures its local material, then connects, checks the
 * greeting, opens or reopens a session, uploads, sends the options and starts the job. Burns,
 * blanks, copies and disc checks all end in runJob, which watches the job until its final reply.
 * Failures leave as ClientError with an exit code. Options persist on the server, so whoever sends
 * them must first have opened a session or sent resetOptions.
 */
#include "Commands.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sys/stat.h>

#include "BurnProgress.h"
#include "BurnWatch.h"
#include "ExitCode.h"
#include "FolderPlan.h"
#include "JobText.h"
#include "JobCommands.h"
#include "Password.h"
#include "ServerLine.h"
#include "ServerSession.h"
#include "StatusPage.h"
#include "SizeCheck.h"
#include "Upload.h"

namespace Commands {

namespace {

// Marks a path that is on the server already: such files are linked instead of uploaded, and the
// prefix is cut off before the path is sent.
const std::string serverPrefix = "server:";

// An argument shorter than the prefix is handled too: compare() clamps the length, so "serv"
// simply compares unequal.
bool onServer(const std::string& arg)
{
    return arg.compare(0, serverPrefix.size(), serverPrefix) == 0;
}

// Trailing slashes go first, so "music/a/" gives "a" and not an empty name. The size check keeps a
// lone "/" in the string, for which the result is empty.
std::string baseName(const std::string& path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The text is built by the caller even when the condition holds, so it must not depend on the
// check having failed.
void refuseUnless(bool condition, const std::string& text)
{
    if (!condition)
        throw ClientError(exitRefused, text);
}

// The checks the greeting allows before anything is uploaded.
void checkCapabilities(const Options& o, const Greeting& g, Reporter& reporter)
{
    // A greeting without maxCopies counts as one copy, so asking for two is then refused.
    int maxCopies = g.number("maxCopies", 1);
    refuseUnless(o.copies <= maxCopies, "the server writes at most " + std::to_string(maxCopies) +
                                            (maxCopies == 1 ? " copy" : " copies") + " per job");
    refuseUnless(!o.verify || g.has("verify"), "the server does not offer verification");
    refuseUnless(!o.overburn || g.has("overburnSupport"), "the server does not allow overburning");
    // Zero stands for a greeting that names no top speed and switches the comparison off. Too high
    // a speed only warns, unlike the checks above, and sendBurnOptions still sends the wanted
    // value.
    int maxSpeed = g.number("maxSpeed", 0);
    if (o.speed > 0 && maxSpeed > 0 && o.speed > maxSpeed)
        reporter.report(Event("warning").set("text", "the server writes at most at speed " + std::to_string(maxSpeed)));
}

// The set commands for the options (after newSession or openSession, which reset them).
void sendBurnOptions(ServerSession& s, const Options& o, bool dataOptions)
{
    // An option that is off sends nothing at all, which is right only because the server's options
    // were reset before. The word serves both as the command and in the error text.
    auto set = [&](bool wanted, const char* word, std::vector<std::string> args = {}) {
        if (wanted)
            s.require(std::string("the server refused ") + word, word, args);
    };
    set(true, "setMedium", {o.medium});
    set(o.speed > 0, "setSpeed", {std::to_string(o.speed)});
    set(o.copies > 1, "setCopies", {std::to_string(o.copies)});
    set(!o.multi, "setCloseCD");
    set(o.verify, "setVerify");
    set(o.simulate, "setLaserOff");
    set(o.blankFirst, "setBlankTOC");
    set(o.requireEmpty, "setWarnIfNotEmpty");
    set(o.dao, "setDAO");
    set(o.overburn, "setOverburn");
    set(o.format, "setFormat");
    if (!dataOptions)
        return;
    set(o.joliet, "setJoliet");
    set(o.rockRidge, "setRockRidge");
    set(o.hfs, "setHFS");
    set(o.dvdVideo, "setDVDVideo");
    set(o.hideContents, "setHideContents");
    set(o.manifestOnDisc, "setManifestOnDisc");
    set(!o.bootImage.empty(), "setBootImage", {o.bootImage});
    // The flag decides, not the text, so an empty volume ID is sent as well once it counts as
    // given.
    if (o.volumeIdGiven) {
        // The server decodes the volume ID once more after the argument itself.
        std::string line = "setVolumeID " + s.client().encode(s.client().encode(o.volumeId));
        // The length is measured on the finished line, after both encodings, because each of them
        // can lengthen the text. An ID that looks short can therefore still be refused here,
        // before anything of it is sent.
        if (line.size() > ProtocolClient::maxLineLength)
            throw ClientError(exitUsage, "--volume-id is too long once encoded");
        s.client().sendLine(line);
        Reply reply = s.client().readReply();
        if (!reply.ok)
            throw ClientError(exitRefused, "the server refused setVolumeID: " + reply.text);
    }
}

// burnSession, blank or burnCopy and everything until the final reply. The events
// keep the server's texts; the summary and the advice say what they mean.
void runJob(ServerSession& s, const Options& o, const std::string& line, BurnProgress::Operation operation,
            const std::string& name, Reporter& reporter, BurnProgress::Job job = {})
{
    // These three come from the options for each job and overwrite what the caller put there; the
    // caller's part is the number of tracks and bytes, which blank, copy and check leave at their
    // defaults.
    job.medium = o.medium;
    job.copies = o.copies;
    job.simulate = o.simulate;
    BurnProgress progress(operation, o.verbose, job);
    s.client().sendLine(line);
    BurnOutcome outcome = watchBurn(s.client(), progress, reporter);
    // Tested before reply.ok, so that a cancelled job ends with exitCancelled and not as a failed
    // burn.
    if (outcome.cancelled) {
        s.close();
        throw ClientError(exitCancelled, "cancelled: " + outcome.reply.text);
    }
    // Burns, blanks and copies get the client's own words; other jobs (a check)
    // keep the server's text.
    const bool described = name == "Burn" || name == "Blank" || name == "Copy";
    // Any other name falls through to Burn, which does no harm: kind is used only where described
    // is true.
    const JobText::Job kind = name == "Blank" ? JobText::Job::Blank
                              : name == "Copy" ? JobText::Job::Copy
                                               : JobText::Job::Burn;
    if (!outcome.reply.ok) {
        s.close();
        throw ClientError(exitBurnFailed, name + " failed: " + outcome.reply.text,
                          described ? JobText::advice(kind, o, outcome.reply.text) : std::string());
    }
    // Both are needed: the option was given and the server's reply speaks of offline. Otherwise
    // the reply is treated as the final result of a job watched to its end. In the offline case no
    // result event follows, since the outcome is not known yet.
    if (o.offline && outcome.reply.text.find("offline") != std::string::npos) {
        reporter.report(Event("offline").set("text", outcome.reply.text));
        // Nothing more comes; the server burns on and ends the session by itself.
        s.close(false);
        return;
    }
    // The text field carries the server's words and message the client's own, so a check, which is
    // not described, gets a result without message and simulated.
    Event result("result");
    result.set("operation", name).set("ok", true).set("text", outcome.reply.text);
    if (described)
        result.set("simulated", o.simulate).set("message", JobText::summary(kind, o));
    reporter.report(result);
    s.close();
}

// newSession or openSession: with every session slot taken the server queues the
// client and tells its rank, which is shown while it waits.
Reply openSessionWaiting(ServerSession& s, const std::string& what, const std::string& word,
                         const std::vector<std::string>& args, Reporter& reporter)
{
    // The callback sees the lines that arrive before the final reply. For "rank 3" the prefix
    // matches, the number is read from offset 5, and a queued event with ahead = 3 is reported.
    Reply reply = s.client().call(word, args, [&](const std::string& line) {
        ServerLine parsed = ServerLine::parse(line);
        if (parsed.kind == ServerLine::Kind::Hint && parsed.text.rfind("rank ", 0) == 0)
            reporter.report(Event("queued").set("for", "session").set("ahead", std::atoll(parsed.text.c_str() + 5)));
    });
    if (!reply.ok)
        throw ClientError(exitRefused, what + ": " + reply.text);
    // The hints in this reply matter to reopen, which reads the session's counts from them; for
    // newSession the caller drops it.
    return reply;
}

// The "files %d" and "tracks %d" hints of openSession and getSessionInfo.
Event withCounts(Event e, const Reply& reply)
{
    // A count the server did not send leaves its field out of the event instead of setting it to
    // zero. From "files 12" the number is read at offset 6, just behind the space.
    for (const std::string& hint : reply.hints()) {
        if (hint.rfind("files ", 0) == 0)
            e.set("files", std::atoll(hint.c_str() + 6));
        else if (hint.rfind("tracks ", 0) == 0)
            e.set("tracks", std::atoll(hint.c_str() + 7));
    }
    return e;
}

// Shared by reopen and by storing without a burn, whose replies to openSession and getSessionInfo
// carry the counts in the same hints.
void reportSessionInfo(const std::string& id, const Reply& reply, Reporter& reporter)
{
    reporter.report(withCounts(Event("session-info").set("id", id), reply));
}

// Each hint of the reply is taken as one session ID; an empty result means that nothing is stored
// for the user.
std::vector<std::string> storedSessions(ServerSession& s)
{
    return s.require("the server refused to list the sessions", "listSessions").hints();
}

// What a burn sends, checked on this machine before the server is asked for anything.
struct Material {
    // Filled only for the data command when a folder is given. It stays empty for iso and audio,
    // which use tracks, and for reopen, which uses neither.
    FolderPlan folder;
    std::vector<std::pair<std::string, std::string>> tracks;  // path (server:PATH for the server's), type
    // Counts local files only. The size of a server: track is not known here, so the size check
    // and the progress total leave it out.
    long long trackBytes = 0;
};

// Runs before any connection exists, so a missing file or an empty folder costs no login and
// leaves no half-filled session. Commands other than data, iso and audio get an empty Material.
Material gather(const Options& o, Reporter& reporter)
{
    Material m;
    if (o.command == "data") {
        // Without a folder the disc is made of links alone, so there is nothing local to check;
        // the boot image is not looked up either.
        if (o.args.empty())
            return m;
        m.folder = FolderPlan::build(o.args[0], o.followLinks);
        for (const std::string& warning : m.folder.warnings)
            reporter.report(Event("warning").set("text", warning));
        // An empty folder is accepted when links are given, because these still put something on
        // the disc.
        if (m.folder.items.empty() && o.links.empty())
            throw ClientError(exitLocal, "nothing to burn: " + o.args[0] + " is empty");
        if (!o.bootImage.empty()) {
            struct stat st {};
            std::string boot = o.bootImage;
            // Leading slashes are dropped so that the image is looked up inside the folder:
            // "/boot/x.img" is checked as "boot/x.img" below o.args[0]. The option itself is left
            // unchanged for setBootImage.
            while (!boot.empty() && boot[0] == '/')
                boot.erase(0, 1);
            if (::stat((o.args[0] + "/" + boot).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                throw ClientError(exitUsage, "--boot-image: there is no file " + boot + " in " + o.args[0]);
        }
        return m;
    }
    if (o.command != "iso" && o.command != "audio")
        return m;
    for (const std::string& arg : o.args) {
        std::string path = onServer(arg) ? arg.substr(serverPrefix.size()) : arg;
        // For iso the type is fixed and the file's ending plays no part; for audio it comes from
        // the ending, also for files on the server, and an unknown ending stops the command.
        std::string type = o.command == "iso" ? "iso" : audioType(path);
        if (type.empty())
            throw ClientError(exitUsage, arg + ": an audio track is an .mp3, .ogg or .wav file");
        if (!onServer(arg)) {
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                throw ClientError(exitLocal, "cannot read " + path);
            m.trackBytes += st.st_size;
        }
        // The argument is kept with its server: prefix, since upload needs it to choose between
        // linking and sending.
        m.tracks.push_back({arg, type});
    }
    return m;
}

// The cast is needed where char is signed: the byte 0xC3 would be -61 there, and the comparison
// with 0x80 would never hold.
bool nonAscii(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Tells whether the probe is worth its round trip: plain ASCII names come out the same in both
// modes. Every text whose encoding matters for the upload has to be looked at here, or it would be
// sent without the mode having been probed.
bool namesNeedDecoding(const Options& o, const Material& m)
{
    bool any = nonAscii(o.volumeId) || nonAscii(o.bootImage);
    for (const UploadItem& item : m.folder.items)
        any = any || nonAscii(item.remote);
    for (const std::string& link : o.links)
        any = any || nonAscii(link);
    for (const auto& track : m.tracks)
        any = any || nonAscii(track.first);
    return any;
}

// Whether the server stores an escaped character code as its UTF-8 form or as a
// byte is its own setting, and the greeting does not tell. A link to a file that
// does not exist is refused with the decoded name, which shows it.
NameCodec::Mode probeNames(ServerSession& s, Reporter& reporter)
{
    // The ASCII stem lets the refusal be recognised in the reply; only the character after it
    // differs between the two modes.
    const std::string stem = ".zorvel-burn-name-probe-";
    const std::string probe = stem + "\xC3\xBC";  // U+00FC, sent as %FC
    s.client().setMode(NameCodec::Mode::Characters);
    Reply reply = s.client().call("linkFile", {probe, probe});
    NameCodec::Mode mode = NameCodec::Mode::Characters;
    // If the link was accepted after all, it is removed so that it does not end up on the disc,
    // and the mode stays Characters. Only a reply with the stem followed by the single byte FC
    // proves Bytes.
    if (reply.ok)
        s.client().call("remove", {probe});
    else if (reply.text.find(stem + "\xFC") != std::string::npos)
        mode = NameCodec::Mode::Bytes;
    reporter.report(Event("names").set("mode", mode == NameCodec::Mode::Bytes ? "bytes" : "characters"));
    return mode;
}

void upload(ServerSession& s, const Options& o, const Material& m, Reporter& reporter)
{
    // Must come before the first name is sent, since the mode governs how the following names are
    // encoded. With byteNames set the probe is skipped.
    if (!o.byteNames && namesNeedDecoding(o, m))
        s.client().setMode(probeNames(s, reporter));
    // The total covers folder and local tracks, so linked files do not count towards the upload's
    // progress.
    Upload upload(s.client(), reporter, m.folder.totalBytes + m.trackBytes);
    for (const UploadItem& item : m.folder.items) {
        if (item.kind == UploadItem::Kind::Directory)
            upload.directory(item);
        else
            upload.file(item);
    }
    for (const std::string& link : o.links) {
        // The first "=" divides source and name: "server:/a/b.txt=c.txt" links /a/b.txt as c.txt.
        // A source can therefore not contain "=", while the name can. Without "=", substr(0, npos)
        // takes the whole text and the name is the source's last part, here b.txt.
        size_t eq = link.find('=');
        std::string source = link.substr(0, eq);
        if (onServer(source))
            source.erase(0, serverPrefix.size());
        upload.linkFile(source, eq == std::string::npos ? baseName(source) : link.substr(eq + 1));
    }
    for (const auto& [path, type] : m.tracks) {
        if (onServer(path))
            upload.linkTrack(path.substr(serverPrefix.size()), type);
        else
            upload.track(path, type);
    }
    upload.finish();
}

// The per-session limit as the status page shows it; empty when there is no page.
std::string sessionLimit(const ServerSession& s, const Options& o)
{
    // Only used to enrich an error already on its way, so a failure to fetch the page is swallowed
    // and must not replace that error.
    try {
        return StatusPage::fetch(s.address(), o.connectTimeout).perProject;
    } catch (const ClientError&) {
        return std::string();
    }
}

void burn(const Options& o, Reporter& reporter)
{
    Material material = gather(o, reporter);
    // Compressed audio only tells a lower bound of its size; that still refuses the hopeless.
    const std::string tooBig = SizeCheck::refusal(o.medium, SizeCheck::discBytes(material.folder) + material.trackBytes,
                                                  o.command == "audio");
    // Either option lets the burn go on, but they differ later: overburn also needs the server's
    // consent and is sent to it, while oversize matters only to this local check.
    if (!tooBig.empty() && !o.oversize && !o.overburn)
        throw ClientError(exitLocal, tooBig + " (--oversize for a larger disc)");
    ServerSession s(o, reporter);
    s.connect();
    if (o.command == "audio")
        refuseUnless(s.greeting().has("audioCDSupport"), "the server does not make audio CDs");
    // Looks at the type gather chose, so one MP3 among the tracks is enough to refuse, before a
    // session is opened or anything uploaded.
    for (const auto& track : material.tracks)
        refuseUnless(track.second != "mp3" || s.greeting().has("mp3"), "the server does not take MP3 files");
    checkCapabilities(o, s.greeting(), reporter);
    s.prepare();

    if (o.command == "reopen") {
        const std::string& id = o.args[0];
        // The ID is compared with the server's list first, so an unknown one is refused by name
        // without openSession being sent. Nothing is uploaded on this path: the stored session
        // already holds its contents.
        std::vector<std::string> ids = storedSessions(s);
        refuseUnless(std::find(ids.begin(), ids.end(), id) != ids.end(),
                     "the server holds no session \"" + id + "\" for " + o.user);
        reportSessionInfo(id, openSessionWaiting(s, "the server refused to open the session " + id, "openSession", {id}, reporter),
                          reporter);
    } else {
        std::vector<std::string> args;
        if (!o.session.empty())
            args.push_back(o.session);
        openSessionWaiting(s, "the server refused a new session", "newSession", args, reporter);
        // Only upload errors pass through here. The exit code is kept, and the text goes through
        // SizeCheck together with the limit from the status page, which is fetched only after a
        // failure.
        try {
            upload(s, o, material, reporter);
        } catch (const ClientError& e) {
            throw ClientError(e.code(), SizeCheck::withSessionLimit(e.what(), sessionLimit(s, o)));
        }
    }

    // Leaves before sendBurnOptions, so burn options are not sent for a session that is merely
    // stored. It relies on o.session holding the name, which the summary and the suggested reopen
    // command both use.
    if (o.noBurn) {
        // The counts are those of the stored session, which closing it writes.
        s.require("the server refused to close the session", "closeSession");
        reportSessionInfo(o.session, s.require("the server refused the session's summary", "getSessionInfo", {o.session}),
                          reporter);
        reporter.report(Event("result")
                            .set("operation", "Store")
                            .set("ok", true)
                            .set("text", "stored")
                            .set("message", "Stored as the session " + o.session +
                                                "; burn it with: zorvel-burn --user " + o.user + " reopen " + o.session));
        s.close();
        return;
    }
    // A reopened session counts as data, so the file system options can be given when it is burned
    // and not only when it is filled. For iso and audio they are left out.
    sendBurnOptions(s, o, o.command == "data" || o.command == "reopen");
    // The words are appended in a fixed order; with both options the line is "burnSession multi
    // offline".
    std::string line = "burnSession";
    if (o.multi)
        line += " multi";
    if (o.offline)
        line += " offline";
    BurnProgress::Job job;
    // Twelve audio files give 12; an iso or a data disc is one track. The reply to setShowCdrecord
    // below is not looked at, because a refusal costs only progress detail and not the burn.
    job.tracks = o.command == "audio" ? static_cast<int>(material.tracks.size()) : 1;
    // cdrecord's own lines tell the tracks' lengths, for the progress of the whole disc.
    if (job.tracks > 1)
        s.client().call("setShowCdrecord");
    job.bytes = material.folder.totalBytes + material.trackBytes;
    runJob(s, o, line, BurnProgress::Operation::Burn, "Burn", reporter, job);
}

// Opens no session, so resetOptions has to do the clearing that newSession does for a burn, and it
// must come before the set commands.
void blank(const Options& o, Reporter& reporter)
{
    ServerSession s(o, reporter);
    s.connect();
    s.prepare();
    // Options from earlier commands of protocol version 1 would still apply.
    s.require("the server refused resetOptions", "resetOptions");
    // A DVD+RW is blanked with other tools, chosen by the medium option.
    s.require("the server refused setMedium", "setMedium", {o.medium});
    if (o.speed > 0)
        s.require("the server refused setSpeed", "setSpeed", {std::to_string(o.speed)});
    if (o.simulate)
        s.require("the server refused setLaserOff", "setLaserOff");
    // Without an argument the line sent is "blank fast".
    std::string mode = o.args.empty() ? "fast" : o.args[0];
    runJob(s, o, "blank " + mode, BurnProgress::Operation::Blank, "Blank", reporter);
}

// Needs no material and no session; the server is asked for copySupport before prepare. As in
// blank, resetOptions must precede the options, and the file system ones are skipped.
void copy(const Options& o, Reporter& reporter)
{
    ServerSession s(o, reporter);
    s.connect();
    refuseUnless(s.greeting().has("copySupport"), "the server does not copy CDs");
    checkCapabilities(o, s.greeting(), reporter);
    s.prepare();
    s.require("the server refused resetOptions", "resetOptions");
    sendBurnOptions(s, o, false);
    runJob(s, o, "burnCopy", BurnProgress::Operation::Copy, "Copy", reporter);
}

// Reads a disc in a writer (or the reader) and compares it with a job's manifest.
void check(const Options& o, Reporter& reporter)
{
    ServerSession s(o, reporter);
    s.connect();
    s.prepare();
    std::string line = "checkDisc";
    // The word "reader" comes after the first argument, so "-" holds that place when none is
    // given: "checkDisc", "checkDisc X", "checkDisc - reader" or "checkDisc X reader".
    if (!o.args.empty())
        line += " " + o.args[0];
    else if (o.fromReader)
        line += " -";
    if (o.fromReader)
        line += " reader";
    // The name "Check" is not among those runJob describes, so the server's text is shown as it is
    // and a failure carries no advice. A failed comparison still ends with exitBurnFailed.
    runJob(s, o, line, BurnProgress::Operation::Copy, "Check", reporter);
}

void exports(const Options& o, Reporter& reporter)
{
    ServerSession s(o, reporter);
    s.connect();
    s.prepare();
    std::string dir = o.args.empty() ? "." : o.args[0];
    Reply reply = s.client().call("list", {dir});
    // Whether the server reads an escaped character as UTF-8 or as a byte is its
    // setting: a name that is not ASCII is asked for the other way too.
    if (!reply.ok && !o.byteNames && nonAscii(dir)) {
        // The mode is switched for the whole client, so it stays at Bytes if that worked and is
        // set back if not. When both attempts fail, reply still holds the first refusal, which is
        // the one shown.
        s.client().setMode(NameCodec::Mode::Bytes);
        Reply bytes = s.client().call("list", {dir});
        if (bytes.ok)
            reply = bytes;
        else
            s.client().setMode(NameCodec::Mode::Characters);
    }
    if (!reply.ok)
        throw ClientError(exitRefused, "the server refused to list " + dir + ": " + reply.text);
    for (const std::string& hint : reply.hints()) {
        // "f 1234 name" or "f 1234 name MP3 185"
        std::vector<std::string> words;
        size_t at = 0;
        // Splits at single spaces. "f 1234 name MP3 185" gives five words and "f 1234 name" three.
        // The "<=" lets a trailing space yield an empty last word instead of reading past the end.
        while (at <= hint.size()) {
            size_t blank = hint.find(' ', at);
            words.push_back(hint.substr(at, blank == std::string::npos ? std::string::npos : blank - at));
            if (blank == std::string::npos)
                break;
            at = blank + 1;
        }
        // A line without kind, size and name is skipped, which also keeps the indexes below in
        // range.
        if (words.size() < 3)
            continue;
        Event e("export");
        e.set("kind", words[0] == "d" ? "dir" : "file").set("size", std::atoll(words[1].c_str()));
        // Decoded only after the split, so a space that decoding brings out cannot be taken for a
        // separator.
        e.set("name", NameCodec::decodeName(words[2]));
        // Format and length are used together or not at all, so a line with only four words is
        // reported as a plain file.
        if (words.size() >= 5)
            e.set("audio", words[3]).set("seconds", std::atoll(words[4].c_str()));
        reporter.report(e);
    }
    s.close();
}

void sessions(const Options& o, Reporter& reporter)
{
    ServerSession s(o, reporter);
    s.connect();
    s.prepare();
    std::vector<std::string> ids = storedSessions(s);
    for (const std::string& id : ids) {
        // Uses call and not require, so a session whose details are refused does not end the
        // listing; it is reported with the counts that did arrive.
        reporter.report(withCounts(Event("session").set("id", id), s.client().call("getSessionInfo", {id})));
    }
    // A result event is sent only for an empty list; otherwise the session events are the answer.
    if (ids.empty())
        reporter.report(Event("result").set("operation", "Sessions").set("ok", true).set("text", "none").set(
            "message", "No sessions are stored for " + o.user + "."));
    s.close();
}

// The login itself happens in prepare; the success event relies on prepare throwing when the
// server turns the user down.
void login(const Options& o, Reporter& reporter)
{
    ServerSession s(o, reporter);
    s.connect();
    s.prepare();
    reporter.report(Event("result").set("operation", "Login").set("ok", true).set("text", "LOGIN completed").set(
        "message", "Logged in as " + o.user + "."));
    s.close();
}

// There is no account to log in with yet, so prepare is left out and the protocol version is set
// here instead. Both arguments are indexed unchecked, so the command line must have made sure that
// they exist.
void newAccount(const Options& o, Reporter& reporter)
{
    ServerSession s(o, reporter);
    s.connect();
    s.require("the server refused protocol version 4", "setProtocol", {"4"});
    Reply reply = s.require("the server refused the account " + o.args[0], "newAccount", {o.args[0], o.args[1]});
    reporter.report(Event("result").set("operation", "Account").set("ok", true).set("text", reply.text).set(
        "message", "Account " + o.args[0] + " created; the server mailed its password to " + o.args[1] + "."));
    s.close();
}

void changePassword(const Options& o, Reporter& reporter)
{
    ServerSession s(o, reporter);
    s.connect();
    s.prepare();
    // Asked for after prepare, so nobody types a new password before the login with the old one
    // has worked.
    std::string password = Password::obtain(o.newPasswordFile, "ZORVEL_NEW_PASSWORD", "New password for " + o.user, true);
    // Only a warning: the password is sent in full and the cutting is left to the server.
    if (password.size() > 8)
        reporter.report(Event("warning").set("text", "the server keeps only the first 8 characters of a password"));
    s.require("the server refused the new password", "changePassword", {password});
    reporter.report(Event("result").set("operation", "Password").set("ok", true).set("text", "changed").set(
        "message", "The password of " + o.user + " is changed."));
    s.close();
}

void status(const Options& o, Reporter& reporter)
{
    ServerSession s(o, reporter);
    s.connect();
    const Greeting& g = s.greeting();
    Event server("server");
    server.set("server", s.address().text()).set("version", g.version).set("capabilities", g.capabilities);
    server.set("default_speed", g.number("defaultSpeed", 0)).set("max_speed", g.number("maxSpeed", 0));
    server.set("max_copies", g.number("maxCopies", 1)).set("greeting", g.messages);
    reporter.report(server);
    // The greeting needs no login, so status works without a user; the stored sessions are added
    // only when one is given.
    if (!o.user.empty()) {
        s.prepare();
        for (const std::string& id : storedSessions(s))
            reporter.report(withCounts(Event("session").set("id", id), s.client().call("getSessionInfo", {id})));
    }
    // The session ends before the status page is fetched, which needs just the address and the
    // timeout.
    s.close();
    try {
        StatusPage page = StatusPage::fetch(s.address(), o.connectTimeout);
        // Thrown to reach the handler below, so a page without writers is reported in the same way
        // as one that could not be fetched.
        if (!page.found())
            throw ClientError(exitConnection, "the status page shows no writers");
        for (const StatusPage::Device& d : page.writers)
            reporter.report(Event("writer").set("number", d.number).set("type", d.type).set("state", d.state).set(
                "detail", d.detail));
        for (const StatusPage::Waiter& w : page.waiting)
            reporter.report(Event("waiting").set("for", w.waitsFor).set("rank", w.rank).set("client", w.client).set(
                "since", w.since));
        for (const StatusPage::Device& d : page.readers)
            reporter.report(Event("reader").set("number", d.number).set("type", d.type).set("state", d.state));
        // A negative count means that the page gave none; zero is a real value and is reported.
        if (page.connections >= 0)
            reporter.report(Event("connections")
                                .set("count", page.connections)
                                .set("max", page.maxConnections)
                                .set("projects", page.projects)
                                .set("max_projects", page.maxProjects));
        if (!page.spoolUsed.empty())
            reporter.report(Event("spool")
                                .set("projects", page.spoolProjects)
                                .set("per_project", page.perProject)
                                .set("used", page.spoolUsed)
                                .set("size", page.spoolMax));
    } catch (const ClientError& e) {
        // The page is an extra: its absence becomes an event with the reason, and the command
        // still ends normally after the server's own data.
        reporter.report(Event("status-page").set("available", false).set("reason", e.what()));
    }
}

}  // namespace

// Gives the ending in lower case, so "Song.MP3" yields "mp3". The search for "/" after the last
// dot keeps a dot in a folder name from counting: "cd.mp3/track" has no ending. An empty result
// means "not an audio track", and gather refuses it.
std::string audioType(const std::string& name)
{
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos)
        return "";
    std::string ext = name.substr(dot + 1);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char beyond ASCII can have.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == "mp3" || ext == "ogg" || ext == "wav" ? ext : "";
}

void run(const Options& o, Reporter& reporter)
{
    struct Entry {
        const char* command;
        void (*body)(const Options&, Reporter&);
    };
    // Four commands share burn, which tells them apart by o.command again. A new command needs its
    // entry here, or it ends in the usage error below.
    static const Entry entries[] = {
        {"data", burn},       {"iso", burn},         {"audio", burn},           {"reopen", burn},
        {"blank", blank},     {"copy", copy},        {"exports", exports},      {"sessions", sessions},
        {"login", login},     {"new-account", newAccount}, {"change-password", changePassword}, {"status", status},
        {"jobs", listJobs},   {"job", showJob},      {"check", check},
    };
    for (const Entry& e : entries)
        if (o.command == e.command)
            return e.body(o, reporter);
    throw ClientError(exitUsage, "unknown command " + o.command);
}

}  // namespace Commands
