// What every web-view backend shares: which addresses leave the window, the
// dark-variant rule, when the page is loaded again after its process ended,
// and the workers that run the bridge's calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/webview_common.h"

namespace quillora::webview {
namespace {

using namespace std::chrono_literals;

// Each address goes through both checks. The mixed-case rows show that a scheme is compared
// without regard to case, and no row expects both answers to be true: an address leaves the
// window, is the page's own, or is neither.
TEST(WebviewAddresses, OnlyHttpsAndMailtoLeaveAndOnlyBlobAndDataArePageMade) {
    struct Case {
        const char* uri;
        bool leaves, page_made;
    };
    const Case cases[] = {
        {"https://example.invalid/a", true, false},
        {"HTTPS://EXAMPLE.INVALID/", true, false},
        {"mailto:someone@example.invalid", true, false},
        {"MailTo:someone@example.invalid", true, false},
        {"http://example.invalid/", false, false},
        {"file:///etc/passwd", false, false},
        {"smb://server/share", false, false},
        {"helper-app://x", false, false},
        {"javascript:alert(1)", false, false},
        {"blob:file:///5c1d-4e", false, true},
        {"data:text/plain,x", false, true},
        {"DATA:text/plain,x", false, true},
        {"https", false, false},           // no scheme at all
        {"/relative/https://x", false, false},
        {"", false, false},
        {" https://x", false, false},       // a scheme starts with a letter
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(may_leave_window(c.uri), c.leaves);
        EXPECT_EQ(is_page_made(c.uri), c.page_made);
    }
}

TEST(WebviewAddresses, DroppedLineNamesTheAddressAndCutsALongOne) {
    EXPECT_EQ(dropped_address_line("file:///x"),
              "page: address not opened (only https and mailto leave the window): file:///x");
    // The address is 16 + 500 = 516 bytes. The line may carry 200 of them and then the ellipsis,
    // which takes 3 bytes in UTF-8, so the expected sizes count bytes and not characters.
    std::string long_data = "data:text/plain," + std::string(500, 'a');
    std::string line = dropped_address_line(long_data);
    EXPECT_EQ(line.size(), std::string("page: address not opened (only https and mailto leave the window): ").size() +
                               200 + std::string("\u2026").size());
}

TEST(WebviewColours, DarkBackgroundsAreTheDarkHalf) {
    // The two neighbouring greys fix the border: 7F is still dark and 80 is already light. Text
    // that is no colour counts as not dark, so a caller gets an answer rather than a failure.
    const std::pair<const char*, bool> cases[] = {
        {"#08081A", true}, {"#000000", true}, {"#FFFFFF", false}, {"#f4f4f0", false},
        {"#0000FF", true},   // pure blue is dark to the eye
        {"#FFFF00", false},  // yellow is light
        {"#7F7F7F", true},  {"#808080", false},
        {"08081A", false},  {"#GGGGGG", false}, {"", false},  // not colours at all
    };
    for (const auto& [colour, dark] : cases) EXPECT_EQ(is_dark_colour(colour), dark) << colour;
}

TEST(WebviewPageEnds, ThirdEndWithinAMinuteStopsTheReloads) {
    using clock = std::chrono::steady_clock;
    // Times are handed in rather than read from the clock, so a run covering 244 s takes no real
    // time.
    const clock::time_point t0{};
    struct Step {
        std::chrono::seconds at;
        bool reloads;
    };
    // In the third run the end at 0 s no longer counts at 60 s, which leaves two. At 89 s the ends
    // at 30, 60 and 89 s lie within 59 s of each other, so the reloads stop.
    const std::vector<std::pair<const char*, std::vector<Step>>> runs = {
        {"three quick ends", {{0s, true}, {1s, true}, {2s, false}}},
        {"just inside the minute", {{0s, true}, {30s, true}, {59s, false}}},
        {"the first end has aged out", {{0s, true}, {30s, true}, {60s, true}, {89s, false}}},
        {"ends far apart reload forever", {{0s, true}, {61s, true}, {122s, true}, {183s, true}, {244s, true}}},
    };
    for (const auto& [name, steps] : runs) {
        SCOPED_TRACE(name);
        // The history of ends is carried in this object from step to step, so every run needs a
        // new one.
        PageEnds ends;
        for (const auto& s : steps) EXPECT_EQ(page_end_reloads(ends, t0 + s.at), s.reloads) << s.at.count();
    }
    EXPECT_EQ(page_ended_line("exceeded memory limit"), "page: web process ended (exceeded memory limit) \u2014 reloading");
}

TEST(WebviewWorkers, CallsOverlapUpToTheBoundAndDrainingWaitsForAll) {
    BridgeWorkers workers;
    std::atomic<int> in_flight{0}, most{0}, done{0}, wakes{0};
    workers.wake = [&] { ++wakes; };
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(submit_call(workers, [&] {
            int now = ++in_flight;
            // Raises the maximum without a lock. A failed exchange loads the current value into
            // seen, and the loop stops once another call has recorded as much or more.
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            // Holds the call open long enough for others to start beside it; without the pause,
            // twelve short calls might never overlap.
            std::this_thread::sleep_for(100ms);
            --in_flight;
            ++done;
        }));
    int pumps = 0;
    drain_calls(workers, [&] {
        ++pumps;
        std::this_thread::sleep_for(5ms);
    });
    EXPECT_EQ(done.load(), 12) << "draining returned before every queued call had run";
    EXPECT_GE(most.load(), 2) << "the calls ran one after the other";
    EXPECT_LE(most.load(), static_cast<int>(BRIDGE_WORKERS));
    EXPECT_EQ(wakes.load(), 12);
    EXPECT_GT(pumps, 0) << "the window's thread kept serving while it waited";
    EXPECT_TRUE(workers.threads.empty());
    EXPECT_FALSE(submit_call(workers, [] {})) << "no call runs once the workers have ended";
}

TEST(WebviewWorkers, AFullQueueRefusesAndAFailingCallEndsNoWorker) {
    BridgeWorkers workers;
    std::atomic<bool> release{false};
    std::atomic<int> ran{0};
    size_t accepted = 0;
    // Offers ten more calls than the queue and the workers can hold together. The accepted calls
    // block until release is set, so no place comes free during the loop and some calls must be
    // refused.
    for (size_t i = 0; i < BRIDGE_WORKERS + BRIDGE_QUEUE_LIMIT + 10; ++i)
        if (submit_call(workers, [&] {
                while (!release) std::this_thread::sleep_for(1ms);
                ++ran;
                throw std::runtime_error("a call that fails");
            }))
            ++accepted;
    // The workers took some calls off the queue before it filled.
    EXPECT_GE(accepted, BRIDGE_QUEUE_LIMIT);
    EXPECT_LE(accepted, BRIDGE_QUEUE_LIMIT + BRIDGE_WORKERS);
    release = true;
    drain_calls(workers, [] { std::this_thread::sleep_for(1ms); });
    // Every accepted call throws after counting itself. Were a worker to end with its call, the
    // queue would run out of workers and the count would stay short.
    EXPECT_EQ(ran.load(), static_cast<int>(accepted));
}

}  // namespace
}  // namespace quillora::webview
