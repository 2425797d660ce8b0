// Jobs through the HTTP API on the virtual drive: a whole burn by requests (session,
// uploads, job, events to the end, the disc read back), an audio track from an MP3,
// cancelling a job that waits for its disc, two jobs queued for one writer, a blank,
// and the metrics after jobs.
#include <crypt.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "../../tools/client/tests/ClientHarness.h"
#include "support/HttpClient.h"

namespace {

using namespace clienttest;
using nlohmann::json;

// Malformed JSON comes back as null instead of an exception, because the third argument of
// json::parse turns its exceptions off. Indexing that null by a key gives null again, so a
// comparison simply fails, while value() throws on anything that is no object. Use value() where
// the answer is an object even when it reports an error.
json parse(const HttpAnswer& answer)
{
    json value = json::parse(answer.body, nullptr, false);
    return value.is_discarded() ? json() : value;
}

// The event names stay in the order of arrival, with "done" among them. If the stream ends before
// "done", last stays null, and calling value() on it throws, which fails the test.
struct Followed {
    std::vector<std::string> names;
    json last;  // the "done" event
};

// Follows a job's events to its end.
Followed follow(const HttpClient& http, const std::string& id, const std::string& query = "")
{
    Followed followed;
    // The handler returns true as long as it wants more events and false at "done". The query is
    // appended as it stands, so a caller passes it with its question mark, as in "?from=3".
    followed.names = http.events("/api/v1/jobs/" + id + "/events" + query, [&](const std::string& name,
                                                                            const std::string& data) {
        if (name == "done")
            followed.last = json::parse(data, nullptr, false);
        return name != "done";
    });
    return followed;
}

bool has(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Sends an empty object, so the server picks the id. EXPECT is used because ASSERT only compiles
// in functions returning void; after a refusal with a JSON body the id is simply "".
std::string newSession(const HttpClient& http)
{
    HttpAnswer created = http.request("POST", "/api/v1/sessions", "{}");
    EXPECT_EQ(created.status, 201) << created.raw;
    return parse(created).value("id", "");
}

// The options are pasted in as raw JSON text, so they must be a complete object, and the session
// id is not escaped. The 202 only says that the job was accepted; callers follow its events to
// learn how it ended.
std::string startBurn(const HttpClient& http, const std::string& session, const std::string& options = "{}")
{
    HttpAnswer started =
        http.request("POST", "/api/v1/jobs", R"({"type":"burn","session":")" + session + R"(","options":)" + options + "}");
    EXPECT_EQ(started.status, 202) << started.raw;
    return parse(started).value("id", "");
}

TEST(ApiJobs, AWholeBurnByRequestsAndTheDiscReadBack)
{
    TempDir dir("zorvel-apijob");
    // The disc is inserted from the start, so this job never has to wait for one.
    DaemonProcess daemon(daemonWith({}, {{"insert", "/dev/sr0", "CD-R"}}));
    HttpClient http(daemon.port());
    const std::string session = newSession(http);
    const std::string base = "/api/v1/sessions/" + session;
    ASSERT_EQ(http.request("PUT", base + "/files/" + urlEncode("Über/Ärger.txt"), "umlauts\n").status, 201);
    ASSERT_EQ(http.request("PUT", base + "/files/plain.txt", "plain\n").status, 201);

    // Joliet and Rock Ridge carry names that plain ISO 9660 cannot, such as the umlauts and
    // lower-case letters read back below.
    const std::string id = startBurn(http, session, R"({"joliet":true,"rockRidge":true,"volumeID":"APITEST"})");
    // Stops here if the start failed, since an empty id would make the job's paths below
    // meaningless.
    ASSERT_EQ(id.size(), 16u);
    // The session went to the job.
    EXPECT_EQ(http.request("GET", base).status, 404);

    // Returns only once the job has ended, so all checks below look at a finished burn.
    Followed followed = follow(http, id);
    ASSERT_EQ(followed.last.value("state", ""), "done") << followed.last << daemon.output();
    EXPECT_EQ(followed.last["result"], "cdrecord success");
    EXPECT_TRUE(has(followed.names, "writerReserved"));
    EXPECT_TRUE(has(followed.names, "progress"));
    EXPECT_EQ(followed.names.back(), "done");

    // A late joiner gets the whole history again; one that gives a number, the rest.
    Followed again = follow(http, id);
    EXPECT_EQ(again.names, followed.names);
    // Events are numbered from zero, so the last of n events is n - 1. With 12 events the query is
    // "?from=11" and only "done" comes back.
    Followed tail = follow(http, id, "?from=" + std::to_string(followed.names.size() - 1));
    EXPECT_EQ(tail.names, std::vector<std::string>{"done"});

    // A finished job can still be asked for by its id; it is not dropped with its last event.
    json shown = parse(http.request("GET", "/api/v1/jobs/" + id));
    EXPECT_EQ(shown["state"], "done");
    EXPECT_EQ(shown["kind"], "burn");
    EXPECT_EQ(shown["percent"], 100);

    // Reads the medium's image directly instead of asking the API, so these checks rest on what
    // was written and not on what the daemon reports.
    const std::string image = mediumPath(daemon);
    EXPECT_EQ(isoRead(image, "/Über/Ärger.txt", dir), "umlauts\n");
    EXPECT_EQ(isoRead(image, "/plain.txt", dir), "plain\n");
    EXPECT_EQ(isoVolumeId(image, dir), "APITEST");

    // The metrics count the job and stay well-formed.
    HttpAnswer metrics = http.request("GET", "/metrics");
    // The daemon was started for this test alone, so the counters are exactly 1. The line end
    // belongs to the search text: without it a count of 10 or 12 would match as well.
    EXPECT_NE(metrics.body.find("zorvel_jobs_total{kind=\"burn\",result=\"done\"} 1\n"), std::string::npos)
        << metrics.body;
    EXPECT_NE(metrics.body.find("zorvel_burns_total 1\n"), std::string::npos) << metrics.body;
    // The job went into the job history as the protocol's jobs do.
    EXPECT_NE(metrics.body.find("zorvel_drive_jobs_total{drive=\"0,0,0\",role=\"writer\"} 1\n"), std::string::npos)
        << metrics.body;
    // Complaints are checked besides the verdict, so remarks from the checker fail the test even
    // when its verdict is 0.
    auto [verdict, complaints] = promtoolCheck(metrics.body);
    EXPECT_EQ(verdict, 0) << complaints;
    EXPECT_EQ(complaints, "");
}

TEST(ApiJobs, AnMp3BecomesAnAudioTrack)
{
    TempDir dir("zorvel-apimp3");
    // Makes a 440 Hz tone of five seconds in the CD format, 44100 Hz, stereo and 16 bits, so the
    // length expected on the disc is known beforehand.
    ASSERT_EQ(runProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", dir.file("tone.wav"), "synth", "5", "sine",
                          "440"},
                         dir).status,
              0);
    ASSERT_EQ(runProgram({"lame", "--quiet", dir.file("tone.wav"), dir.file("tone.mp3")}, dir).status, 0);
    // With audioCDSupport off the server refuses an MP3 track with 403, so it has to be turned on
    // here.
    DaemonProcess daemon(daemonWith({"audioCDSupport = on"}, {{"insert", "/dev/sr0", "CD-R"}}));
    HttpClient http(daemon.port());
    const std::string session = newSession(http);
    // The address names no type; the Content-Type header alone tells the server that the track is
    // an MP3.
    HttpAnswer track = http.request("PUT", "/api/v1/sessions/" + session + "/tracks/1", readFile(dir.file("tone.mp3")),
                                    {"Content-Type: audio/mpeg"});
    ASSERT_EQ(track.status, 201) << track.raw;
    EXPECT_EQ(parse(track)["type"], "mp3");

    Followed followed = follow(http, startBurn(http, session));
    ASSERT_EQ(followed.last.value("state", ""), "done") << followed.last << daemon.output();
    std::vector<TrackInfo> toc = tracks(daemon);
    // Must hold before toc[0] is read, as an empty table of contents has no first element.
    ASSERT_EQ(toc.size(), 1u);
    EXPECT_TRUE(toc[0].audio);
    // Five seconds of CD audio are 375 sectors (cdrecord takes no track under four);
    // MP3 frames and the padding to whole sectors add a little.
    EXPECT_GE(toc[0].length, 375);
    // A sector holds 588 stereo samples and an MP3 frame 1152, so one frame fills about 1.96
    // sectors. The six sectors allowed above 375 are therefore room for about three extra frames,
    // or 0.08 seconds.
    EXPECT_LE(toc[0].length, 381);
}

TEST(ApiJobs, AJobThatWaitsForItsDiscIsCancelled)
{
    // No disc is inserted, which keeps the job waiting until it is cancelled.
    DaemonProcess daemon(daemonWith({}));
    HttpClient http(daemon.port());
    const std::string session = newSession(http);
    ASSERT_EQ(http.request("PUT", "/api/v1/sessions/" + session + "/files/a.txt", "a").status, 201);
    const std::string id = startBurn(http, session);

    bool asked = false;
    // Leaves the stream at the first "insertDisc". Reading on to "done" would hang the test,
    // because nobody puts a disc in and the cancel request comes only afterwards.
    http.events("/api/v1/jobs/" + id + "/events", [&](const std::string& name, const std::string&) {
        asked = asked || name == "insertDisc";
        return !asked;
    });
    ASSERT_TRUE(asked);
    EXPECT_EQ(parse(http.request("GET", "/api/v1/jobs/" + id))["state"], "waiting");
    // The 202 means that the cancellation was accepted, not that the job is over; its end is
    // awaited below.
    HttpAnswer cancelled = http.request("DELETE", "/api/v1/jobs/" + id);
    EXPECT_EQ(cancelled.status, 202) << cancelled.raw;

    // Waiting for the end here is what makes the next DELETE predictable: it meets an ended job
    // and gets 409 instead of a second 202.
    Followed followed = follow(http, id);
    EXPECT_EQ(followed.last.value("state", ""), "cancelled") << followed.last;
    HttpAnswer again = http.request("DELETE", "/api/v1/jobs/" + id);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(parse(again)["text"], "the job has ended");
    // The writer is free again.
    EXPECT_TRUE(waitFor([&] {
        return parse(http.request("GET", "/api/v1/status"))["writers"][0]["state"] == "free";
    }));
}

TEST(ApiJobs, TwoJobsQueueForOneWriter)
{
    // The drive starts empty, so the first job holds the writer for as long as the test needs to
    // look at the queue.
    DaemonProcess daemon(daemonWith({"maxOpenSessions = 2"}));
    HttpClient http(daemon.port());
    // A job without a rank gives -1, which never equals the expected 0 or 1, so the polling below
    // goes on until the job has its place.
    auto rankOf = [&](const std::string& id) { return parse(http.request("GET", "/api/v1/jobs/" + id)).value("rank", -1); };
    std::vector<std::string> ids;
    for (const char* name : {"first.txt", "second.txt"}) {
        const std::string session = newSession(http);
        ASSERT_EQ(http.request("PUT", "/api/v1/sessions/" + session + "/files/" + name, name).status, 201);
        ids.push_back(startBurn(http, session));
        // The queue keeps the order the jobs reach it in; a job started is queued by its
        // own thread, so the next one starts only once this one has its place.
        const int expected = static_cast<int>(ids.size()) - 1;
        ASSERT_TRUE(waitFor([&] { return rankOf(ids.back()) == expected; })) << http.request("GET", "/api/v1/jobs").body;
    }
    // The first holds the writer and waits for a disc, the second waits behind it.
    EXPECT_EQ(rankOf(ids[0]), 0);
    // One answer serves all the queue checks, so they describe the same moment.
    json status = parse(http.request("GET", "/api/v1/status"));
    json queue = status["queues"]["writers"];
    ASSERT_EQ(queue.size(), 2u) << status;
    EXPECT_EQ(queue[0]["job"], ids[0]);
    EXPECT_EQ(queue[0]["holding"], true);
    EXPECT_EQ(queue[1]["job"], ids[1]);
    EXPECT_EQ(queue[1]["rank"], 1);
    EXPECT_EQ(status["writers"][0]["holder"]["job"], ids[0]);
    EXPECT_EQ(parse(http.request("GET", "/api/v1/jobs")).value("jobs", json::array()).size(), 2u);

    // This disc is what the first job waits for. Inserting it any earlier would let that job
    // finish before the queue is checked.
    daemon.vdrive({"insert", "/dev/sr0", "CD-R"});
    EXPECT_EQ(follow(http, ids[0]).last.value("state", ""), "done");
    // The second gets the writer next and adds its session to the disc left open.
    EXPECT_EQ(follow(http, ids[1]).last.value("state", ""), "done");
    // Each burn wrote one data track in a session of its own, so two tracks are expected, the
    // second of them in session 2.
    std::vector<TrackInfo> toc = tracks(daemon);
    ASSERT_EQ(toc.size(), 2u);
    EXPECT_EQ(toc[1].session, 2);
}

TEST(ApiJobs, BlankingIsAJobToo)
{
    // The rewritable disc already holds one session, so it is not blank before the job and the
    // final check proves that something was erased.
    DaemonProcess daemon(daemonWith({}, {{"insert", "/dev/sr0", "CD-RW", "sessions=1"}}));
    HttpClient http(daemon.port());
    HttpAnswer started = http.request("POST", "/api/v1/jobs", R"({"type":"blank","mode":"fast"})");
    ASSERT_EQ(started.status, 202) << started.raw;
    Followed followed = follow(http, parse(started)["id"]);
    EXPECT_EQ(followed.last.value("state", ""), "done") << followed.last << daemon.output();
    EXPECT_NE(daemon.vdrive({"show"}).output.find("blank,"), std::string::npos);
}

}  // namespace

namespace {

// Follows one burn from the account's login to the history and the drive's record, and then
// compares the disc with the manifest that was kept. A second account with a valid login shows
// that the history is separate for each user.
TEST(ApiJobs, TheHistoryShowsTheAccountsBurnsAndADiscIsCheckedAgainstItsManifest)
{
    DaemonProcess daemon(daemonWith({}, {{"insert", "/dev/sr0", "CD-R"}}));
    // The traditional crypt result begins with its two salt characters; substr(2) drops them, as
    // the accounts file keeps only the rest. Both accounts share one password and so one hash.
    const std::string hash = std::string(crypt("wonder1", "Zv")).substr(2);
    // The daemon is already running when the accounts are written, so the logins below depend on
    // the file being read after this point.
    daemon.dir().write("etc/accounts", "alice:" + hash + ":a@example.org\nbob:" + hash + ":b@example.org\n");
    HttpClient alice(daemon.port());
    alice.defaultHeaders = {basicAuthorization("alice", "wonder1")};
    HttpClient bob(daemon.port());
    bob.defaultHeaders = {basicAuthorization("bob", "wonder1")};

    ASSERT_EQ(alice.request("POST", "/api/v1/sessions", R"({"id":"photos"})").status, 201);
    ASSERT_EQ(alice.request("PUT", "/api/v1/sessions/photos/files/pic.txt", "a picture\n").status, 201);
    const std::string id = startBurn(alice, "photos", R"({"joliet":true,"rockRidge":true,"closeCD":true})");
    // The history is read only after the job has ended, when its outcome is known.
    ASSERT_EQ(follow(alice, id).last.value("state", ""), "done");

    json jobs = parse(alice.request("GET", "/api/v1/history"))["jobs"];
    ASSERT_EQ(jobs.size(), 1u) << jobs;
    EXPECT_EQ(jobs[0]["kind"], "burn");
    // The history says "ok" where the job's own events say "done"; the two use different words for
    // success.
    EXPECT_EQ(jobs[0]["state"], "ok");
    EXPECT_EQ(jobs[0]["user"], "alice");
    EXPECT_EQ(jobs[0]["manifest"]["files"], 1);
    // The history numbers its entries, and this number is not the 16-character id of the job. The
    // record's address and the check job both take the number.
    const long long historyId = jobs[0]["id"];
    const std::string record = "/api/v1/history/" + std::to_string(historyId);
    HttpAnswer manifest = alice.request("GET", record + "/manifest");
    // Two spaces before the name and a line end after it are the layout of checksum lists, and
    // they also keep a longer name ending in pic.txt from matching.
    EXPECT_NE(manifest.body.find("  pic.txt\n"), std::string::npos) << manifest.body;
    // Another account sees nothing of it.
    EXPECT_EQ(bob.request("GET", record).status, 404);
    EXPECT_EQ(parse(bob.request("GET", "/api/v1/history"))["jobs"].size(), 0u);

    json drives = parse(alice.request("GET", "/api/v1/drives"))["drives"];
    ASSERT_FALSE(drives.empty()) << drives;
    EXPECT_EQ(drives[0]["name"], "0,0,0");
    EXPECT_EQ(drives[0]["jobs"], 1);
    EXPECT_EQ(drives[0]["suspect"], false);

    // The history number goes in without quotes, as a JSON number. No disc is inserted for this
    // job: it reads the one that the burn left in the drive.
    HttpAnswer check = alice.request("POST", "/api/v1/jobs", R"({"type":"check","job":)" + std::to_string(historyId) + "}");
    ASSERT_EQ(check.status, 202) << check.raw;
    Followed checked = follow(alice, parse(check)["id"]);
    EXPECT_EQ(checked.last.value("state", ""), "done") << checked.last << daemon.output();
    EXPECT_EQ(checked.last.value("result", ""), "disc matches job " + std::to_string(historyId));
}

}  // namespace
