// Clips and joins of MP4, Matroska, QuickTime, WebM and MPEG-TS movies saved in their own
// container: ffprobe reads what we wrote, copied frames decode to exactly the source's frames
// (framemd5), frames encoded again are close to them, every frame keeps its presentation time
// relative to the clip's start, and the sound holds exactly the samples asked for, in step.
#include "avi_test_util.h"
#include "platform/avi/avi_internal.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

using namespace avitest;

namespace {

std::string movie(const std::string& name) {
    return std::string(SCENORA_CONTAINER_FIXTURES) + "/" + name;
}

std::string text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

// The frames' hashes (framemd5 of the decoded pictures) and presentation times in seconds.
struct Decoded {
    std::vector<std::string> hashes;
    std::vector<double> times;
};

Decoded decodeVideo(const std::string& path) {
    Decoded d;
    std::istringstream in(text(runCommand("ffmpeg -nostdin -v error -i " + quoted(path) +
                                          " -map 0:v:0 -fps_mode passthrough -f framemd5 -")));
    std::string line;
    double tb = 0;
    while (std::getline(in, line)) {
        if (line.rfind("#tb 0:", 0) == 0) {
            int num = 0, den = 1;
            std::sscanf(line.c_str(), "#tb 0: %d/%d", &num, &den);
            tb = double(num) / den;
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream f(line);
        std::string stream, dts, pts, dur, size, hash;
        std::getline(f, stream, ',');
        std::getline(f, dts, ',');
        std::getline(f, pts, ',');
        std::getline(f, dur, ',');
        std::getline(f, size, ',');
        std::getline(f, hash, ',');
        hash.erase(0, hash.find_first_not_of(' '));
        d.hashes.push_back(hash);
        d.times.push_back(std::atof(pts.c_str()) * tb);
    }
    return d;
}

std::string probe(const std::string& path, const std::string& entries, const char* stream) {
    std::string s =
        text(runCommand("ffprobe -v error -select_streams " + std::string(stream) +
                        " -show_entries " + entries + " -of default=nw=1:nk=1 " + quoted(path)));
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
        s.pop_back();
    }
    return s;
}

std::vector<std::int16_t> samples(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// Mean squared difference of got against want moved by lag samples (of one channel, stride
// channels).
double msd(const std::vector<std::int16_t>& got, const std::vector<std::int16_t>& want,
           std::int64_t lag, int channels, std::int64_t from, std::int64_t count) {
    double se = 0;
    std::int64_t n = 0;
    for (std::int64_t i = from; i < from + count; ++i) {
        const std::int64_t j = i + lag;
        if (i < 0 || j < 0 || std::size_t(i * channels) >= got.size() ||
            std::size_t(j * channels) >= want.size()) {
            continue;
        }
        const double d = double(got[std::size_t(i * channels)]) - want[std::size_t(j * channels)];
        se += d * d;
        ++n;
    }
    return n ? se / double(n) : 1e18;
}

struct Case {
    const char* file;
    const char* ext;    // of the saved clip
    const char* format; // ffprobe's format name of it
    const char* codec;  // video codec kept
    bool clean;         // frames are cut to the frame; otherwise from the key frame before
    std::vector<std::pair<LONG, LONG>> spans; // frames [a, b) joined
};

const Case kCases[] = {
    {"cuts.mp4", ".mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", true, {{31, 97}}},
    {"cuts.mp4", ".mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", true, {{10, 40}, {90, 121}}},
    {"cuts.mp4", ".mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", true, {{81, 130}, {0, 54}, {20, 30}}},
    {"cuts-hevc.mp4", ".mp4", "mov,mp4,m4a,3gp,3g2,mj2", "hevc", true, {{31, 97}}},
    {"vfr.mp4", ".mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", true, {{17, 101}}},
    {"cuts.mov", ".mov", "mov,mp4,m4a,3gp,3g2,mj2", "prores", true, {{31, 97}}},
    {"cuts.mkv", ".mkv", "matroska,webm", "vp9", true, {{31, 97}}},
    {"cuts.mkv", ".mkv", "matroska,webm", "vp9", true, {{10, 40}, {90, 121}}},
    {"cuts.webm", ".webm", "matroska,webm", "vp8", true, {{31, 97}}},
    {"cuts-av1.mkv", ".mkv", "matroska,webm", "av1", false, {{31, 97}}},
    {"cuts.ts", ".ts", "mpegts", "mpeg2video", true, {{31, 97}}},
    {"cuts.ts", ".ts", "mpegts", "mpeg2video", true, {{10, 40}, {90, 121}}},
    {"cuts-mpeg4.mp4", ".mp4", "mov,mp4,m4a,3gp,3g2,mj2", "mpeg4", true, {{31, 97}}},
    {"cuts-mpeg4.mp4", ".mp4", "mov,mp4,m4a,3gp,3g2,mj2", "mpeg4", true, {{10, 40}, {90, 121}}},
};

std::string nameOf(const ::testing::TestParamInfo<Case>& info) {
    std::string n = info.param.file;
    for (char& c : n) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return n + "_" + std::to_string(info.param.spans.size()) + "span";
}

class ContainerSave : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("scenora-container-save-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::filesystem::path m_dir;
};

// An edit stream holding the spans of s, each [a, b) of its own positions.
StreamPtr joined(AviStream* s, const std::vector<std::pair<LONG, LONG>>& spans) {
    PAVISTREAM edit = nullptr;
    EXPECT_EQ(CreateEditableStream(&edit, nullptr), AVIERR_OK);
    LONG at = 0;
    for (auto [a, b] : spans) {
        LONG start = a, length = b - a;
        PAVISTREAM part = nullptr;
        EXPECT_EQ(EditStreamCopy(s, &start, &length, &part), AVIERR_OK);
        LONG pos = at, len = length;
        EXPECT_EQ(EditStreamPaste(edit, &pos, &len, part, 0, length), AVIERR_OK);
        AVIStreamRelease(part);
        at += length;
    }
    return StreamPtr(edit);
}

} // namespace

TEST_P(ContainerSave, KeepsTheFramesTimesAndSound) {
    const Case& c = GetParam();
    FilePtr file = openFile(movie(c.file));
    ASSERT_TRUE(file);
    StreamPtr video = getStream(file.get(), streamtypeVIDEO, 0);
    StreamPtr audio = getStream(file.get(), streamtypeAUDIO, 0);
    ASSERT_TRUE(video && audio);
    // The sound of each span from its first frame's time to the time after its last.
    AVISTREAMINFO ai{};
    AVIStreamInfo(audio.get(), &ai, sizeof ai);
    std::vector<std::pair<LONG, LONG>> sound;
    for (auto [a, b] : c.spans) {
        const LONG sa = AVIStreamTimeToSample(audio.get(), AVIStreamSampleToTime(video.get(), a));
        const LONG sb = AVIStreamTimeToSample(audio.get(), AVIStreamSampleToTime(video.get(), b));
        sound.push_back({sa, sb});
    }
    StreamPtr clip = joined(video.get(), c.spans);
    StreamPtr clipSound = joined(audio.get(), sound);
    const std::string out = (m_dir / (std::string("clip") + c.ext)).string();
    PAVISTREAM list[] = {clip.get(), clipSound.get()};
    ASSERT_EQ(AVISaveV(out.c_str(), nullptr, {}, 2, list, nullptr), AVIERR_OK);
    const std::string note = AVISaveNote();

    // ffprobe reads it, ffmpeg decodes it without a complaint.
    EXPECT_EQ(probe(out, "format=format_name", "v:0"), c.format);
    const std::string codec = probe(out, "stream=codec_name", "v:0");
    EXPECT_EQ(codec.substr(0, codec.find('\n')), c.codec);
    EXPECT_EQ(text(runCommand("ffmpeg -nostdin -v error -i " + quoted(out) + " -f null - 2>&1")),
              "");

    const Decoded src = decodeVideo(movie(c.file));
    const Decoded got = decodeVideo(out);
    ASSERT_EQ(src.hashes.size(), std::size_t(AVIStreamLength(video.get())));
    // Which source frames each output frame should be: the spans, or for codecs cut at key
    // frames the frames from the key frame before (the note says so).
    std::vector<LONG> expected;
    std::vector<std::size_t> spanFrames;
    for (std::size_t si = 0; si < c.spans.size(); ++si) {
        const auto [a, b] = c.spans[si];
        LONG first = a, last = b;
        if (!c.clean) {
            first = LONG(std::find(src.hashes.begin(), src.hashes.end(),
                                   got.hashes.empty() ? "" : got.hashes[expected.size()]) -
                         src.hashes.begin());
            ASSERT_LE(first, a);
            // It may end with the group the span ends in, never short of the span.
            last = b;
            if (si + 1 == c.spans.size()) {
                last = first + LONG(got.hashes.size() - expected.size());
            }
            EXPECT_GE(last, b);
            EXPECT_EQ(first != a || last != b, !note.empty()) << note;
        } else {
            EXPECT_EQ(note, "");
        }
        for (LONG n = first; n < last; ++n) {
            expected.push_back(n);
        }
        spanFrames.push_back(std::size_t(last - first));
    }
    ASSERT_EQ(got.hashes.size(), expected.size());
    // Copied frames are identical; encoded ones close (their pictures checked by PSNR below).
    std::size_t same = 0;
    for (std::size_t j = 0; j < expected.size(); ++j) {
        same += got.hashes[j] == src.hashes[std::size_t(expected[j])];
    }
    std::size_t copiable = 0;
    for (auto [a, b] : c.spans) {
        const LONG k = AVIStreamFindSample(video.get(), a, FIND_KEY | FIND_NEXT);
        copiable += k >= 0 && k < b ? std::size_t(b - k) : 0;
    }
    // A key frame's leading pictures and a group's last ones may be encoded again.
    EXPECT_GE(same + 6 * c.spans.size(), c.clean ? copiable : expected.size());
    const std::vector<std::uint8_t> srcRgb = ffmpegFrames(movie(c.file));
    const std::vector<std::uint8_t> gotRgb = ffmpegFrames(out);
    const std::size_t frameBytes = srcRgb.size() / src.hashes.size();
    ASSERT_EQ(gotRgb.size(), frameBytes * expected.size());
    for (std::size_t j = 0; j < expected.size(); ++j) {
        EXPECT_GT(psnr(gotRgb.data() + j * frameBytes,
                       srcRgb.data() + std::size_t(expected[j]) * frameBytes, frameBytes),
                  36.0)
            << "frame " << j;
    }
    // Presentation times relative to the clip's start, the spans following each other.
    double spanStart = 0;
    std::size_t j = 0;
    for (std::size_t count : spanFrames) {
        const LONG first = expected[j];
        for (std::size_t i = 0; i < count; ++i, ++j) {
            EXPECT_NEAR(got.times[j] - got.times[0],
                        spanStart + src.times[std::size_t(expected[j])] -
                            src.times[std::size_t(first)],
                        0.0015)
                << "frame " << j;
        }
        const LONG last = expected[j - 1];
        const double end = std::size_t(last + 1) < src.times.size()
                               ? src.times[std::size_t(last + 1)]
                               : src.times[std::size_t(last)] + 0.04;
        spanStart += end - src.times[std::size_t(first)];
    }

    // The sound: exactly the samples asked for, in step with the source's.
    const int channels = int(ai.dwSampleSize / 2);
    const auto srcPcm = samples(ffmpegAudio(movie(c.file), false));
    const auto gotPcm = samples(ffmpegAudio(out, false));
    // Asked: the sound of the frames saved.
    std::int64_t asked = 0;
    const LONG soundLength = AVIStreamLength(audio.get());
    std::vector<std::int64_t> soundStarts;
    for (std::size_t s = 0, at = 0; s < spanFrames.size(); at += spanFrames[s++]) {
        // From the first frame's time to the time after the last, to the sample.
        auto sampleOf = [&](LONG frame) {
            std::int64_t us = 0;
            EXPECT_TRUE(video->sampleTime(frame, us));
            return std::min<std::int64_t>(std::llround(double(us) * ai.dwRate / 1e6), soundLength);
        };
        const std::int64_t sa = sampleOf(expected[at]);
        asked += sampleOf(expected[at + spanFrames[s] - 1] + 1) - sa;
        soundStarts.push_back(sa);
    }
    std::string soundCodec = probe(out, "stream=codec_name", "a:0");
    soundCodec.erase(std::min(soundCodec.find('\n'), soundCodec.size())); // MPEG-TS: programs too
    if (std::string(c.ext) == ".mp4" || std::string(c.ext) == ".mov") {
        // The edit list holds the samples asked for (ffmpeg decodes the last block whole; its
        // MP4 muxer keeps AAC's last packet to a multiple of 256 samples).
        const long long stored = std::atoll(probe(out, "stream=duration_ts", "a:0").c_str());
        EXPECT_GE(stored, asked) << soundCodec;
        EXPECT_LT(stored, asked + (soundCodec == "aac" ? 256 : 1)) << soundCodec;
    } else {
        // Opus ends to the sample; the others with their last block (mp2 1152, Vorbis's
        // window).
        const std::int64_t block = soundCodec == "opus" ? 0 : 2048;
        EXPECT_GE(std::int64_t(gotPcm.size() / std::size_t(channels)), asked) << soundCodec;
        EXPECT_LE(std::int64_t(gotPcm.size() / std::size_t(channels)), asked + block) << soundCodec;
    }
    if (soundCodec == "mp2") {
        // MP2's filter bank delays its decode by 481 samples: the sound encoded again starts that
        // much before the picture, as the source's does (decoded whole, it shows them first).
        const double video = std::atof(probe(out, "stream=start_time", "v:0").c_str());
        const double sound = std::atof(probe(out, "stream=start_time", "a:0").c_str());
        EXPECT_NEAR(video - sound, 481.0 / 48000, 0.0001);
    } else {
        // The first span's sound lines up with the source's at its start sample.
        const std::int64_t from = 2000, count = 4000;
        double best = 1e18;
        std::int64_t bestLag = 0;
        // Within half the tone's period (109 samples), where the best match is unambiguous.
        for (std::int64_t lag = -54; lag <= 54; ++lag) {
            const double e = msd(gotPcm, srcPcm, soundStarts[0] + lag, channels, from, count);
            if (e < best) {
                best = e;
                bestLag = lag;
            }
        }
        EXPECT_LE(std::abs(bestLag), 1) << "sound moved by " << bestLag << " samples";
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, ContainerSave, ::testing::ValuesIn(kCases), nameOf);

// What the muxed save refuses or stops leaves the target as it was; what it keeps of the source
// beyond the frames (the picture's turn) survives; a name ending in .avi still writes AVI.
TEST_F(ContainerSave, RefusalsStopsAndTheSourcesSettings) {
    FilePtr file = openFile(movie("rotated.mp4"));
    ASSERT_TRUE(file);
    StreamPtr video = getStream(file.get(), streamtypeVIDEO, 0);
    ASSERT_TRUE(video);
    StreamPtr clip = joined(video.get(), {{3, 17}});
    const std::string out = (m_dir / "clip.mp4").string();
    const std::string older = "an older file the user owns";
    {
        std::FILE* f = std::fopen(out.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(older.data(), 1, older.size(), f);
        std::fclose(f);
    }
    auto unchanged = [&] { return text(readAll(out)) == older; };
    PAVISTREAM list[] = {clip.get()};

    // Another codec than the stored one is not written in these containers.
    AVICOMPRESSOPTIONS mjpeg{};
    mjpeg.fccType = streamtypeVIDEO;
    mjpeg.fccHandler = mmioFOURCC('M', 'J', 'P', 'G');
    AVICOMPRESSOPTIONS* options[] = {&mjpeg};
    EXPECT_EQ(AVISaveV(out.c_str(), nullptr, {}, 1, list, options), AVIERR_UNSUPPORTED);
    EXPECT_TRUE(unchanged());

    // Stopped halfway: the older file stays, no private file is left.
    int calls = 0;
    EXPECT_EQ(AVISaveV(
                  out.c_str(), nullptr, [&](int) { return ++calls > 1 ? 1 : 0; }, 1, list, nullptr),
              AVIERR_USERABORT);
    EXPECT_TRUE(unchanged());
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(m_dir)) {
        files += e.is_regular_file();
    }
    EXPECT_EQ(files, 1u);

    // Completed: replaced, the turn kept, reported 100 at the end.
    int last = -1;
    EXPECT_EQ(AVISaveV(
                  out.c_str(), nullptr,
                  [&](int p) {
                      last = p;
                      return 0;
                  },
                  1, list, nullptr),
              AVIERR_OK);
    EXPECT_EQ(last, 100);
    EXPECT_EQ(probe(out, "stream_side_data=rotation", "v:0"),
              probe(movie("rotated.mp4"), "stream_side_data=rotation", "v:0"));
    EXPECT_EQ(probe(out, "stream=nb_frames", "v:0"), "14");

    // A name ending in .avi: the AVI writer, as for every other source.
    const std::string avi = (m_dir / "clip.avi").string();
    ASSERT_EQ(AVISaveV(avi.c_str(), nullptr, {}, 1, list, nullptr), AVIERR_OK);
    EXPECT_EQ(probe(avi, "format=format_name", "v:0"), "avi");
    EXPECT_EQ(text(runCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                              "stream=nb_read_frames -of default=nw=1:nk=1 " +
                              quoted(avi))),
              "14\n");
}

// Sound alone (the sound track extracted, or a scene's) in the movie's container: exactly the
// samples asked for, where the container can say so, starting where they start in the source.
TEST_F(ContainerSave, SoundAloneHoldsItsSamples) {
    struct Sound {
        const char* movie;
        const char* ext;
        const char* codec;
    };
    for (const Sound& c : {Sound{"cuts.mkv", ".mkv", "opus"}, Sound{"cuts.mp4", ".mp4", "aac"},
                           Sound{"cuts.mov", ".mov", "pcm_s16le"}}) {
        SCOPED_TRACE(c.movie);
        FilePtr file = openFile(movie(c.movie));
        ASSERT_TRUE(file);
        StreamPtr audio = getStream(file.get(), streamtypeAUDIO, 0);
        ASSERT_TRUE(audio);
        const LONG from = 48000 + 123, count = 96000 - 7;
        StreamPtr part = joined(audio.get(), {{from, from + count}});
        const std::string out = (m_dir / (std::string("sound") + c.ext)).string();
        PAVISTREAM list[] = {part.get()};
        ASSERT_EQ(AVISaveV(out.c_str(), nullptr, {}, 1, list, nullptr), AVIERR_OK);
        EXPECT_EQ(probe(out, "stream=codec_type", "0"), "audio");
        EXPECT_EQ(probe(out, "stream=codec_name", "a:0"), c.codec);
        AVISTREAMINFO ai{};
        AVIStreamInfo(audio.get(), &ai, sizeof ai);
        const int channels = int(ai.dwSampleSize / 2);
        const auto got = samples(ffmpegAudio(out, false));
        const auto src = samples(ffmpegAudio(movie(c.movie), false));
        if (std::string(c.ext) == ".mkv") {
            EXPECT_EQ(got.size() / std::size_t(channels), std::size_t(count));
        } else {
            // The edit list ends where the last packet does; ffmpeg's MP4 muxer keeps AAC's
            // last packet to a multiple of 256 samples.
            const long long stored = std::atoll(probe(out, "stream=duration_ts", "a:0").c_str());
            EXPECT_GE(stored, count);
            EXPECT_LT(stored, count + (std::string(c.codec) == "aac" ? 256 : 1));
        }
        double best = 1e18;
        std::int64_t bestLag = 0;
        for (std::int64_t lag = -54; lag <= 54; ++lag) {
            const double e = msd(got, src, from + lag, channels, 2000, 4000);
            if (e < best) {
                best = e;
                bestLag = lag;
            }
        }
        EXPECT_LE(std::abs(bestLag), 1);
    }
}
