// Auto-reset events for the detection worker. Events built on one CEventHub can be waited on
// together; the first event of the list wins when several are signalled.
#pragma once

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>

class CEventHub {
public:
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

class CAutoResetEvent {
public:
    explicit CAutoResetEvent(CEventHub& hub) : m_hub(hub) {}
    CAutoResetEvent(const CAutoResetEvent&) = delete;
    CAutoResetEvent& operator=(const CAutoResetEvent&) = delete;

    void set();
    // Waits until signalled and clears the signal.
    void wait();
    // As wait, false when the time ran out first.
    bool waitFor(std::chrono::milliseconds timeout);
    // Index of the first signalled event of the list (its signal cleared), waiting with no
    // time-out. All events must share one hub.
    static int waitAny(std::initializer_list<CAutoResetEvent*> events);

private:
    CEventHub& m_hub;
    bool m_bSignalled = false;
};
