/*
 * Receives request bodies as files or tracks of an open session and answers 201 with the session's
 * new size. Both uploads hold the entry's lock from start to reply, run their checks, send the
 * interim answer a client may expect, and only then hand the socket's input to the session.
 * Refusals made here are thrown as ApiError while the body is still unread. The declared length in
 * the call drives the checks and is zeroed once the body is handed over.
 */
#include "web/ApiUploads.h"

#include <ctime>
#include <mutex>

#include "config/Config.h"
#include "io/PrintWriter.h"
#include "io/Socket.h"
#include "lang/Exception.h"
#include "spool/Session.h"
#include "spool/UploadInput.h"
#include "web/ApiCall.h"
#include "web/ApiSessions.h"
#include "web/HTTPRequest.h"

using nlohmann::json;

namespace {

// Rounds up, so a started kilobyte counts in full: 1 and 1024 bytes give 1, 1025 bytes give 2.
long long kilobytes(long long bytes) { return bytes > 0 ? (bytes + 1023) / 1024 : 0; }

bool isAudioType(const std::string& type) { return type == "wav" || type == "mp3" || type == "ogg"; }

// The checks before a body is read: a length, and room in the session. Audio is
// converted on the way, so its stored size is only known afterwards; the session's
// own check then stops it.
void checkBody(ApiCall& call, ApiSession& entry, bool countSize)
{
    // Must come first: a negative length would count as 0 kilobytes below and pass the size check.
    if (call.contentLength < 0)
        throw ApiError{411, "a body needs a Content-Length"};
    const long long limitKBytes = static_cast<long long>(Config::get().maxMBytesPerSession) * 1024;
    const long long usedKBytes = entry.session->sizeInKBytes();
    // With a limit of 716800 and 716790 used, a body of 10240 bytes just fits, while 10241 bytes
    // count as 11 and are refused.
    if (countSize && usedKBytes + kilobytes(call.contentLength) > limitKBytes) {
        throw ApiError{413,
                       "session to big",
                       {{"requestBytes", call.contentLength},
                        {"sessionBytes", usedKBytes * 1024},
                        {"limitBytes", limitKBytes * 1024},
                        {"freeBytes", (limitKBytes - usedKBytes) * 1024}}};
    }
}

// A client that waits for "100 Continue" gets it once the body is accepted.
void continueIfExpected(ApiCall& call)
{
    if (call.request.header("Expect").equalsIgnoreCase("100-continue")) {
        static const char line[] = "HTTP/1.1 100 Continue\r\n\r\n";
        call.out.write(line, 0, static_cast<int>(sizeof line - 1));
    }
}

}  // namespace

std::string ApiUploads::typeOfContent(const std::string& contentType)
{
    // Without a semicolon find gives npos and substr keeps the whole text; "audio/ogg; x=y" is cut
    // to "audio/ogg".
    std::string type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && type.back() == ' ')
        type.pop_back();
    static const struct {
        const char* content;
        const char* track;
    } types[] = {
        {"audio/mpeg", "mp3"}, {"audio/mp3", "mp3"},   {"audio/ogg", "ogg"},
        {"audio/vorbis", "ogg"}, {"audio/wav", "wav"}, {"audio/x-wav", "wav"},
        {"audio/wave", "wav"}, {"application/x-iso9660-image", "iso"},
    };
    for (const auto& t : types) {
        if (type == t.content)
            return t.track;
    }
    return "";
}

void ApiUploads::putFile(ApiCall& call, ApiSession& entry, const String& name, int mode, time_t time)
{
    // Held through the reply, so uploads to one session run one after the other and the size
    // checked stays valid while storing.
    std::lock_guard<std::mutex> guard(entry.use);
    entry.lastUse = std::time(nullptr);
    checkBody(call, entry, true);
    continueIfExpected(call);
    const long long size = call.contentLength;
    entry.bytesReceived += size;
    UploadInput input(call.socket.getInputStream());
    // Cleared before the session reads, so it is zero even when putFile throws; size keeps the
    // value for the store and the reply.
    call.contentLength = 0;
    entry.session->putFile(input, name, size, mode, time);
    entry.lastUse = std::time(nullptr);
    ApiReply::json(call.out, 201,
                   json{{"path", name.str()}, {"bytes", size}, {"text", "file stored"},
                        {"sessionBytes", entry.session->sizeInKBytes() * 1024}});
}

void ApiUploads::putTrack(ApiCall& call, ApiSession& entry, const std::string& number)
{
    std::lock_guard<std::mutex> guard(entry.use);
    entry.lastUse = std::time(nullptr);
    char* end = nullptr;
    long n = std::strtol(number.c_str(), &end, 10);
    // Refuses text without digits, where end stays at the start, and trailing characters as in
    // "12a".
    if (end == number.c_str() || *end != '\0')
        throw ApiError{400, "error in command"};
    const int tracks = entry.session->tracks();
    // With 3 tracks, 3 continues, 4 starts a new one and anything else gets 409 with nextTrack 4.
    // In an empty session 0 is no continuation, so only 1 is accepted.
    const bool continues = n == tracks && tracks > 0;
    if (!continues && n != tracks + 1)
        throw ApiError{409, "track " + number + " is not the next track", {{"nextTrack", tracks + 1}}};

    std::string type = call.queryValue("type", typeOfContent(call.request.header("Content-Type").str()));
    if (type.empty())
        type = "wav";
    if (type != "wav" && type != "mp3" && type != "ogg" && type != "iso" && type != "data")
        throw ApiError{400, "error in command"};
    checkBody(call, entry, !isAudioType(type));
    if (isAudioType(type) && !Config::get().getActiveBoolean("audioCDSupport"))
        throw ApiError{403, "no audio CD support"};
    // Comes after every check, so a refused request leaves no empty track behind. For a continued
    // track the type serves only the checks and the reply.
    if (!continues)
        entry.session->newTrack(String(type), false);
    continueIfExpected(call);
    const long long size = call.contentLength;
    entry.bytesReceived += size;
    UploadInput input(call.socket.getInputStream());
    call.contentLength = 0;
    entry.session->storeTrack(input, size);
    entry.lastUse = std::time(nullptr);
    ApiReply::json(call.out, 201,
                   json{{"track", entry.session->tracks()}, {"type", type}, {"bytes", size}, {"text", "file stored"},
                        {"sessionBytes", entry.session->sizeInKBytes() * 1024}});
}
