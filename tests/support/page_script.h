// Scripts that the page tests run inside the study page: a clock that the
// test moves, and small helpers that act as the learner does (keys, the
// controls on screen) and read what the page shows.
#pragma once

#include <string>

namespace quillora::test {

// Run at document start: Date.now() is the time start_js gives plus what the test added
// with __clock.add(ms) or __clock.days(n), and never moves by itself.
std::string page_clock(const std::string& start_js);

// Defines window.__t, the helpers; run at document start too.
extern const char* PAGE_HELPERS;

// True once the page has read its database and finished with it; needs PAGE_HELPERS.
extern const char* SETTLED;

// 2026-03-02 10:00 in the local time zone, as the engine computes it.
extern const char* MORNING;

}  // namespace quillora::test
