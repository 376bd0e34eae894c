// AVI files for the stream tests (made by tests/fixtures/make-stream-fixtures.sh) and ffmpeg as
// the independent judge of what the tests read and write.
#pragma once

#include "media/exceptionCode.h"
#include "support/Command.h"
#include "support/ExpectCode.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace streamtest {

inline std::string quote(const std::string& s) {
    return scenora_test::shellQuote(s);
}

// What a shell command printed on stdout.
using scenora_test::ffprobe;
using scenora_test::run;

// The fixture folder, made on first use when the CTest fixture has not run (a test binary run
// by hand).
inline std::string fixture(const std::string& name) {
    static const std::string dir = [] {
        std::string d = SCENORA_STREAM_FIXTURES;
        if (!std::filesystem::exists(d + "/.stamp")) {
            std::string cmd = "sh " +
                              quote(std::string(SCENORA_FIXTURE_DIR) + "/make-stream-fixtures.sh") +
                              " " + quote(d);
            EXPECT_EQ(std::system(cmd.c_str()), 0);
        }
        return d;
    }();
    return dir + "/" + name;
}

// ffprobe's decoded frame count of stream index (video) or its sample count (audio).
inline long probeCount(const std::string& path, const std::string& stream) {
    std::string out =
        run("ffprobe -v error -count_frames -select_streams " + stream +
            " -show_entries stream=nb_read_frames -of default=nw=1:nk=1 " + quote(path));
    return out.empty() ? -1 : std::strtol(out.c_str(), nullptr, 10);
}

inline long probeAudioSamples(const std::string& path) {
    std::string out = run("ffmpeg -nostdin -v error -i " + quote(path) +
                          " -map 0:a:0 -f s16le -ac 1 -ar 8000 - | wc -c");
    return out.empty() ? -1 : std::strtol(out.c_str(), nullptr, 10) / 2;
}

inline std::string probeStreamTypes(const std::string& path) {
    return ffprobe("-show_entries stream=codec_type -of csv=p=0", path);
}

// Raw bytes ffmpeg decodes: video frame n as rgb24, or audio as 16-bit mono PCM.
inline std::string ffmpegFrameRgb(const std::string& path, int stream, int n) {
    return run("ffmpeg -nostdin -v error -i " + quote(path) +
               " -map 0:v:" + std::to_string(stream) + " -vf " +
               quote("select=eq(n\\," + std::to_string(n) + ")") +
               " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
}
inline std::string ffmpegAudioS16(const std::string& path) {
    return run("ffmpeg -nostdin -v error -i " + quote(path) + " -map 0:a:0 -f s16le -");
}

// Mean absolute difference of two byte strings of the same size; 255 when the sizes differ.
inline double meanDifference(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) {
        return 255;
    }
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sum +=
            std::abs(int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i])));
    }
    return sum / double(a.size());
}

using scenora_test::codeOf;

// A folder of its own under the build tree's temporary area, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "streams-test-XXXXXX").string();
        m_path = mkdtemp(tmpl.data());
    }
    ~ScratchDir() { std::filesystem::remove_all(m_path); }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    const std::string& path() const { return m_path; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(m_path)) {
            out.push_back(e.path().filename().string());
        }
        return out;
    }

private:
    std::string m_path;
};

} // namespace streamtest
