// Saving streams read through libavformat back to a container of their kind (MP4, QuickTime,
// Matroska, WebM, MPEG-TS, MPEG-PS) with libavformat's muxers: video packets copied as stored,
// the frames before a span's first clean key frame (and after its last whole group) encoded
// again in the source's codec where we have its encoder, sound encoded again in the source's
// codec from its exact samples.
#pragma once

#include "platform/avi/avi_internal.h"

#include <string>
#include <vector>

namespace avi {

// libavformat's muxer for the container that path's extension names (".mp4" → "mp4", ".mkv" →
// "matroska" …); null for ".avi" and for names of no such container.
const char* containerMuxerFor(const std::string& path);

// Writes streams to path through the muxer its extension names, when path names such a container
// and every stream's samples come from a file read through libavformat; handled is false
// otherwise (and nothing is written: the AVI writer saves). Null options (or null entries) and
// options that name the source's own codec without other settings copy; options asking for
// another codec give AVIERR_UNSUPPORTED. Written under a private name beside path and renamed
// over it when complete; a failed or stopped save leaves path as it was.
HRESULT saveToContainer(const std::string& path, const AVISAVECALLBACK* callback,
                        const std::vector<PAVISTREAM>& streams, AVICOMPRESSOPTIONS** options,
                        bool& handled);

// What the last save on this thread did otherwise than asked (a clip started at the key frame
// before its first frame …), in words; empty when nothing.
const std::string& lastSaveNote();
void setLastSaveNote(std::string note);

} // namespace avi
