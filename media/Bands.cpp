#include "media/Bands.h"

#include "platform/threadbudget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace Quadrel::detail {
namespace {

// Helper threads that wait for bands; one call at a time uses them.
class BandPool {
public:
    BandPool() {
        // Sized for reading every frame, where the pixel loops matter most.
        const std::size_t helpers = std::min(platform::threadBudget(1).bandHelpers, kMaxBands - 1);
        try {
            for (std::size_t i = 0; i < helpers; ++i) {
                m_threads.emplace_back([this, i] { helperLoop(i + 1); });
            }
        } catch (...) {
            // fewer helpers (none at worst): the bands they would take run on the caller
        }
    }

    ~BandPool() {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        for (auto& t : m_threads) {
            t.join();
        }
    }

    void run(std::size_t count, std::size_t minBand, BandFunction function, void* work) noexcept {
        std::size_t bands =
            std::min(m_threads.size() + 1, count / std::max<std::size_t>(minBand, 1));
        std::unique_lock call(m_callMutex, std::try_to_lock);
        if (bands <= 1 || !call.owns_lock()) {
            function(work, 0, 0, count);
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            m_function = function;
            m_work = work;
            m_count = count;
            m_bands = bands;
            m_pending = bands - 1;
            ++m_generation;
            m_published.store(m_generation, std::memory_order_release);
        }
        m_wake.notify_all();
        function(work, 0, 0, bandEnd(0));
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_pending == 0; });
    }

private:
    std::size_t bandEnd(std::size_t band) const { return m_count * (band + 1) / m_bands; }

    void helperLoop(std::size_t band) {
        std::uint64_t seen = 0;
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_generation == seen && !m_quit) {
                // A frame's steps follow each other closely: a helper that keeps watching for
                // a short while takes the next band without waiting to be woken.
                lock.unlock();
                const auto until = std::chrono::steady_clock::now() + kWatch;
                while (m_published.load(std::memory_order_acquire) == seen &&
                       std::chrono::steady_clock::now() < until) {
                    std::this_thread::yield();
                }
                lock.lock();
            }
            m_wake.wait(lock, [&] { return m_quit || m_generation != seen; });
            if (m_generation == seen) {
                return; // quit, with no band of a running call left to this helper
            }
            seen = m_generation;
            if (band >= m_bands) {
                continue;
            }
            const std::size_t begin = m_count * band / m_bands;
            const std::size_t end = bandEnd(band);
            BandFunction function = m_function;
            void* work = m_work;
            lock.unlock();
            function(work, band, begin, end);
            lock.lock();
            if (--m_pending == 0) {
                m_done.notify_one();
            }
        }
    }

    static constexpr std::chrono::microseconds kWatch{100};

    std::mutex m_callMutex;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::vector<std::thread> m_threads;
    bool m_quit = false;
    std::uint64_t m_generation = 0;
    std::atomic<std::uint64_t> m_published{0}; // m_generation, for helpers watching it
    BandFunction m_function = nullptr;
    void* m_work = nullptr;
    std::size_t m_count = 0;
    std::size_t m_bands = 1;
    std::size_t m_pending = 0;
};

} // namespace

void runBands(std::size_t count, std::size_t minBand, BandFunction function, void* work) noexcept {
    if (count == 0) {
        return;
    }
    static BandPool pool;
    pool.run(count, minBand, function, work);
}

} // namespace Quadrel::detail
