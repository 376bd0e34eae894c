// Helpers for the writer tests: ffmpeg and ffprobe judge what we write.
#pragma once

#include "support/Command.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace writetest {

inline std::string quote(const std::string& s) {
    return scenora_test::shellQuote(s);
}

// Runs a shell command and returns what it printed (stdout and stderr).
inline std::string run(const std::string& cmd) {
    return scenora_test::run(cmd + " 2>&1");
}

// What ffmpeg says while decoding every stream: empty for a clean file.
inline std::string decodeErrors(const std::string& path) {
    return run("ffmpeg -nostdin -v error -i " + quote(path) + " -f null -");
}

struct ProbedStream {
    std::string codecType, codecName;
    long long nbFrames = -1, nbReadPackets = -1, nbReadFrames = -1;
    long long channels = -1, sampleRate = -1; // audio
};

// ffprobe's view of each stream: header frame count and packets (and decoded frames if asked).
inline std::vector<ProbedStream> probe(const std::string& path, bool countFrames = false) {
    const std::string out =
        run("ffprobe -v error " + std::string(countFrames ? "-count_frames " : "") +
            "-count_packets -show_entries "
            "stream=codec_type,codec_name,nb_frames,nb_read_packets,nb_read_frames,channels,sample_"
            "rate "
            "-of compact=p=0 " +
            quote(path));
    std::vector<ProbedStream> streams;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("codec_type=") == std::string::npos)
            continue;
        ProbedStream s;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '|')) {
            const auto eq = field.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
            const long long n = value.empty() || value == "N/A" ? -1 : std::atoll(value.c_str());
            if (key == "codec_type")
                s.codecType = value;
            else if (key == "codec_name")
                s.codecName = value;
            else if (key == "nb_frames")
                s.nbFrames = n;
            else if (key == "nb_read_packets")
                s.nbReadPackets = n;
            else if (key == "nb_read_frames")
                s.nbReadFrames = n;
            else if (key == "channels")
                s.channels = n;
            else if (key == "sample_rate")
                s.sampleRate = n;
        }
        streams.push_back(s);
    }
    return streams;
}

// Frames of the first video stream decoded by ffmpeg as packed bgr24, top row first; one
// picture per decoded frame (AVI has no timestamps to duplicate or drop frames by).
inline std::vector<std::vector<unsigned char>> decodeFrames(const std::string& path, int w, int h) {
    const std::string cmd = "ffmpeg -nostdin -v error -i " + quote(path) +
                            " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt bgr24 -";
    std::vector<std::vector<unsigned char>> frames;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        const std::size_t size = std::size_t(w) * h * 3;
        std::vector<unsigned char> f(size);
        while (fread(f.data(), 1, size, p) == size)
            frames.push_back(f);
        pclose(p);
    }
    return frames;
}

// Samples per channel that ffmpeg decodes from the first audio stream.
inline long long decodedSamples(const std::string& path) {
    std::istringstream lines(run("ffprobe -v error -select_streams a:0 -show_entries "
                                 "frame=nb_samples -of csv=p=0 " +
                                 quote(path)));
    long long total = 0;
    std::string line;
    while (std::getline(lines, line))
        total += std::atoll(line.c_str());
    return total;
}

// ffprobe's packet flags of the first video stream, one string per packet ("K__", "___" …).
inline std::vector<std::string> packetFlags(const std::string& path) {
    std::istringstream lines(run("ffprobe -v error -select_streams v:0 -show_entries packet=flags "
                                 "-of csv=p=0 " +
                                 quote(path)));
    std::vector<std::string> flags;
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty())
            flags.push_back(line);
    return flags;
}

inline double psnr(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    if (a.size() != b.size() || a.empty())
        return 0;
    double se = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - b[i];
        se += d * d;
    }
    if (se == 0)
        return 1000;
    return 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

// A fresh folder for one test's output, removed with the object.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        char tmpl[] = "/tmp/scenora-write-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

} // namespace writetest

#include "platform/avi/avi_ref.h"
#include "platform/avi/vfw.h"

#include <memory>

namespace writetest {

using FilePtr = AviFileRef;
using StreamPtr = AviStreamRef;

// Source movies of tests/fixtures/make-write-fixtures.sh, made on first use per build folder.
inline std::string writeFixture(const std::string& name) {
    static const bool made = [] {
        const std::string cmd =
            "sh " + quote(std::string(SCENORA_FIXTURE_DIR) + "/make-write-fixtures.sh") + " " +
            quote(SCENORA_WRITE_FIXTURES);
        return std::system(cmd.c_str()) == 0;
    }();
    (void)made;
    return std::string(SCENORA_WRITE_FIXTURES) + "/" + name;
}

inline FilePtr openRead(const std::string& path) {
    PAVIFILE f = nullptr;
    if (AVIFileOpen(&f, path.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr) != AVIERR_OK)
        return nullptr;
    return FilePtr(f);
}

inline StreamPtr getStream(AviFile* f, DWORD type, LONG n = 0) {
    PAVISTREAM s = nullptr;
    if (!f || AVIFileGetStream(f, &s, type, n) != AVIERR_OK)
        return nullptr;
    return StreamPtr(s);
}

inline StreamPtr editable(AviStream* source) {
    PAVISTREAM s = nullptr;
    if (CreateEditableStream(&s, source) != AVIERR_OK)
        return nullptr;
    return StreamPtr(s);
}

} // namespace writetest
