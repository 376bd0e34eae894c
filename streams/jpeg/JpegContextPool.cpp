#include "streams/jpeg/JpegContextPool.h"

#include <algorithm>
#include <jerror.h>
#include <utility>

namespace Quadrel::jpeg {
namespace {

// The library calls these through C function pointers; they never let a C++ exception pass and
// hold no object with a destructor, so the long jump back to the operation skips nothing.

// Each context has an error exit of its own, which returns only to the operation bound to it.
// The library's memory for the operation is released before the jump.
template <int N> void errorExit(j_common_ptr common) {
    JpegContext& context = JpegContextPool::instance().contextAt(N);
    jpeg_destroy(common);
    std::longjmp(context.returnPoint, 1);
}

// Trace messages and warnings are dropped, except that a warning about damaged data fails a read.
template <int N> void emitMessage(j_common_ptr common, int level) {
    JpegContext& context = JpegContextPool::instance().contextAt(N);
    if (level >= 0 || !context.warningsFail) {
        return;
    }
    switch (common->err->msg_code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
        errorExit<N>(common);
        break;
    default:
        break;
    }
}

// No library text reaches the process's output.
void outputMessage(j_common_ptr) {}

template <int... N>
void bindErrorExits(std::array<JpegContext, kContextCount>& contexts,
                    std::integer_sequence<int, N...>) {
    ((contexts[N].errorManager.error_exit = &errorExit<N>), ...);
    ((contexts[N].errorManager.emit_message = &emitMessage<N>), ...);
}

std::mutex& commentMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& comment() {
    static std::string text;
    return text;
}

} // namespace

JpegContextPool& JpegContextPool::instance() {
    // Created on first use, destroyed at process exit.
    static JpegContextPool pool;
    return pool;
}

JpegContextPool::JpegContextPool() {
    for (int i = 0; i < kContextCount; ++i) {
        m_contexts[i].number = i;
        jpeg_std_error(&m_contexts[i].errorManager);
        m_contexts[i].errorManager.output_message = &outputMessage;
    }
    bindErrorExits(m_contexts, std::make_integer_sequence<int, kContextCount>{});
}

JpegContext& JpegContextPool::acquire() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        auto free = std::find(m_busy.begin(), m_busy.end(), false);
        if (free != m_busy.end()) {
            *free = true;
            JpegContext& context = m_contexts[free - m_busy.begin()];
            context.warningsFail = false;
            context.cursor = nullptr;
            context.expectedWidth = context.expectedHeight = context.expectedComponents = 0;
            context.buffer = nullptr;
            return context;
        }
        m_freed.wait(lock);
    }
}

void JpegContextPool::release(JpegContext& context) {
    {
        std::lock_guard lock(m_mutex);
        m_busy[context.number] = false;
    }
    m_freed.notify_one();
}

int JpegContextPool::busyCount() {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count(m_busy.begin(), m_busy.end(), true));
}

std::string commentText() {
    std::lock_guard lock(commentMutex());
    return comment();
}

void appendComment(const std::uint8_t* data, std::size_t length) {
    std::lock_guard lock(commentMutex());
    std::string& text = comment();
    const std::size_t room = kCommentCapacity - std::min(kCommentCapacity, text.size());
    text.append(reinterpret_cast<const char*>(data), std::min(room, length));
}

void clearComment() {
    std::lock_guard lock(commentMutex());
    comment().clear();
}

} // namespace Quadrel::jpeg
