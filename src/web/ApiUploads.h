#pragma once

#include <ctime>
#include <string>

#include "lang/String.h"

struct ApiCall;
struct ApiSession;

// Uploads into an open session, streamed from the request body into the store as
// putFile and putTrack store them: the same limits, counting and texts. A body that
// would take the session beyond its limit is refused before any of it is read.
namespace ApiUploads {

// PUT .../files/<path>: the body becomes the file.
void putFile(ApiCall& call, ApiSession& entry, const String& name, int mode, time_t time);
// PUT .../tracks/<n>: n one above the session's tracks starts a new track of the
// query's type (wav, mp3, ogg, iso, data; by default from the Content-Type, else
// wav); n equal to the session's tracks continues that track.
void putTrack(ApiCall& call, ApiSession& entry, const std::string& number);

// The track type of a Content-Type; empty when it names none.
std::string typeOfContent(const std::string& contentType);

}  // namespace ApiUploads
