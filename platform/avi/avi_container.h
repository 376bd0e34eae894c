// Movies in other containers (MP4, MOV, Matroska/WebM, MPEG-TS and -PS), read through libavformat
// and offered as the same file and stream objects as an AVI file: video streams as stored frames
// in decoding order with the codec's own parameters, sound as 16-bit PCM decoded on demand.
#pragma once

#include "platform/avi/avi_reader.h"

// Whether the bytes at the start of source are a RIFF file, which the AVI reader parses.
bool aviLooksLikeRiff(const AviByteSource& source);

// Opens source through libavformat: AVIERR_BADFORMAT when no supported container holds a video or
// audio stream, AVIERR_MEMORY when its tables would not fit.
HRESULT containerOpenSource(std::shared_ptr<const AviByteSource> source, AviFile** out);
