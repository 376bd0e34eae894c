#include "detection/UiHandOff.h"

#include <chrono>

CUiHandOff::CUiHandOff(IUiDispatcher* dispatcher)
    : m_pDispatcher(dispatcher), m_uiThread(std::this_thread::get_id()) {}

CUiHandOff::~CUiHandOff() {
    cancel();
}

bool CUiHandOff::send(const std::function<void()>& f) {
    // Queueing here would deadlock, as this thread would wait for its own drain().
    if (onUiThread()) {
        if (isCancelled())
            return false;
        f();
        return true;
    }
    auto call = std::make_shared<Call>();
    call->f = f;
    {
        std::lock_guard lock(m_mutex);
        if (m_bCancelled)
            return false;
        m_queue.push_back(call);
    }
    if (m_pDispatcher)
        m_pDispatcher->wake();
    std::unique_lock lock(m_mutex);
    // A call already running finishes first: it may refer to the sender's locals.
    m_cv.wait(lock, [&] { return call->done || (m_bCancelled && !call->running); });
    if (!call->done)
        return false;
    if (call->error)
        std::rethrow_exception(call->error);
    return true;
}

void CUiHandOff::drain() {
    for (;;) {
        std::shared_ptr<Call> call;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty() || m_bCancelled)
                return;
            call = m_queue.front();
            m_queue.pop_front();
            // Marked under the same lock that takes it off the queue, so cancel() finds a call
            // either still queued or already running.
            call->running = true;
        }
        try {
            call->f();
        } catch (...) {
            call->error = std::current_exception();
        }
        {
            std::lock_guard lock(m_mutex);
            call->running = false;
            call->done = true;
        }
        m_cv.notify_all();
    }
}

void CUiHandOff::notify() {
    if (!isCancelled() && m_pDispatcher)
        m_pDispatcher->wake();
}

void CUiHandOff::cancel() {
    {
        std::lock_guard lock(m_mutex);
        m_bCancelled = true;
        m_queue.clear();
    }
    m_cv.notify_all();
}

bool CUiHandOff::isCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_bCancelled;
}

void CLoopDispatcher::wake() {
    {
        std::lock_guard lock(m_mutex);
        m_bWoken = true;
    }
    m_cv.notify_all();
}

void CLoopDispatcher::runUntil(const std::function<bool()>& condition) {
    for (;;) {
        // Runs without m_mutex held, because a drained call may itself call notify().
        if (m_pHandOff)
            m_pHandOff->drain();
        if (condition())
            return;
        std::unique_lock lock(m_mutex);
        // The time-out only guards against a condition changed without notify().
        m_cv.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_bWoken; });
        // The flag keeps a wake that arrives between drain() and the wait, which would otherwise
        // be lost.
        m_bWoken = false;
    }
}
