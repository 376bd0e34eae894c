// Names of the codecs of a movie's streams, read from the file's stream headers, for the
// movie properties.
#pragma once

#include "platform/wintypes.h"

#include <QString>

struct CStreamFormats {
    QString video;             // empty when the file or its video stream cannot be read
    QString audio;             // empty without an audio stream
    QString container;         // "AVI", "MP4", "Matroska" …, empty when the file cannot be read
    bool variableRate = false; // the frames keep times of their own
    int rotation = 0;          // degrees clockwise the pictures are turned when shown
};

CStreamFormats ReadStreamFormats(const QString& path);
// "Motion JPEG (MJPG)", "Uncompressed RGB, 24 bit", ...
QString DescribeVideoCodec(DWORD biCompression, WORD bitCount);
// "PCM, 16 bit, stereo", "MP3, mono", ...
QString DescribeAudioFormat(const WAVEFORMATEX& format);
// A codec by libavcodec's short name: "H.264 (h264)", "Opus (opus)" …
QString DescribeCodecName(const QString& name);
// A container by libavformat's short name: "MP4", "QuickTime", "Matroska", "MPEG-TS" …
QString DescribeContainer(const QString& name);
