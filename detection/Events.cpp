/*
 * Each event is a flag guarded by its hub's mutex, and waiters sleep on the hub's one condition
 * variable, so a single wait can watch several events. The waiter that finds a flag set clears it
 * under the same lock; repeated sets before that count as one.
 */
#include "detection/Events.h"

#include <cassert>

void CAutoResetEvent::set() {
    {
        std::lock_guard lock(m_hub.m_mutex);
        m_bSignalled = true;
    }
    // Waking one thread could pick one that waits for another event of the hub, and the signal
    // would go unnoticed.
    m_hub.m_cv.notify_all();
}

void CAutoResetEvent::wait() {
    std::unique_lock lock(m_hub.m_mutex);
    m_hub.m_cv.wait(lock, [this] { return m_bSignalled; });
    m_bSignalled = false;
}

bool CAutoResetEvent::waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_hub.m_mutex);
    if (!m_hub.m_cv.wait_for(lock, timeout, [this] { return m_bSignalled; }))
        return false;
    m_bSignalled = false;
    return true;
}

int CAutoResetEvent::waitAny(std::initializer_list<CAutoResetEvent*> events) {
    assert(events.size() > 0);
    CEventHub& hub = (*events.begin())->m_hub;
    std::unique_lock lock(hub.m_mutex);
    int found = -1;
    hub.m_cv.wait(lock, [&] {
        int i = 0;
        for (CAutoResetEvent* e : events) {
            assert(&e->m_hub == &hub);
            if (e->m_bSignalled) {
                e->m_bSignalled = false;
                found = i;
                return true;
            }
            ++i;
        }
        return false;
    });
    return found;
}
