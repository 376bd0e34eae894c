#include "app/MovieFormats.h"

#include "platform/avi/avi_bitstream.h"
#include "platform/avi/avi_ref.h"

#include <QFile>
#include <cstring>
#include <vector>

namespace {

// Takes the bytes from the low end up, the order in which a FOURCC is stored: 0x47504A4D yields
// 4D, 4A, 50, 47, which reads "MJPG". A byte outside 32..126 becomes '?', whether char is signed
// or not, so the text is always four printable characters.
QString fourccText(DWORD fcc) {
    QString s;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((fcc >> (8 * i)) & 0xFF);
        s += (c >= 32 && c < 127) ? QChar::fromLatin1(c) : QChar(u'?');
    }
    return s;
}

QString channelsText(int n) {
    switch (n) {
    case 1:
        return QStringLiteral("mono");
    case 2:
        return QStringLiteral("stereo");
    default:
        return QStringLiteral("%1 channels").arg(n);
    }
}

} // namespace

QString DescribeVideoCodec(DWORD biCompression, WORD bitCount) {
    if (biCompression == BI_RGB || biCompression == BI_BITFIELDS)
        return QStringLiteral("Uncompressed RGB, %1 bit").arg(bitCount);
    if (biCompression == BI_RLE8 || biCompression == BI_RLE4)
        return QStringLiteral("RLE, %1 bit").arg(bitCount);
    struct Name {
        const char fcc[5];
        const char* name;
    };
    static const Name names[] = {
        {"MJPG", "Motion JPEG"},
        {"FFV1", "FFV1"},
        {"HFYU", "HuffYUV"},
        {"IV50", "Indeo 5"},
        {"IV41", "Indeo 4"},
        {"IV32", "Indeo 3"},
        {"IV31", "Indeo 3"},
        {"CVID", "Cinepak"},
        {"MSVC", "Microsoft Video 1"},
        {"CRAM", "Microsoft Video 1"},
        {"DIB ", "Uncompressed RGB"},
        {"YUY2", "Uncompressed YUV 4:2:2"},
        {"I420", "Uncompressed YUV 4:2:0"},
    };
    const char* name = nullptr;
    if (avi::isMpeg4Part2(biCompression)) {
        name = "MPEG-4 Part 2";
    } else if (avi::isH264(biCompression)) {
        name = "H.264";
    } else {
        const DWORD u = upperFourcc(biCompression);
        for (const Name& n : names) {
            if (u == mmioFOURCC(n.fcc[0], n.fcc[1], n.fcc[2], n.fcc[3])) {
                name = n.name;
                break;
            }
        }
    }
    if (name == nullptr) {
        return fourccText(biCompression);
    }
    return QStringLiteral("%1 (%2)").arg(QString::fromLatin1(name), fourccText(biCompression));
}

QString DescribeAudioFormat(const WAVEFORMATEX& f) {
    const QString ch = channelsText(f.nChannels);
    switch (f.wFormatTag) {
    case WAVE_FORMAT_PCM:
        return QStringLiteral("PCM, %1 bit, %2").arg(f.wBitsPerSample).arg(ch);
    case WAVE_FORMAT_IEEE_FLOAT:
        return QStringLiteral("IEEE float, %1 bit, %2").arg(f.wBitsPerSample).arg(ch);
    case WAVE_FORMAT_ADPCM:
        return QStringLiteral("Microsoft ADPCM, %1").arg(ch);
    case WAVE_FORMAT_IMA_ADPCM:
        return QStringLiteral("IMA ADPCM, %1").arg(ch);
    case WAVE_FORMAT_ALAW:
        return QStringLiteral("A-law, %1").arg(ch);
    case WAVE_FORMAT_MULAW:
        return QStringLiteral("u-law, %1").arg(ch);
    case WAVE_FORMAT_MPEGLAYER3:
        return QStringLiteral("MP3, %1").arg(ch);
    case WAVE_FORMAT_MPEG:
        return QStringLiteral("MPEG audio, %1").arg(ch);
    case WAVE_FORMAT_DOLBY_AC3:
        return QStringLiteral("AC-3, %1").arg(ch);
    default:
        // The tag is padded to four hex digits, so 0x162 with two channels reads "Format 0x0162,
        // stereo".
        return QStringLiteral("Format 0x%1, %2").arg(f.wFormatTag, 4, 16, QLatin1Char('0')).arg(ch);
    }
}

QString DescribeCodecName(const QString& name) {
    static const struct {
        const char* name;
        const char* text;
    } kCodecs[] = {{"h264", "H.264"},        {"hevc", "HEVC (H.265)"},
                   {"vp8", "VP8"},           {"vp9", "VP9"},
                   {"av1", "AV1"},           {"mpeg2video", "MPEG-2"},
                   {"mpeg1video", "MPEG-1"}, {"mpeg4", "MPEG-4 Part 2"},
                   {"prores", "ProRes"},     {"mjpeg", "Motion JPEG"},
                   {"aac", "AAC"},           {"opus", "Opus"},
                   {"vorbis", "Vorbis"},     {"ac3", "AC-3"},
                   {"eac3", "E-AC-3"},       {"mp2", "MPEG Layer 2"},
                   {"mp3", "MP3"},           {"flac", "FLAC"}};
    // The match is exact and case-sensitive. The short name is kept in brackets, so "hevc" gives
    // "HEVC (H.265) (hevc)".
    for (const auto& c : kCodecs)
        if (name == QLatin1String(c.name))
            return QStringLiteral("%1 (%2)").arg(QLatin1String(c.text), name);
    // The PCM variants share one prefix and need no entries of their own: "pcm_s16le" becomes "PCM
    // (pcm_s16le)".
    if (name.startsWith(QLatin1String("pcm_")))
        return QStringLiteral("PCM (%1)").arg(name);
    return name;
}

QString DescribeContainer(const QString& name) {
    static const struct {
        const char* name;
        const char* text;
    } kContainers[] = {{"avi", "AVI"},           {"mp4", "MP4"},        {"mov", "QuickTime"},
                       {"matroska", "Matroska"}, {"mpegts", "MPEG-TS"}, {"mpeg", "MPEG-PS"}};
    for (const auto& c : kContainers)
        if (name == QLatin1String(c.name))
            return QLatin1String(c.text);
    return name;
}

CStreamFormats ReadStreamFormats(const QString& path) {
    CStreamFormats out;
    AVIFileInit();
    AviFileRef file;
    const QByteArray name = QFile::encodeName(path);
    if (AVIFileOpen(file.out(), name.constData(), OF_READ | OF_SHARE_DENY_WRITE, nullptr) !=
        AVIERR_OK) {
        file.detach();
        AVIFileExit();
        return out;
    }
    auto readFormat = [](PAVISTREAM s) {
        std::vector<BYTE> buf;
        LONG size = 0;
        if (AVIStreamReadFormat(s, AVIStreamStart(s), nullptr, &size) != AVIERR_OK || size <= 0 ||
            size > (1 << 20))
            return buf;
        buf.resize(static_cast<std::size_t>(size));
        if (AVIStreamReadFormat(s, AVIStreamStart(s), buf.data(), &size) != AVIERR_OK)
            buf.clear();
        return buf;
    };
    AviStreamRef video;
    if (AVIFileGetStream(file.get(), video.out(), streamtypeVIDEO, 0) == AVIERR_OK) {
        const std::vector<BYTE> f = readFormat(video.get());
        if (f.size() >= sizeof(BITMAPINFOHEADER)) {
            BITMAPINFOHEADER bih;
            std::memcpy(&bih, f.data(), sizeof bih);
            out.video = DescribeVideoCodec(bih.biCompression, bih.biBitCount);
        }
        AVISTREAMORIGIN origin{};
        if (AVIStreamOrigin(video.get(), &origin) == AVIERR_OK) {
            out.container = DescribeContainer(QString::fromLatin1(origin.szContainer));
            out.variableRate = origin.fVariableRate != 0;
            out.rotation = origin.nRotation;
            // Movies read through libavformat: their own codec, not the decoder's format.
            if (std::strcmp(origin.szContainer, "avi") != 0)
                out.video = DescribeCodecName(QString::fromLatin1(origin.szCodec));
        }
    }
    video.reset();
    AviStreamRef audio;
    if (AVIFileGetStream(file.get(), audio.out(), streamtypeAUDIO, 0) == AVIERR_OK) {
        std::vector<BYTE> f = readFormat(audio.get());
        if (f.size() >= 16) { // PCMWAVEFORMAT has no cbSize
            WAVEFORMATEX wf{};
            std::memcpy(&wf, f.data(), std::min(f.size(), sizeof wf));
            out.audio = DescribeAudioFormat(wf);
            AVISTREAMORIGIN origin{};
            if (AVIStreamOrigin(audio.get(), &origin) == AVIERR_OK &&
                std::strcmp(origin.szContainer, "avi") != 0) {
                // Sound is offered as PCM; the line names the stored codec.
                out.audio =
                    DescribeCodecName(QString::fromLatin1(origin.szCodec)) +
                    (wf.nChannels == 1   ? QStringLiteral(", mono")
                     : wf.nChannels == 2 ? QStringLiteral(", stereo")
                                         : QStringLiteral(", %1 channels").arg(wf.nChannels));
            }
        }
    }
    audio.reset();
    file.reset();
    AVIFileExit();
    return out;
}
