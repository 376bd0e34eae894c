// Names of the codecs of a movie's streams, read from the file's stream headers, for the
// movie properties.
#pragma once

#include "platform/wintypes.h"

#include <QString>

struct CStreamFormats {
    QString video; // empty when the file or its video stream cannot be read
    QString audio; // empty without an audio stream
};

CStreamFormats ReadStreamFormats(const QString& path);
// "Motion JPEG (MJPG)", "Uncompressed RGB, 24 bit", ...
QString DescribeVideoCodec(DWORD biCompression, WORD bitCount);
// "PCM, 16 bit, stereo", "MP3, mono", ...
QString DescribeAudioFormat(const WAVEFORMATEX& format);
