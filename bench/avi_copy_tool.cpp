// Saves frames [start, start + count) of a movie (video and its audio) by direct stream copy,
// the way a clip export does: edit streams over the spans, then one AVISaveV.
#include "platform/avi/vfw.h"

#include <cstdio>
#include <cstdlib>

// Cuts the wanted video frames and, if the movie has sound, the audio of the same stretch of time
// into edit streams, then passes both to one AVISaveV call. The frame numbers are converted
// through time to find the audio span. Wrong usage ends with status 2, a failed step with 1.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s SOURCE.avi OUT.avi START COUNT\n", argv[0]);
        return 2;
    }
    const LONG start = std::atol(argv[3]), count = std::atol(argv[4]);
    PAVIFILE file = nullptr;
    if (AVIFileOpen(&file, argv[1], OF_READ | OF_SHARE_DENY_WRITE, nullptr) != AVIERR_OK) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    PAVISTREAM video = nullptr, audio = nullptr, streams[2] = {nullptr, nullptr};
    if (AVIFileGetStream(file, &video, streamtypeVIDEO, 0) != AVIERR_OK) {
        std::fprintf(stderr, "no video\n");
        return 1;
    }
    // The result is not tested: audio starts as null, and the check below saves a movie without
    // sound as video alone.
    AVIFileGetStream(file, &audio, streamtypeAUDIO, 0);
    int n = 0;
    // EditStreamCopy may write back the start and length it used, so it gets copies.
    LONG s = start, len = count;
    if (EditStreamCopy(video, &s, &len, &streams[n++]) != AVIERR_OK)
        return 1;
    if (audio) {
        // The streams count in different units, so milliseconds link them: at 25 fps and 44 100
        // audio samples a second, frame 50 is 2000 ms and sample 88 200.
        const LONG a0 = AVIStreamTimeToSample(audio, AVIStreamSampleToTime(video, start));
        LONG a1 = AVIStreamTimeToSample(audio, AVIStreamSampleToTime(video, start + count));
        // A negative end is no usable position; the span then runs to the end of the audio.
        if (a1 < 0)
            a1 = AVIStreamLength(audio);
        LONG as = a0, alen = a1 - a0;
        if (EditStreamCopy(audio, &as, &alen, &streams[n++]) != AVIERR_OK)
            return 1;
    }
    const HRESULT hr = AVISaveV(argv[2], nullptr, {}, n, streams, nullptr);
    for (int i = 0; i < n; ++i)
        AVIStreamRelease(streams[i]);
    if (audio)
        AVIStreamRelease(audio);
    AVIStreamRelease(video);
    AVIFileRelease(file);
    if (hr != AVIERR_OK) {
        std::fprintf(stderr, "save failed: 0x%08x\n", static_cast<unsigned>(hr));
        return 1;
    }
    return 0;
}
