/*
 * Turns a 24-bit bitmap into a PNG built wholly in memory, then writes it out in one go. The
 * pixels are copied row by row, each row behind a filter byte, wrapped as a zlib stream and placed
 * between the IHDR and IEND chunks, each chunk closed by its CRC. The file goes through a
 * ReplacingFile, whose commit runs only after the write and the close have both succeeded.
 */
#include "cli/PngFile.h"

#include "platform/replacefile.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <vector>

namespace cli {

namespace {

// Inverting crc on entry and on exit lets an earlier result be passed in to continue a checksum
// over more data; 0 starts a new one.
std::uint32_t crc32(const std::uint8_t* data, std::size_t n, std::uint32_t crc = 0) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void chunk(std::vector<std::uint8_t>& out, const char* type,
           const std::vector<std::uint8_t>& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    // The CRC covers the type and the data but not the length, so its start is taken after put32;
    // an index stays valid when the inserts reallocate out.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, crc32(out.data() + start, out.size() - start));
}

// The picture's rows, each after its filter byte, in uncompressed deflate blocks: the pictures
// are small and the file needs no compression library.
std::vector<std::uint8_t> zlibStored(const std::vector<std::uint8_t>& raw) {
    std::vector<std::uint8_t> z = {0x78, 0x01};
    std::size_t at = 0;
    // A stored block holds at most 65535 bytes: 70000 bytes give blocks of 65535 and 4465, the
    // second marked last. Testing at the end lets empty input still produce one final block.
    do {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        const bool last = at + n == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<std::uint8_t>(n));
        z.push_back(static_cast<std::uint8_t>(n >> 8));
        z.push_back(static_cast<std::uint8_t>(~n));
        z.push_back(static_cast<std::uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<long>(at),
                 raw.begin() + static_cast<long>(at + n));
        at += n;
    } while (at < raw.size());
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);
    return z;
}

} // namespace

int writePngFromBitmap(const std::string& path, const BITMAPINFOHEADER& header,
                       const std::uint8_t* bits, std::size_t size) {
    const long width = header.biWidth;
    const long height = header.biHeight < 0 ? -static_cast<long>(header.biHeight) : header.biHeight;
    // Bitmap rows are padded to a multiple of 4 bytes: 5 pixels are 15 bytes, so the stride is 16.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t(3);
    if (header.biBitCount != 24 || width <= 0 || height <= 0 ||
        stride * static_cast<std::size_t>(height) > size)
        return EINVAL;
    std::vector<std::uint8_t> raw;
    raw.reserve((static_cast<std::size_t>(width) * 3 + 1) * static_cast<std::size_t>(height));
    for (long y = 0; y < height; ++y) {
        const long row = header.biHeight > 0 ? height - 1 - y : y; // bottom-up rows
        const std::uint8_t* p = bits + static_cast<std::size_t>(row) * stride;
        raw.push_back(0);
        for (long x = 0; x < width; ++x, p += 3) {
            // Bitmap pixels are stored blue, green, red; PNG wants red first.
            raw.push_back(p[2]);
            raw.push_back(p[1]);
            raw.push_back(p[0]);
        }
    }
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    put32(ihdr, static_cast<std::uint32_t>(width));
    put32(ihdr, static_cast<std::uint32_t>(height));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, no interlace
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", zlibStored(raw));
    chunk(png, "IEND", {});

    platform::ReplacingFile out(path, ".png", platform::ReplacingFile::Devices::direct);
    if (out.path().empty())
        return out.error();
    std::FILE* f = std::fopen(out.path().c_str(), "wb");
    int error = f ? 0 : (errno ? errno : EIO);
    if (f && std::fwrite(png.data(), 1, png.size(), f) != png.size())
        error = errno ? errno : EIO;
    // Buffered bytes may be written as late as the close, so its failure counts too, unless an
    // earlier error is already kept.
    if (f && std::fclose(f) != 0 && !error)
        error = errno ? errno : EIO;
    if (!error)
        error = out.commit();
    return error;
}

} // namespace cli
