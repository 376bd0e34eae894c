// The process-wide table of JPEG operation contexts shared by every ImgJPEGIO. A context holds
// the library records of one read or write, its own error exit and the row cursor; at most
// kContextCount operations run at once, and a caller that finds every context busy waits.
#pragma once

// jpeglib.h needs size_t and FILE declared first.
#include <array>
#include <condition_variable>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <jpeglib.h>
#include <mutex>
#include <string>

namespace Quadrel::jpeg {

constexpr int kContextCount = 15;

struct JpegContext {
    int number = 0;
    // Where the error exit returns to; set by the operation bound to this context.
    std::jmp_buf returnPoint{};
    jpeg_error_mgr errorManager{};
    // The library records live here rather than on the stack, so that their values are
    // well-defined after the error exit's long jump.
    jpeg_compress_struct compress{};
    jpeg_decompress_struct decompress{};
    // Warnings about damaged data count as failures while reading.
    bool warningsFail = false;
    // Where the next row is taken from or put.
    std::uint8_t* cursor = nullptr;
    // Reading into an existing image: its size and component count.
    std::uint32_t expectedWidth = 0;
    std::uint32_t expectedHeight = 0;
    std::uint32_t expectedComponents = 0;
    // Reading into a new image: the buffer the image adopts (allocated with new[]).
    std::uint8_t* buffer = nullptr;
};

class JpegContextPool {
public:
    static JpegContextPool& instance();

    // Takes the lowest-numbered free context, waiting while all are busy.
    JpegContext& acquire();
    void release(JpegContext& context);

    // Number of contexts in use now; for tests and diagnostics.
    int busyCount();

    // Only for the error exits, which are bound to one context number each.
    JpegContext& contextAt(int number) { return m_contexts[number]; }

private:
    JpegContextPool();

    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::array<JpegContext, kContextCount> m_contexts;
    std::array<bool, kContextCount> m_busy{};
};

// Holds one context for the lifetime of a read or write.
class ContextLease {
public:
    ContextLease() : m_context(&JpegContextPool::instance().acquire()) {}
    ~ContextLease() { JpegContextPool::instance().release(*m_context); }
    ContextLease(const ContextLease&) = delete;
    ContextLease& operator=(const ContextLease&) = delete;

    JpegContext& context() const { return *m_context; }

private:
    JpegContext* m_context;
};

// The process-wide comment text: written into every file, extended by the comments of files read.
// Bounded by what one comment segment can carry.
constexpr std::size_t kCommentCapacity = 65533;
std::string commentText();
void appendComment(const std::uint8_t* data, std::size_t length);
void clearComment();

} // namespace Quadrel::jpeg
