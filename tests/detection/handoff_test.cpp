/*
 * Exercises auto-reset events that share one hub, and a hand-off that runs a worker's call on the
 * thread serving a loop. In the two tests with a loop, the test's own thread plays the user
 * interface: it attaches the hand-off, then serves calls in runUntil until the worker sets a flag
 * and wakes it.
 */
#include "detection/Events.h"
#include "detection/UiHandOff.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

TEST(AutoResetEvent, QuitWinsOverStartAndSignalsReset) {
    CEventHub hub;
    CAutoResetEvent quit(hub), start(hub);
    start.set();
    quit.set();
    // With both events pending, the lower index wins. The wait consumes only the event it reports,
    // so the same call then gives 1.
    EXPECT_EQ(CAutoResetEvent::waitAny({&quit, &start}), 0);
    EXPECT_EQ(CAutoResetEvent::waitAny({&quit, &start}), 1); // start still pending
    EXPECT_FALSE(start.waitFor(1ms));                        // and now consumed
    std::thread t([&] { start.set(); });
    EXPECT_EQ(CAutoResetEvent::waitAny({&quit, &start}), 1);
    t.join();
}

TEST(UiHandOff, CallsRunOnTheUiThreadWhileTheSenderWaits) {
    CLoopDispatcher loop;
    CUiHandOff handOff(&loop);
    loop.attach(&handOff);
    const auto ui = std::this_thread::get_id();
    std::atomic<int> ranOnUi{0};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            int value = 0;
            EXPECT_TRUE(handOff.send([&] {
                value = i;
                if (std::this_thread::get_id() == ui)
                    ++ranOnUi;
            }));
            EXPECT_EQ(value, i); // the call is complete when send returns
        }
        // The flag is set before the wake-up, so the loop finds its condition true when it looks
        // again.
        finished = true;
        loop.notify();
    });
    loop.runUntil([&] { return finished.load(); });
    worker.join();
    EXPECT_EQ(ranOnUi, 100);
}

TEST(UiHandOff, ErrorsReachTheSender) {
    CLoopDispatcher loop;
    CUiHandOff handOff(&loop);
    loop.attach(&handOff);
    std::atomic<bool> finished{false};
    bool caught = false;
    std::thread worker([&] {
        try {
            // The throw happens while the loop's thread runs the call, yet the catch that must see
            // it is here in the worker.
            handOff.send([] { throw 7; });
        } catch (int e) {
            caught = e == 7;
        }
        finished = true;
        loop.notify();
    });
    loop.runUntil([&] { return finished.load(); });
    worker.join();
    EXPECT_TRUE(caught);
}

// The owner waits for the worker without serving calls: cancel releases a blocked sender.
TEST(UiHandOff, CancelReleasesABlockedSender) {
    CUiHandOff handOff(nullptr); // nobody drains
    std::atomic<int> result{-1};
    std::thread worker([&] { result = handOff.send([] { FAIL() << "must not run"; }) ? 1 : 0; });
    // The pause lets the worker block inside send first. Should cancel still come earlier, send
    // gives false too, as the last check shows.
    std::this_thread::sleep_for(20ms);
    handOff.cancel();
    worker.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(handOff.send([] {}));
}
