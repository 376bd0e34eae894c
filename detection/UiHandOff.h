// Synchronous hand-off of calls from the detection worker to the user-interface thread.
//
// The worker calls send(f): f runs on the user-interface thread while the worker waits. The
// user-interface side provides an IUiDispatcher whose wake() makes its thread call drain() soon:
// the GUI with a queued call (QMetaObject::invokeMethod(receiver, [h] { h->drain(); },
// Qt::QueuedConnection)), the command-line tool from its own loop (CLoopDispatcher). cancel() lets
// the owner end the hand-off for good, for example before it waits for the worker to finish, so a
// worker blocked in send() returns at once instead of waiting on a thread that is itself waiting.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class IUiDispatcher {
public:
    virtual ~IUiDispatcher() = default;
    // Called from any thread: arrange for CUiHandOff::drain() to run on the UI thread.
    virtual void wake() = 0;
};

class CUiHandOff {
public:
    // Built on the user-interface thread; dispatcher is borrowed.
    explicit CUiHandOff(IUiDispatcher* dispatcher);
    ~CUiHandOff();

    // Runs f on the user-interface thread and waits for it; on that thread it runs f at once.
    // Returns false (f not run) once the hand-off is cancelled. An exception thrown by f is
    // passed back to the caller of send.
    bool send(const std::function<void()>& f);
    // Runs every queued call; user-interface thread only.
    void drain();
    // Wakes the user-interface thread without a call, for a change its loop waits for (the
    // end of a run). Any thread; nothing once the hand-off is cancelled.
    void notify();
    // Refuses further calls and releases every waiting sender without running its call.
    void cancel();
    bool isCancelled() const;
    bool onUiThread() const { return std::this_thread::get_id() == m_uiThread; }

private:
    struct Call {
        std::function<void()> f;
        bool running = false;
        bool done = false;
        std::exception_ptr error;
    };

    IUiDispatcher* m_pDispatcher;
    std::thread::id m_uiThread;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::shared_ptr<Call>> m_queue;
    bool m_bCancelled = false;
};

// A dispatcher for a user-interface thread that is a plain loop: the loop calls
// runUntil(condition), which drains the hand-off whenever woken and returns once the condition
// holds (the condition is tested after each wake and after each notify()).
class CLoopDispatcher : public IUiDispatcher {
public:
    void attach(CUiHandOff* handOff) { m_pHandOff = handOff; }
    void wake() override;
    // Wakes the loop so that it re-tests its condition.
    void notify() { wake(); }
    void runUntil(const std::function<bool()>& condition);

private:
    CUiHandOff* m_pHandOff = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bWoken = false;
};
