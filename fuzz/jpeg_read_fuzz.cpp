// Fuzzes the JPEG reader as the library reads files: into a new buffer sized from the header,
// then once more into a target of the size and colour found.
#include "streams/jpeg/JpegCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

using namespace Quadrel::jpeg;

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::unique_ptr<std::FILE, FileCloser> memoryFile(const std::uint8_t* data, std::size_t size) {
    return std::unique_ptr<std::FILE, FileCloser>(
        size ? fmemopen(const_cast<std::uint8_t*>(data), size, "rb") : nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ReadResult found;
    std::unique_ptr<std::uint8_t[]> pixels;
    ReadOutcome outcome;
    {
        auto file = memoryFile(data, size);
        if (!file) {
            return 0;
        }
        ContextLease lease;
        JpegContext& context = lease.context();
        context.expectedComponents = 0;
        outcome = decompressImage(context, file.get(), found);
        pixels.reset(context.buffer);
        context.buffer = nullptr;
    }
    if (outcome == ReadOutcome::ok && found.width * std::uint64_t(found.height) < (1u << 22)) {
        std::unique_ptr<std::uint8_t[]> target(
            new std::uint8_t[std::size_t(found.width) * found.height * found.components]);
        auto file = memoryFile(data, size);
        ContextLease lease;
        JpegContext& context = lease.context();
        context.expectedWidth = found.width;
        context.expectedHeight = found.height;
        context.expectedComponents = found.components;
        context.cursor = target.get();
        ReadResult again;
        decompressImage(context, file.get(), again);
        context.expectedComponents = 0;
    }
    clearComment(); // the comments read would otherwise fill the shared text for good
    return 0;
}
