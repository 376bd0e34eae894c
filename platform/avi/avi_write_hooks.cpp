// Creation of new AVI files. The reader alone cannot write; the writer provides this.
#include "platform/avi/avi_internal.h"

HRESULT aviCreateFileForWriting(const char* /*path*/, AviFile** out) {
    if (out) {
        *out = nullptr;
    }
    return AVIERR_UNSUPPORTED;
}
