// Helpers for the tests on real movies: the generated fixtures, a document over the real
// engine, and ffprobe/ffmpeg as the independent judges of what was written.
#pragma once

#include "detection/CutDetectionDoc.h"
#include "detection/QuadrelEngine.h"
#include "scripted_engine.h"
#include "support/Command.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace movie_test {

// Shots of the fixtures: cuts at these frames of 150 at 25 fps, 160x120.
inline const std::vector<int> kCutsEveryFrame = {0, 23, 54, 81, 121};
// At the default rate only every 5th frame is examined.
inline const std::vector<int> kCutsEveryFifth = {0, 25, 55, 85, 125};

inline std::string fixture(const char* name) {
    return std::string(SCENORA_DETECTION_FIXTURES) + "/" + name;
}

inline std::string quote(const std::string& s) {
    return scenora_test::shellQuote(s);
}

// Output of a shell command (stdout), and its exit status.
using scenora_test::ffprobe;
using scenora_test::run;

// "video,25\naudio,16\n": stream kinds with the packets ffprobe counts.
inline std::string probeStreams(const std::string& path) {
    return run("ffprobe -v error -count_packets -show_entries stream=codec_type,nb_read_packets "
               "-of csv=p=0 " +
               quote(path) + " 2>&1");
}

inline int videoFrames(const std::string& path) {
    const std::string out = ffprobe(
        "-select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0", path);
    return out.empty() ? -1 : std::stoi(out);
}

// ffmpeg's complaints while decoding the whole file; empty for a clean file.
inline std::string decodeErrors(const std::string& path) {
    return run("ffmpeg -nostdin -v error -i " + quote(path) + " -f null - 2>&1");
}

// Decoded frame n of the first video stream, in the decoder's own pixel format.
inline std::string frameBytes(const std::string& path, int n) {
    return run("ffmpeg -nostdin -v error -i " + quote(path) + " -vf 'select=eq(n\\," +
               std::to_string(n) + ")' -frames:v 1 -f rawvideo - 2>&1");
}

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/scenora-detection-XXXXXX";
        m_path = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// A document over the real engine on the test's thread as the user-interface thread.
class MovieDoc : public ::testing::Test {
protected:
    void SetUp() override {
        doc = std::make_unique<CCutDetectionDoc>(makeQuadrelEngine(), &host, &loop);
        loop.attach(&doc->handOff());
    }
    void TearDown() override { doc.reset(); }
    void detect(const std::string& movie, int processingFps = 5) {
        doc->setProcessingFps(processingFps);
        ASSERT_TRUE(doc->OnOpenDocument(movie)) << (host.boxes.empty() ? "" : host.boxes.back());
        loop.runUntil([&] { return !doc->isRunning(); });
        ASSERT_TRUE(host.boxes.empty()) << host.boxes.front();
    }
    std::vector<int> firstFrames() const {
        std::vector<int> f;
        for (const SceneInfo& s : doc->scenes().infos(nullptr))
            f.push_back(s.frame);
        return f;
    }

    CLoopDispatcher loop;
    RecordingHost host;
    std::unique_ptr<CCutDetectionDoc> doc;
};

} // namespace movie_test
