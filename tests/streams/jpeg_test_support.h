// Helpers for the JPEG tests: a private temporary folder, whole-file reads and writes, running
// the independent readers (identify, ffprobe) and walking JPEG marker segments.
#pragma once

#include "support/Command.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace jpegtest {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "scenora-jpeg-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline std::vector<std::uint8_t> readBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Standard output of a shell command (its arguments are quoted by the caller).
using scenora_test::ffprobe;
using scenora_test::run;

inline std::string quoted(const std::string& path) {
    return scenora_test::shellQuote(path);
}

// One marker segment of a JPEG file: marker byte, offset of the marker, payload (without the
// length field).
struct Segment {
    std::uint8_t marker;
    std::size_t offset;
    std::vector<std::uint8_t> payload;
};

// The segments before the first scan (SOS included, its payload only), in file order.
inline std::vector<Segment> headerSegments(const std::vector<std::uint8_t>& bytes) {
    std::vector<Segment> segments;
    std::size_t at = 2; // after SOI
    while (at + 4 <= bytes.size() && bytes[at] == 0xFF) {
        const std::uint8_t marker = bytes[at + 1];
        const std::size_t length = (bytes[at + 2] << 8) | bytes[at + 3];
        if (length < 2 || at + 2 + length > bytes.size()) {
            break;
        }
        segments.push_back(
            {marker, at,
             std::vector<std::uint8_t>(bytes.begin() + at + 4, bytes.begin() + at + 2 + length)});
        if (marker == 0xDA) {
            break;
        }
        at += 2 + length;
    }
    return segments;
}

inline const Segment* findSegment(const std::vector<Segment>& segments, std::uint8_t marker) {
    for (const Segment& s : segments) {
        if (s.marker == marker) {
            return &s;
        }
    }
    return nullptr;
}

} // namespace jpegtest
