// Damaged and hostile files: every one ends in an error result or in a file whose streams read
// and decode within their bounds, never in a crash, a hang or unbounded memory (the asan build
// runs these too).
#include "avi_test_util.h"
#include "platform/avi/avi_reader.h"

#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <set>
#include <string_view>

using namespace avitest;

namespace {

// Uses everything a reader of the file would: headers, every sample, a few decoded frames and
// converted audio blocks.
void exercise(AviFile* f, bool decode) {
    AVIFILEINFO fi;
    ASSERT_EQ(AVIFileInfo(f, &fi, sizeof fi), AVIERR_OK);
    for (LONG n = 0; n < LONG(fi.dwStreams); ++n) {
        StreamPtr s = getStream(f, 0, n);
        ASSERT_TRUE(s);
        AVISTREAMINFO si;
        AVIStreamInfo(s.get(), &si, sizeof si);
        LONG start = AVIStreamStart(s.get());
        LONG length = AVIStreamLength(s.get());
        ASSERT_GE(length, 0);
        std::vector<std::uint8_t> buf(1 << 16);
        for (LONG i = start; i < start + length; i += std::max<LONG>(1, length / 64)) {
            LONG bytes = 0, got = 0;
            HRESULT hr = AVIStreamRead(s.get(), i, 1, buf.data(), LONG(buf.size()), &bytes, &got);
            EXPECT_TRUE(hr == AVIERR_OK || hr == AVIERR_BUFFERTOOSMALL || hr == AVIERR_FILEREAD);
            AVIStreamIsKeyFrame(s.get(), i);
            AVIStreamFindSample(s.get(), i, FIND_PREV | FIND_KEY);
        }
        if (!decode) {
            continue;
        }
        if (si.fccType == streamtypeVIDEO) {
            GetFramePtr g(AVIStreamGetFrameOpen(s.get(), nullptr));
            if (g) {
                for (LONG i : {start, start + length / 2, start + length - 1, start + 1}) {
                    AVIStreamGetFrame(g.get(), i);
                }
            }
        } else if (si.fccType == streamtypeAUDIO) {
            LONG size = 0;
            if (AVIStreamReadFormat(s.get(), 0, nullptr, &size) != AVIERR_OK || size < 18) {
                continue;
            }
            std::vector<std::uint8_t> format(size);
            AVIStreamReadFormat(s.get(), 0, format.data(), &size);
            auto* wf = reinterpret_cast<WAVEFORMATEX*>(format.data());
            WAVEFORMATEX pcm{};
            HACMSTREAM acm = nullptr;
            if (wf->cbSize > size - 18 ||
                acmFormatSuggest(nullptr, wf, &pcm, sizeof pcm, 0) != MMSYSERR_NOERROR ||
                acmStreamOpen(&acm, nullptr, wf, &pcm, nullptr, 0, 0, 0) != MMSYSERR_NOERROR) {
                continue;
            }
            std::vector<std::uint8_t> out(1 << 20);
            for (LONG i = start; i < start + std::min<LONG>(length, 8); ++i) {
                LONG bytes = 0, got = 0;
                if (AVIStreamRead(s.get(), i, 1, buf.data(), LONG(buf.size()), &bytes, &got) !=
                    AVIERR_OK) {
                    continue;
                }
                ACMSTREAMHEADER h{};
                h.cbStruct = sizeof h;
                h.pbSrc = buf.data();
                h.cbSrcLength = DWORD(bytes);
                h.pbDst = out.data();
                h.cbDstLength = DWORD(out.size());
                acmStreamPrepareHeader(acm, &h, 0);
                acmStreamConvert(acm, &h, 0);
                EXPECT_LE(h.cbDstLengthUsed, h.cbDstLength);
                acmStreamUnprepareHeader(acm, &h, 0);
            }
            acmStreamClose(acm, 0);
        }
    }
}

HRESULT openBytes(std::vector<std::uint8_t> data, bool decode) {
    AviFile* f = nullptr;
    HRESULT hr = aviOpenMemoryForReading(std::move(data), &f);
    if (hr == AVIERR_OK) {
        EXPECT_NE(f, nullptr);
        exercise(f, decode);
        AVIFileRelease(f);
    } else {
        EXPECT_EQ(f, nullptr);
        EXPECT_TRUE(hr == AVIERR_BADFORMAT || hr == AVIERR_FILEREAD) << std::hex << hr;
    }
    return hr;
}

TEST(Malformed, TruncatedAnywhere) {
    for (const char* file :
         {"xvid-bframes-mp3cbr.avi", "opendml-only.avi", "dv-adpcm-ms.avi", "raw-pal8.avi"}) {
        std::vector<std::uint8_t> whole = readAll(fixture(file));
        ASSERT_FALSE(whole.empty());
        // Every length through the headers and the first chunks, then spread over the file.
        std::vector<std::size_t> cuts;
        for (std::size_t n = 0; n < std::min<std::size_t>(whole.size(), 4096); n += 3) {
            cuts.push_back(n);
        }
        for (std::size_t n = 4096; n < whole.size(); n += whole.size() / 97) {
            cuts.push_back(n);
        }
        cuts.push_back(whole.size() - 1);
        int opened = 0;
        for (std::size_t i = 0; i < cuts.size(); ++i) {
            std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + cuts[i]);
            opened += openBytes(std::move(cut), i % 16 == 0 || cuts[i] > 4096) == AVIERR_OK;
        }
        EXPECT_GT(opened, 90) << file; // once past the headers, what is there still reads
    }
}

TEST(Malformed, GarbageAndMutatedHeaders) {
    std::mt19937 rng(12345);
    EXPECT_EQ(openBytes({}, true), AVIERR_BADFORMAT);
    std::vector<std::uint8_t> noise(100000);
    for (auto& b : noise) {
        b = std::uint8_t(rng());
    }
    EXPECT_EQ(openBytes(noise, true), AVIERR_BADFORMAT);
    std::memcpy(noise.data(),
                "RIFF\xff\xff\xff\xff"
                "AVI LIST",
                16);
    EXPECT_NE(openBytes(noise, true), AVIERR_OK);

    std::vector<std::uint8_t> whole = readAll(fixture("xvid-bframes-mp3cbr.avi"));
    ASSERT_FALSE(whole.empty());
    for (int round = 0; round < 300; ++round) {
        std::vector<std::uint8_t> d = whole;
        int changes = 1 + int(rng() % 8);
        for (int c = 0; c < changes; ++c) {
            std::size_t at = rng() % 2048; // the headers
            if (rng() % 4 == 0) {
                at = rng() % d.size(); // or anywhere
            }
            d[at] = rng() % 3 == 0 ? 0xFF : std::uint8_t(rng());
        }
        openBytes(std::move(d), round % 4 == 0);
    }
}

// Overwrites the 32-bit value at offset `field` of the data of the n-th chunk with id `fcc`.
bool patch(std::vector<std::uint8_t>& d, const char* fcc, int n, long field, DWORD value) {
    for (std::size_t i = 0; i + 8 < d.size(); ++i) {
        if (std::memcmp(&d[i], fcc, 4) == 0 && n-- == 0) {
            long at = long(i) + 8 + field;
            if (at < 0 || std::size_t(at) + 4 > d.size()) {
                return false;
            }
            std::memcpy(&d[std::size_t(at)], &value, 4);
            return true;
        }
    }
    return false;
}

TEST(Malformed, AbsurdHeaderValues) {
    struct Case {
        const char* what;
        const char* fcc;
        int n;
        long field; // offset in the chunk data; -4 addresses the chunk size
        DWORD value;
        bool opens;
        bool opendml = false; // patch the file with OpenDML indexes only
        DWORD width = 0;      // also patch the width
        DWORD scale = 0;      // also patch the scale of the same stream
    };
    const Case cases[] = {
        {"rate 0", "strh", 0, 24, 0, false},
        {"scale 0", "strh", 0, 20, 0, false},
        {"start past any length", "strh", 0, 28, 0xFFFFFFF0u, false},
        {"width 2^30", "strf", 0, 4, 1u << 30, false},
        {"height -2^30", "strf", 0, 8, DWORD(-(1 << 30)), false},
        {"negative width", "strf", 0, 4, DWORD(-160), false},
        {"16000 x 16000 pixels", "strf", 0, 8, 16000, false, false, 16000},
        {"huge stream count in avih", "avih", 0, 24, 0xFFFFFFFFu, true},
        {"huge suggested buffer", "strh", 0, 36, 0xFFFFFFFFu, true},
        {"huge length in strh", "strh", 0, 32, 0x7FFFFFFFu, true},
        {"strf size past the list", "strf", 0, -4, 0xFFFFFFF0u, false},
        {"idx1 size past the file", "idx1", 0, -4, 0xFFFFFFF0u, true},
        {"idx1 entry offset outside the file", "idx1", 0, 8, 0x7FFFFFF0u, true},
        {"idx1 entry size outside the file", "idx1", 0, 12, 0x7FFFFFF0u, true},
        {"indx entries in use 2^32-1", "indx", 0, 4, 0xFFFFFFFFu, true, true},
        {"indx entry offset outside the file", "indx", 0, 24, 0x7FFFFFF0u, true, true},
        {"indx entry size 2^32-1", "indx", 0, 32, 0xFFFFFFFFu, true, true},
        {"ix00 entries in use 2^32-1", "ix00", 0, 4, 0xFFFFFFFFu, true, true},
        {"ix00 base offset outside", "ix00", 0, 12, 0x7FFFFFF0u, true, true},
        {"ix00 entry size outside", "ix00", 0, 28, 0x7FFFFFF0u, true, true},
        {"movi size past the file", "movi", 0, -12, 0xFFFFFFF0u, true},
        {"RIFF size past the file", "RIFF", 0, -4, 0xFFFFFFF0u, true},
        // Streams whose length in milliseconds passes what a time can hold.
        {"video scale 2^31-1", "strh", 0, 20, 0x7FFFFFFFu, false},
        {"video scale 2^31", "strh", 0, 20, 0x80000000u, false},
        {"video scale 2^32-1", "strh", 0, 20, 0xFFFFFFFFu, false},
        {"audio scale 2^32-1", "strh", 1, 20, 0xFFFFFFFFu, false},
        {"video rate 1 at a long scale", "strh", 0, 24, 1, false, false, 0, 100000000},
        {"video rate 1", "strh", 0, 24, 1, true},
        // A wave format whose codec data would reach past its chunk (cbSize 0xFFFF).
        {"audio cbSize past the format", "strf", 1, 16, 0x0001FFFFu, false},
    };
    std::vector<std::uint8_t> whole = readAll(fixture("xvid-bframes-mp3cbr.avi"));
    std::vector<std::uint8_t> opendml = readAll(fixture("opendml-only.avi"));
    ASSERT_FALSE(whole.empty() || opendml.empty());
    for (const Case& c : cases) {
        std::vector<std::uint8_t> d = c.opendml ? opendml : whole;
        ASSERT_TRUE(patch(d, c.fcc, c.n, c.field, c.value)) << c.what;
        if (c.width) {
            ASSERT_TRUE(patch(d, "strf", 0, 4, c.width));
        }
        if (c.scale) {
            ASSERT_TRUE(patch(d, "strh", c.n, 20, c.scale));
        }
        HRESULT hr = openBytes(d, true);
        EXPECT_EQ(hr == AVIERR_OK, c.opens) << c.what << " " << std::hex << hr;
        if (hr == AVIERR_OK && c.value != 0xFFFFFFFFu && std::strcmp(c.fcc, "strh") != 0) {
            // A broken index is replaced by the next kind or by walking movi.
            AviFile* f = nullptr;
            ASSERT_EQ(aviOpenMemoryForReading(d, &f), AVIERR_OK);
            FilePtr owner(f);
            EXPECT_EQ(AVIStreamLength(getStream(f, streamtypeVIDEO, 0).get()), 51) << c.what;
        }
    }
}

TEST(Malformed, ManyStreamsAreRefused) {
    // A header list with more stream lists than any real file has.
    std::vector<std::uint8_t> whole = readAll(fixture("no-audio.avi"));
    ASSERT_FALSE(whole.empty());
    std::size_t strl = 0;
    for (std::size_t i = 0; i + 12 < whole.size(); ++i) {
        if (std::memcmp(&whole[i + 8], "strl", 4) == 0) {
            strl = i;
            break;
        }
    }
    ASSERT_GT(strl, 0u);
    DWORD strlSize;
    std::memcpy(&strlSize, &whole[strl + 4], 4);
    std::vector<std::uint8_t> one(whole.begin() + strl, whole.begin() + strl + 8 + strlSize);
    std::vector<std::uint8_t> d(whole.begin(), whole.begin() + strl + 8 + strlSize);
    for (int i = 0; i < 200; ++i) {
        d.insert(d.end(), one.begin(), one.end());
    }
    d.insert(d.end(), whole.begin() + strl + 8 + strlSize, whole.end());
    // Grow the hdrl and RIFF sizes by what was added.
    DWORD added = DWORD(one.size() * 200);
    for (std::size_t at : {std::size_t(4), std::size_t(16)}) {
        DWORD v;
        std::memcpy(&v, &d[at], 4);
        v += added;
        std::memcpy(&d[at], &v, 4);
    }
    EXPECT_EQ(openBytes(std::move(d), false), AVIERR_BADFORMAT);
}

} // namespace

namespace {

// MJPEG frames decode ahead on several decoders at once. With damaged chunks in the middle, a
// walk through every frame (and one at a step) gives each sound frame as reading it alone does,
// and the damaged ones (decoded with what a decoder kept from earlier frames) the same way on
// every walk.
TEST(Malformed, DamagedFramesReadInOrderDecodeLikeAloneAndTheSameEveryTime) {
    std::vector<std::uint8_t> bytes = readAll(fixture("mjpeg-pcm16.avi"));
    ASSERT_FALSE(bytes.empty());
    std::vector<std::size_t> chunks; // payload offsets of the video chunks in movi
    const std::size_t movi =
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()).find("movi");
    ASSERT_NE(movi, std::string_view::npos);
    for (std::size_t i = movi; i + 8 < bytes.size(); ++i) {
        if (std::memcmp(&bytes[i], "00dc", 4) == 0) {
            chunks.push_back(i + 8);
        }
    }
    ASSERT_GT(chunks.size(), 30u);
    const std::set<LONG> damaged = {9, 10, 23};
    for (LONG k : damaged) {
        const std::size_t at = chunks[std::size_t(k)];
        for (std::size_t j = at; j < at + 64 && j < bytes.size(); ++j) {
            bytes[j] = static_cast<std::uint8_t>(0x5A ^ j); // no JPEG markers left at its start
        }
    }
    AviFile* raw = nullptr;
    ASSERT_EQ(aviOpenMemoryForReading(bytes, &raw), AVIERR_OK);
    FilePtr f(raw);
    StreamPtr s = getStream(f.get(), streamtypeVIDEO, 0);
    ASSERT_TRUE(s);
    const LONG frames = AVIStreamLength(s.get());
    using Picture = std::optional<std::vector<std::uint8_t>>; // empty: the frame failed
    std::vector<Picture> alone(static_cast<std::size_t>(frames));
    for (LONG i = 0; i < frames; ++i) {
        GetFramePtr g(AVIStreamGetFrameOpen(s.get(), nullptr));
        ASSERT_TRUE(g);
        if (const void* bits = AVIStreamGetFrame(g.get(), i)) {
            alone[std::size_t(i)] = topDownRows(bits);
        }
    }
    for (LONG step : {1, 2}) {
        SCOPED_TRACE(step);
        std::vector<Picture> first;
        for (int walk = 0; walk < 3; ++walk) {
            GetFramePtr g(AVIStreamGetFrameOpen(s.get(), nullptr));
            ASSERT_TRUE(g);
            std::vector<Picture> got;
            for (LONG i = 0; i < frames; i += step) {
                const void* bits = AVIStreamGetFrame(g.get(), i);
                got.push_back(bits ? Picture(topDownRows(bits)) : Picture());
                if (!damaged.count(i)) {
                    ASSERT_TRUE(got.back() == alone[std::size_t(i)]) << "frame " << i;
                }
            }
            if (walk == 0) {
                first = got;
            } else {
                ASSERT_TRUE(got == first) << "walk " << walk;
            }
        }
    }
}

} // namespace
