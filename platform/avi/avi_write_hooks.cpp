// Creation of new AVI files (OF_CREATE): the writer's in-memory file.
#include "platform/avi/avi_internal.h"
#include "platform/avi/avi_save.h"

#include <cstdio>

HRESULT aviCreateFileForWriting(const char* path, AviFile** out) {
    if (!out)
        return AVIERR_BADPARAM;
    *out = nullptr;
    if (!path || !*path)
        return AVIERR_BADPARAM;
    // Fail now rather than when the file is written at its release.
    if (std::FILE* f = std::fopen(path, "ab"))
        std::fclose(f);
    else
        return AVIERR_FILEOPEN;
    AviFile* file = avi::newWriteFile(path);
    if (!file)
        return AVIERR_MEMORY;
    *out = file;
    return AVIERR_OK;
}
