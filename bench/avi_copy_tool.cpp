// Saves frames [start, start + count) of a movie (video and its audio) by direct stream copy,
// the way a clip export does: edit streams over the spans, then one AVISaveV.
#include "platform/avi/avi_ref.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s SOURCE.avi OUT.avi START COUNT\n", argv[0]);
        return 2;
    }
    const LONG start = std::atol(argv[3]), count = std::atol(argv[4]);
    AviFileRef file;
    if (AVIFileOpen(file.out(), argv[1], OF_READ | OF_SHARE_DENY_WRITE, nullptr) != AVIERR_OK) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    AviStreamRef video, audio, copies[2];
    if (AVIFileGetStream(file.get(), video.out(), streamtypeVIDEO, 0) != AVIERR_OK) {
        std::fprintf(stderr, "no video\n");
        return 1;
    }
    AVIFileGetStream(file.get(), audio.out(), streamtypeAUDIO, 0);
    int n = 0;
    LONG s = start, len = count;
    if (EditStreamCopy(video.get(), &s, &len, copies[n++].out()) != AVIERR_OK) {
        return 1;
    }
    if (audio) {
        const LONG a0 =
            AVIStreamTimeToSample(audio.get(), AVIStreamSampleToTime(video.get(), start));
        LONG a1 =
            AVIStreamTimeToSample(audio.get(), AVIStreamSampleToTime(video.get(), start + count));
        if (a1 < 0) {
            a1 = AVIStreamLength(audio.get());
        }
        LONG as = a0, alen = a1 - a0;
        if (EditStreamCopy(audio.get(), &as, &alen, copies[n++].out()) != AVIERR_OK) {
            return 1;
        }
    }
    PAVISTREAM streams[2] = {copies[0].get(), copies[1].get()};
    const HRESULT hr = AVISaveV(argv[2], nullptr, {}, n, streams, nullptr);
    if (hr != AVIERR_OK) {
        std::fprintf(stderr, "save failed: 0x%08x\n", static_cast<unsigned>(hr));
        return 1;
    }
    return 0;
}
