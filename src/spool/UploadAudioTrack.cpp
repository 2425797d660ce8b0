/*
 * Runs the finisher when the track is let go and logs what it throws, since an exception leaving a
 * destructor ends the process.
 */
#include "spool/UploadAudioTrack.h"

#include "lang/Exception.h"
#include "lang/Log.h"

UploadAudioTrack::~UploadAudioTrack()
{
    try {
        if (finish_)
            finish_(*this);
    } catch (const Exception& e) {
        Log::get().log(1, emptyString.append("closing the audio track: ").append(e.message()));
    } catch (...) {
        Log::get().log(1, "closing the audio track failed");
    }
}
