// Audio: stored blocks read with AVIStreamRead and converted to PCM give what ffmpeg decodes.
#include "avi_test_util.h"

#include <gtest/gtest.h>

using namespace avitest;

namespace {

struct AudioCase {
    const char* file;
    WORD tag;
    WORD pcmBits;
    double minPsnr;    // INFINITY: identical samples
    // 0 stands for the source's own channel count when the suggested format is checked, so only
    // the rows that are mixed down have to name a number.
    WORD channels = 0; // of the PCM made: 0 as the source, 2 for sound mixed down to stereo
};

std::ostream& operator<<(std::ostream& os, const AudioCase& c) {
    return os << c.file;
}

const AudioCase kAudioCases[] = {
    {"mjpeg-pcm16.avi", WAVE_FORMAT_PCM, 16, INFINITY},
    {"ffv1-pcm8.avi", WAVE_FORMAT_PCM, 8, INFINITY},
    {"xvid-bframes-mp3cbr.avi", WAVE_FORMAT_MPEGLAYER3, 16, 60},
    {"divx-mp3vbr.avi", WAVE_FORMAT_MPEGLAYER3, 16, 60},
    {"mp3-bytes.avi", WAVE_FORMAT_MPEGLAYER3, 16, 60},
    {"msmpeg4v2-ac3.avi", WAVE_FORMAT_DOLBY_AC3, 16, 60},
    {"dv-adpcm-ms.avi", WAVE_FORMAT_ADPCM, 16, INFINITY},
    {"huffyuv-adpcm-ima.avi", WAVE_FORMAT_IMA_ADPCM, 16, INFINITY},
    {"msmpeg4v3-alaw.avi", WAVE_FORMAT_ALAW, 16, INFINITY},
    {"h264-mulaw.avi", WAVE_FORMAT_MULAW, 16, INFINITY},
    // Extensible headers decode by their SubFormat; 5.1 is mixed down as ffmpeg mixes it.
    {"ext-s24.avi", WAVE_FORMAT_EXTENSIBLE, 16, INFINITY},
    {"ext-f32.avi", WAVE_FORMAT_EXTENSIBLE, 16, INFINITY},
    {"ext-pcm6.avi", WAVE_FORMAT_EXTENSIBLE, 16, 60, 2},
    {"ext-ac3.avi", WAVE_FORMAT_EXTENSIBLE, 16, 60, 2},
};

// Deleter for std::unique_ptr, so the conversion stream is closed on every way out of a scope,
// including the early return of a failed ASSERT.
struct AcmCloser {
    void operator()(AcmStream* s) const { acmStreamClose(s, 0); }
};

// Converts the whole stream, reading `perRead` samples at a time.
std::vector<std::uint8_t> convertAll(AviStream* s, const WAVEFORMATEX& pcm, LONG perRead) {
    LONG size = 0;
    // A null buffer asks only for the size of the format. The second call then fills a buffer of
    // exactly that size, codec data after the WAVEFORMATEX included.
    EXPECT_EQ(AVIStreamReadFormat(s, 0, nullptr, &size), AVIERR_OK);
    std::vector<std::uint8_t> format(size);
    EXPECT_EQ(AVIStreamReadFormat(s, 0, format.data(), &size), AVIERR_OK);
    HACMSTREAM raw = nullptr;
    EXPECT_EQ(acmStreamOpen(&raw, nullptr, reinterpret_cast<WAVEFORMATEX*>(format.data()), &pcm,
                            nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME),
              MMSYSERR_NOERROR);
    std::unique_ptr<AcmStream, AcmCloser> acm(raw);
    std::vector<std::uint8_t> out;
    // EXPECT does not leave the function, so a failed open gets this far with a null handle. The
    // empty result then fails the size comparison in the caller.
    if (!acm) {
        return out;
    }
    bool first = true;
    for (LONG pos = AVIStreamStart(s); pos < AVIStreamStart(s) + AVIStreamLength(s);) {
        LONG bytes = 0, got = 0;
        // The same read is made twice: without a buffer it reports how many bytes the samples
        // take, then it fetches them into a buffer of that size.
        EXPECT_EQ(AVIStreamRead(s, pos, perRead, nullptr, 0, &bytes, &got), AVIERR_OK);
        std::vector<std::uint8_t> src(bytes);
        EXPECT_EQ(AVIStreamRead(s, pos, perRead, src.data(), bytes, &bytes, &got), AVIERR_OK);
        // pos moves on by got, so a read that gives no samples would repeat this loop forever.
        if (got <= 0) {
            ADD_FAILURE() << "no samples at " << pos;
            break;
        }
        DWORD dstSize = 0;
        // Asks how much PCM these source bytes can become. The answer only sizes the buffer; what
        // was really written comes back in cbDstLengthUsed.
        EXPECT_EQ(acmStreamSize(acm.get(), DWORD(bytes), &dstSize, ACM_STREAMSIZEF_SOURCE),
                  MMSYSERR_NOERROR);
        std::vector<std::uint8_t> dst(dstSize);
        ACMSTREAMHEADER h{};
        h.cbStruct = sizeof h;
        h.pbSrc = src.data();
        h.cbSrcLength = DWORD(bytes);
        h.pbDst = dst.data();
        h.cbDstLength = dstSize;
        EXPECT_EQ(acmStreamPrepareHeader(acm.get(), &h, 0), MMSYSERR_NOERROR);
        // Worked out before pos moves. With 100 samples from 0, a read at 96 that gets 4 is the
        // last one, since 96 + 4 reaches the end.
        bool last = pos + got >= AVIStreamStart(s) + AVIStreamLength(s);
        // START belongs to the first piece only, because it resets the decoder, and a reset
        // further on would lose what is carried between pieces. END goes with the last piece so
        // that the codec can hand out what it still holds.
        EXPECT_EQ(acmStreamConvert(acm.get(), &h,
                                   ACM_STREAMCONVERTF_BLOCKALIGN |
                                       (first ? ACM_STREAMCONVERTF_START : 0) |
                                       (last ? ACM_STREAMCONVERTF_END : 0)),
                  MMSYSERR_NOERROR);
        EXPECT_TRUE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
        EXPECT_EQ(acmStreamUnprepareHeader(acm.get(), &h, 0), MMSYSERR_NOERROR);
        // Only the used part is kept. Appending all of dst would put the unused zero bytes between
        // the pieces and shift everything after them.
        out.insert(out.end(), dst.begin(), dst.begin() + h.cbDstLengthUsed);
        first = false;
        pos += got;
    }
    return out;
}

class AudioConvert : public testing::TestWithParam<AudioCase> {};

TEST_P(AudioConvert, MatchesFfmpeg) {
    const AudioCase& c = GetParam();
    FilePtr f = openFile(fixture(c.file));
    ASSERT_TRUE(f);
    StreamPtr s = getStream(f.get(), streamtypeAUDIO, 0);
    ASSERT_TRUE(s);
    LONG size = 0;
    ASSERT_EQ(AVIStreamReadFormat(s.get(), 0, nullptr, &size), AVIERR_OK);
    // A PCM format may be stored in 16 bytes, while WAVEFORMATEX has 18. The larger buffer lets
    // the memcpy below read a whole structure, with cbSize as zero.
    std::vector<std::uint8_t> format(std::max<std::size_t>(size, sizeof(WAVEFORMATEX)));
    ASSERT_EQ(AVIStreamReadFormat(s.get(), 0, format.data(), &size), AVIERR_OK);
    WAVEFORMATEX src{};
    std::memcpy(&src, format.data(), sizeof src);
    ASSERT_EQ(src.wFormatTag, c.tag);

    WAVEFORMATEX pcm{};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    // With this flag only the tag in pcm is a request. The other fields are filled in by the call
    // and checked below.
    ASSERT_EQ(acmFormatSuggest(nullptr, reinterpret_cast<const WAVEFORMATEX*>(format.data()), &pcm,
                               sizeof pcm, ACM_FORMATSUGGESTF_WFORMATTAG),
              MMSYSERR_NOERROR);
    EXPECT_EQ(pcm.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(pcm.wBitsPerSample, c.pcmBits);
    EXPECT_EQ(pcm.nChannels, c.channels ? c.channels : src.nChannels);
    EXPECT_EQ(pcm.nSamplesPerSec, src.nSamplesPerSec);
    // For 16-bit stereo this is 2 * 16 / 8 = 4 bytes for each sample frame.
    EXPECT_EQ(pcm.nBlockAlign, pcm.nChannels * pcm.wBitsPerSample / 8);

    std::vector<std::uint8_t> ref = ffmpegAudio(fixture(c.file), c.pcmBits == 8, 0, c.channels);
    ASSERT_FALSE(ref.empty());
    // Whole blocks or chunks per read, and reads of a handful of samples.
    AVISTREAMINFO info;
    AVIStreamInfo(s.get(), &info, sizeof info);
    // A small dwSampleSize, or 0, gets 4096 samples per read, which is 16384 bytes for 16-bit
    // stereo PCM. Larger blocks are read 8 at a time. All three read sizes must give the same PCM,
    // so nothing may be lost or doubled where two reads meet.
    for (LONG perRead : {LONG(info.dwSampleSize <= 4 ? 4096 : 8), LONG(1), LONG(7)}) {
        if (perRead < 8 && info.dwSampleSize <= 4 && c.tag != WAVE_FORMAT_PCM &&
            c.tag != WAVE_FORMAT_ALAW && c.tag != WAVE_FORMAT_MULAW) {
            continue; // byte-stream MP3 cut into pieces that small is not a whole frame
        }
        std::vector<std::uint8_t> got = convertAll(s.get(), pcm, perRead);
        // This must stop the test on a mismatch, because the loop below indexes ref by the size of
        // got.
        ASSERT_EQ(got.size(), ref.size()) << "read " << perRead;
        if (c.pcmBits == 16) {
            // PSNR over 16-bit samples, scaled to bytes of the high part.
            double se = 0;
            for (std::size_t i = 0; i + 1 < got.size(); i += 2) {
                // Samples are little-endian, and the shift binds before the OR: bytes 0x34, 0x12
                // give 0x1234. The cast to int16_t restores the sign.
                double d = double(std::int16_t(got[i] | got[i + 1] << 8)) -
                           double(std::int16_t(ref[i] | ref[i + 1] << 8));
                se += d * d;
            }
            // No error at all would divide by zero, so it counts as INFINITY. That is the only
            // value that passes a row asking for INFINITY. A limit of 60 dB allows a root mean
            // square error of about 33 steps out of 32767.
            double p = se == 0 ? INFINITY
                               : 10 * std::log10(32767.0 * 32767.0 * double(got.size() / 2) / se);
            EXPECT_GE(p, c.minPsnr) << "read " << perRead;
        } else {
            EXPECT_TRUE(got == ref);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AudioConvert, testing::ValuesIn(kAudioCases));

TEST(AudioConvert, AFormatWhoseCodecDataPassesItsChunkIsRefusedAtOpen) {
    // cbSize 65535 in an MP3 format of 30 bytes: the decoder would be handed 64 KiB of
    // whatever follows the format.
    HRESULT hr = AVIERR_OK;
    FilePtr f = openFile(fixture("mp3-cbsize-lies.avi"), &hr);
    EXPECT_FALSE(f);
    EXPECT_EQ(hr, AVIERR_BADFORMAT);
}

TEST(AudioConvert, RefusesWhatItCannotDo) {
    WAVEFORMATEX unknown{};
    unknown.wFormatTag = 0x7777;
    unknown.nChannels = 2;
    unknown.nSamplesPerSec = 44100;
    WAVEFORMATEX pcm{};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    EXPECT_EQ(acmFormatSuggest(nullptr, &unknown, &pcm, sizeof pcm, ACM_FORMATSUGGESTF_WFORMATTAG),
              ACMERR_NOTPOSSIBLE);
    HACMSTREAM s = nullptr;
    // The handle starts out null and has to be null after the failed open, so a caller can test it
    // instead of the result.
    EXPECT_NE(acmStreamOpen(&s, nullptr, &unknown, &pcm, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(s, nullptr);

    WAVEFORMATEX src{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    // A valid PCM source, so the float output tag is the only thing that can make the open fail.
    WAVEFORMATEX floatOut = src;
    floatOut.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    EXPECT_NE(acmStreamOpen(&s, nullptr, &src, &floatOut, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamConvert(nullptr, nullptr, 0), MMSYSERR_INVALPARAM);
}

TEST(AudioConvert, SizesCoverWholeBlocks) {
    FilePtr f = openFile(fixture("dv-adpcm-ms.avi"));
    StreamPtr s = getStream(f.get(), streamtypeAUDIO, 0);
    ASSERT_TRUE(s);
    // Room for the 18 bytes of WAVEFORMATEX and the 32 bytes of coefficients that an MS ADPCM
    // format carries.
    std::vector<std::uint8_t> format(64);
    LONG size = LONG(format.size());
    ASSERT_EQ(AVIStreamReadFormat(s.get(), 0, format.data(), &size), AVIERR_OK);
    auto* src = reinterpret_cast<WAVEFORMATEX*>(format.data());
    WAVEFORMATEX pcm{};
    ASSERT_EQ(acmFormatSuggest(nullptr, src, &pcm, sizeof pcm, 0), MMSYSERR_NOERROR);
    HACMSTREAM raw = nullptr;
    ASSERT_EQ(acmStreamOpen(&raw, nullptr, src, &pcm, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    std::unique_ptr<AcmStream, AcmCloser> acm(raw);
    // One PCM sample still needs one whole ADPCM block; one block gives its samples per block.
    DWORD need = 0;
    // DESTINATION turns the question round: the size given is PCM, and the answer is the source
    // bytes needed to fill it.
    ASSERT_EQ(acmStreamSize(acm.get(), pcm.nBlockAlign, &need, ACM_STREAMSIZEF_DESTINATION),
              MMSYSERR_NOERROR);
    EXPECT_EQ(need, src->nBlockAlign);
    DWORD out = 0;
    ASSERT_EQ(acmStreamSize(acm.get(), src->nBlockAlign, &out, ACM_STREAMSIZEF_SOURCE),
              MMSYSERR_NOERROR);
    // An ADPCM block starts with 7 bytes per channel that already hold two samples, and each later
    // byte holds two more. With one channel, a block of 1024 bytes gives (1024 - 7) * 2 + 2 = 2036
    // samples.
    EXPECT_GE(out, DWORD((src->nBlockAlign - 7 * src->nChannels) * 2 + 2) * pcm.nBlockAlign);
}

} // namespace
