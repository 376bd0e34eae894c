// Sound and picture of saved clips and joined movies stay in step as ffmpeg plays them: in the
// fixture the tone changes frequency at every shot change, and the change has to come as long
// after each span's first frame in the written file as it comes after that frame in the source.
#include "avi_write_util.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace {

using namespace writetest;

constexpr int kRate = 48000;
constexpr LONG kSceneStarts[] = {0, 13, 31, 46, 62};
constexpr LONG kFrames = 80;
constexpr double kFps = 25;

double toneOf(int scene) {
    return 500.0 + 600.0 * scene;
}

LONG sceneLength(int scene) {
    return (scene + 1 < 5 ? kSceneStarts[scene + 1] : kFrames) - kSceneStarts[scene];
}

std::string syncFixture(const std::string& name) {
    static const bool made = [] {
        const std::string cmd = "sh " +
                                quote(std::string(SCENORA_FIXTURE_DIR) + "/make-sync-fixtures.sh") +
                                " " + quote(SCENORA_SYNC_FIXTURES);
        return std::system(cmd.c_str()) == 0;
    }();
    (void)made;
    return std::string(SCENORA_SYNC_FIXTURES) + "/" + name;
}

// ffmpeg's decode of the first sound stream, mono at 48 kHz, placed on the file's timeline:
// sample i plays at start + i / kRate seconds, relative to the first picture. errors: what
// ffmpeg said while decoding every stream; codec: the sound's codec as ffprobe names it.
struct Decoded {
    std::vector<float> samples;
    double start = 0;
    std::string errors, codec;
    double at(double t) const { return (t - start) * kRate; } // sample index of time t
};

Decoded decodeSound(const std::string& path) {
    Decoded d;
    std::istringstream lines(run("ffprobe -v error -show_entries "
                                 "stream=codec_type,codec_name,start_time -of csv=p=0 " +
                                 quote(path)));
    std::string line;
    double video = 0, sound = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, type, start;
        std::getline(fields, name, ',');
        std::getline(fields, type, ',');
        std::getline(fields, start, ',');
        if (type == "video")
            video = std::atof(start.c_str());
        else if (type == "audio" && d.codec.empty())
            d.codec = name, sound = std::atof(start.c_str());
    }
    d.start = sound - video;
    ScratchDir dir;
    const std::string errors = dir.file("errors");
    const std::string cmd = "ffmpeg -nostdin -v error -i " + quote(path) +
                            " -map 0:a:0 -ac 1 -ar 48000 -f s16le -acodec pcm_s16le pipe:1 "
                            "-map 0:v -f null - 2>" +
                            quote(errors);
    if (FILE* p = popen(cmd.c_str(), "r")) {
        std::int16_t buf[4096];
        std::size_t n;
        while ((n = fread(buf, sizeof buf[0], 4096, p)) > 0)
            for (std::size_t i = 0; i < n; ++i)
                d.samples.push_back(buf[i] / 32768.0f);
        pclose(p);
    }
    std::ifstream in(errors);
    d.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return d;
}

// Amplitude of frequency f in a Hann window of n samples centred on sample c (0 outside).
double toneAmplitude(const std::vector<float>& x, double f, long c, long n) {
    double re = 0, im = 0, wsum = 0;
    for (long i = 0; i < n; ++i) {
        const long k = c - n / 2 + i;
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / n);
        wsum += w;
        if (k < 0 || k >= long(x.size()))
            continue;
        const double ph = 2 * M_PI * f * k / kRate;
        re += w * x[std::size_t(k)] * std::cos(ph);
        im += w * x[std::size_t(k)] * std::sin(ph);
    }
    return 2 * std::hypot(re, im) / wsum;
}

// When tone f reaches half its steady amplitude, searched from `from` seconds on: in windows
// of 5 ms every 0.25 ms. NaN when it never does within 150 ms.
double toneOnset(const Decoded& d, double f, double from) {
    const long n = kRate / 200;
    const double steady = toneAmplitude(d.samples, f, long(d.at(from + 0.1)), kRate / 25);
    if (steady < 0.05)
        return std::nan("");
    for (double t = from; t < from + 0.15; t += 0.00025)
        if (toneAmplitude(d.samples, f, long(d.at(t)), n) >= 0.5 * steady)
            return t;
    return std::nan("");
}

// How far the written sound differs from the source's over the 100 ms from a span's start:
// the energy of the difference relative to the source's. Sound encoded again in a lossy codec
// stays under 0.01 after a join; a misplaced span, noise or silence comes near 1 or above. (At
// the very start of a file the decoder's own priming fills the first block's worth.)
double mismatch(const Decoded& out, double outStart, const Decoded& src, double srcStart) {
    double diff = 0, energy = 0;
    for (long k = 0; k < kRate / 10; ++k) {
        const long i = std::lround(out.at(outStart) + k), j = std::lround(src.at(srcStart) + k);
        const double a = i >= 0 && i < long(out.samples.size()) ? out.samples[std::size_t(i)] : 0;
        const double b = j >= 0 && j < long(src.samples.size()) ? src.samples[std::size_t(j)] : 0;
        diff += (a - b) * (a - b);
        energy += b * b;
    }
    return energy > 0 ? diff / energy : 1;
}

// Picture and sound of the given scenes, each cut as the scene exports cut them: the frames,
// and the sound from the sample holding the first frame's millisecond to the one before the
// sample holding the next frame's.
struct Edit {
    FilePtr file;
    StreamPtr video, audio;
};

Edit cutScenes(const std::string& path, const std::vector<int>& scenes) {
    Edit e;
    e.file = openRead(path);
    StreamPtr v = getStream(e.file.get(), streamtypeVIDEO);
    StreamPtr a = getStream(e.file.get(), streamtypeAUDIO);
    if (!v || !a)
        return e;
    e.video = editable(nullptr);
    e.audio = editable(nullptr);
    const LONG duration = AVIStreamSampleToTime(a.get(), AVIStreamLength(a.get()));
    for (int s : scenes) {
        const LONG f0 = kSceneStarts[s], f1 = f0 + sceneLength(s);
        LONG at = AVIStreamLength(e.video.get()), len = 0;
        EXPECT_EQ(EditStreamPaste(e.video.get(), &at, &len, v.get(), f0, f1 - f0), AVIERR_OK);
        const LONG t0 = AVIStreamSampleToTime(v.get(), f0);
        const LONG t1 = std::min(AVIStreamSampleToTime(v.get(), f1), duration) - 1;
        const LONG a0 = AVIStreamTimeToSample(a.get(), t0);
        const LONG last = AVIStreamTimeToSample(a.get(), t1);
        const LONG next =
            t1 < duration - 1 ? AVIStreamTimeToSample(a.get(), t1 + 1) : AVIStreamLength(a.get());
        const LONG count = next == last ? last - a0 + 1 : next - a0;
        LONG apos = AVIStreamLength(e.audio.get()), alen = 0;
        EXPECT_EQ(EditStreamPaste(e.audio.get(), &apos, &alen, a.get(), a0, count), AVIERR_OK);
    }
    return e;
}

HRESULT saveEdit(const std::string& out, Edit& e) {
    std::vector<PAVISTREAM> streams{e.video.get(), e.audio.get()};
    std::vector<AVICOMPRESSOPTIONS*> options{nullptr, nullptr};
    return AVISaveV(out.c_str(), nullptr, {}, 2, streams.data(), options.data());
}

struct SyncCase {
    const char* name;
    const char* fixture;
    const char* codecName; // of the written sound
};

std::ostream& operator<<(std::ostream& os, const SyncCase& c) {
    return os << c.name;
}

class SoundSyncTest : public ::testing::TestWithParam<SyncCase> {};

// How late each scene's tone starts after the scene's first frame in the source.
std::vector<double> sourceOnsets(const Decoded& src) {
    std::vector<double> out(5, 0.0);
    for (int s = 1; s < 5; ++s)
        out[std::size_t(s)] =
            toneOnset(src, toneOf(s), kSceneStarts[s] / kFps - 0.03) - kSceneStarts[s] / kFps;
    return out;
}

// Every clip of one scene: the tone starts as long after its first frame as in the source.
TEST_P(SoundSyncTest, ClipsStartWithTheirScenesSound) {
    const SyncCase& c = GetParam();
    const std::string src = syncFixture(c.fixture);
    const Decoded source = decodeSound(src);
    ASSERT_FALSE(source.samples.empty()) << src;
    const std::vector<double> expected = sourceOnsets(source);
    ScratchDir dir;
    for (int s = 1; s < 5; ++s) {
        const std::string out = dir.file("scene" + std::to_string(s) + ".avi");
        Edit e = cutScenes(src, {s});
        ASSERT_TRUE(e.audio);
        ASSERT_EQ(saveEdit(out, e), AVIERR_OK);
        const Decoded clip = decodeSound(out);
        EXPECT_EQ(clip.errors, "") << "scene " << s;
        EXPECT_EQ(clip.codec, c.codecName);
        const double onset = toneOnset(clip, toneOf(s), -0.03);
        std::printf("%s clip %d: source %+.1f ms, clip %+.1f ms, off by %+.1f ms\n", c.name, s,
                    1000 * expected[std::size_t(s)], 1000 * onset,
                    1000 * (onset - expected[std::size_t(s)]));
        EXPECT_NEAR(onset, expected[std::size_t(s)], 0.005) << "scene " << s;
    }
}

// Scenes out of order joined into one movie: every span's tone starts as long after the span's
// first frame as in the source, and after every join the sound is the source's own, without
// noise or silence.
TEST_P(SoundSyncTest, JoinedScenesKeepTheirOwnTiming) {
    const SyncCase& c = GetParam();
    const std::string src = syncFixture(c.fixture);
    const Decoded source = decodeSound(src);
    ASSERT_FALSE(source.samples.empty()) << src;
    const std::vector<double> expected = sourceOnsets(source);
    const std::vector<int> order{3, 1, 4, 2};
    ScratchDir dir;
    const std::string out = dir.file("movie.avi");
    Edit e = cutScenes(src, order);
    ASSERT_TRUE(e.audio);
    ASSERT_EQ(saveEdit(out, e), AVIERR_OK);
    const Decoded movie = decodeSound(out);
    EXPECT_EQ(movie.errors, "");
    EXPECT_EQ(movie.codec, c.codecName);
    double spanStart = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const int s = order[i];
        const double onset = toneOnset(movie, toneOf(s), spanStart - 0.03) - spanStart;
        const double differs = mismatch(movie, spanStart, source, kSceneStarts[s] / kFps);
        std::printf("%s join %zu (scene %d): source %+.1f ms, movie %+.1f ms, off by %+.1f ms, "
                    "mismatch %.3f\n",
                    c.name, i, s, 1000 * expected[std::size_t(s)], 1000 * onset,
                    1000 * (onset - expected[std::size_t(s)]), differs);
        EXPECT_NEAR(onset, expected[std::size_t(s)], 0.005) << "span " << i << ", scene " << s;
        if (i > 0) {
            EXPECT_LT(differs, 0.05) << "span " << i << ", scene " << s;
        }
        spanStart += sceneLength(s) / kFps;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, SoundSyncTest,
                         ::testing::Values(SyncCase{"Pcm", "pcm.avi", "pcm_s16le"},
                                           SyncCase{"Mp3Cbr", "mp3cbr.avi", "mp3"},
                                           SyncCase{"Mp3Vbr", "mp3vbr.avi", "mp3"},
                                           SyncCase{"Ac3", "ac3.avi", "ac3"},
                                           SyncCase{"MsAdpcm", "adpcm.avi", "adpcm_ms"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Chunks of the first sound stream stored empty (ffmpeg's writer begins the interleave with
// one, others leave them where they had nothing to write).
int emptySoundChunks(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int n = 0;
    for (std::size_t at = data.find("01wb"); at != std::string::npos;
         at = data.find("01wb", at + 4))
        if (data.compare(at + 4, 4, std::string(4, '\0')) == 0)
            ++n;
    return n;
}

// Sound stored a block per chunk: an empty chunk is no block, as ffmpeg reads it, so the
// blocks after it keep the times ffmpeg gives them.
TEST(SoundBlocks, EmptyChunksHoldNoBlock) {
    for (const char* name : {"mp3vbr.avi", "ac3.avi"}) {
        const std::string path = syncFixture(name);
        ASSERT_GT(emptySoundChunks(path), 0) << name;
        FilePtr f = openRead(path);
        StreamPtr a = getStream(f.get(), streamtypeAUDIO);
        ASSERT_TRUE(a) << name;
        const auto probed = probe(path);
        ASSERT_EQ(probed.size(), 2u) << name;
        EXPECT_EQ(AVIStreamLength(a.get()), probed[1].nbReadPackets) << name;
    }
}

} // namespace

namespace {

// The checksum of each packet of the first sound stream, as ffmpeg reads them.
std::vector<std::string> soundPackets(const std::string& path) {
    std::istringstream lines(
        run("ffmpeg -nostdin -v error -i " + quote(path) + " -map 0:a:0 -c copy -f framemd5 -"));
    std::vector<std::string> sums;
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] != '#')
            sums.push_back(line.substr(line.find_last_of(',') + 1));
    return sums;
}

// A clip from the movie's first frame needs no new placing: its sound is copied as stored.
TEST(SoundSync, ClipFromTheFirstFrameCopiesItsSound) {
    for (const char* name : {"mp3vbr.avi", "ac3.avi", "adpcm.avi"}) {
        const std::string src = syncFixture(name);
        ScratchDir dir;
        const std::string out = dir.file("scene0.avi");
        Edit e = cutScenes(src, {0});
        ASSERT_TRUE(e.audio) << name;
        ASSERT_EQ(saveEdit(out, e), AVIERR_OK) << name;
        const std::vector<std::string> source = soundPackets(src), clip = soundPackets(out);
        ASSERT_GT(clip.size(), 10u) << name;
        ASSERT_GE(source.size(), clip.size()) << name;
        EXPECT_TRUE(std::equal(clip.begin(), clip.end(), source.begin())) << name;
    }
}

} // namespace
