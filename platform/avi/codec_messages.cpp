#include "platform/codec_messages.h"

#include "platform/avi/ffmpeg_util.h"

namespace platform {

void setCodecMessages(bool shown) {
    quietFfmpegLogs(); // once: a later decoder does not set its own level again
    av_log_set_level(shown ? AV_LOG_WARNING : AV_LOG_QUIET);
}

} // namespace platform
