// Opens a movie through the AVI layer (for MP4, Matroska … the demux pass that builds the sample
// tables) and prints its frame and sample counts; timed against ffmpeg by container-open.sh.
#include "platform/avi/avi_ref.h"
#include "platform/avi/vfw.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MOVIE\n", argv[0]);
        return 2;
    }
    AVIFileInit();
    AviFileRef file;
    if (AVIFileOpen(file.out(), argv[1], OF_READ | OF_SHARE_DENY_WRITE, nullptr) != AVIERR_OK) {
        std::fprintf(stderr, "%s: cannot open\n", argv[1]);
        return 1;
    }
    for (DWORD type : {streamtypeVIDEO, streamtypeAUDIO}) {
        AviStreamRef s;
        if (AVIFileGetStream(file.get(), s.out(), type, 0) == AVIERR_OK) {
            std::printf("%ld ", long(AVIStreamLength(s.get())));
        }
    }
    std::printf("\n");
    file.reset();
    AVIFileExit();
    return 0;
}
