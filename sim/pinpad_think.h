// The stand-in pinpads' think time: how long an answer takes after its request came whole. One
// piece of code for the simulated register's pinpad (sim/vexa) and the pinpad straight on a port
// (tests/app/pinpad_on_port.cpp), so that one seed gives both one sequence. Plain C++17.
//
// Environment (read by each stand-in when it starts; see sim/vexa/vexa_control.h):
//   KOVREL_SIM_PINPAD_THINK=MIN-MAX  think times in milliseconds, uniform in [MIN, MAX],
//                                    0 <= MIN <= MAX <= 3600000 (default: none, answers at once)
//   KOVREL_SIM_PINPAD_SEED=N         the generator's seed, 0 to 4294967295 (default 5489)
// A value that does not read that way is ignored and the default kept.
#pragma once

#include "environment.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <utility>

namespace pinpad {

constexpr long long LongestThink = 3600000;

// Think times drawn from a seeded std::mt19937, mapped to the range by multiply and shift (the
// standard distributions differ between library versions; this mapping does not).
class ThinkTime
{
public:
    static constexpr unsigned DefaultSeed = std::mt19937::default_seed;

    ThinkTime() = default; // no think time

    // A negative bound counts as 0, a maximum below the minimum as the minimum.
    ThinkTime(int min, int max, unsigned seed)
        : low(std::max(min, 0))
        , high(std::max(max, low))
        , generator(seed)
    {
    }

    static ThinkTime fromEnvironment()
    {
        const unsigned seed = unsigned(
            sim::environmentNumber("KOVREL_SIM_PINPAD_SEED", DefaultSeed, 0, 0xFFFFFFFFLL));
        const char *text = std::getenv("KOVREL_SIM_PINPAD_THINK");
        long long min = 0;
        long long max = 0;
        if (sim::readNumber(text, min) && *text++ == '-' && sim::readNumber(text, max) && !*text
            && min <= max && max <= LongestThink)
            return ThinkTime(int(min), int(max), seed);
        return ThinkTime(0, 0, seed);
    }

    bool thinks() const { return high > 0; }

    // The next think time in milliseconds.
    int next()
    {
        const std::uint64_t span = std::uint64_t(high - low) + 1;
        return low + int((std::uint64_t(std::uint32_t(generator())) * span) >> 32);
    }

private:
    int low = 0;
    int high = 0;
    std::mt19937 generator{DefaultSeed};
};

// Answers that are still being thought about, oldest first. An answer is due its think time
// after it was added; answers keep their order, so one thought longer holds back those after it.
class Thoughts
{
public:
    using Clock = std::chrono::steady_clock;

    void add(std::string answer, int thinkMilliseconds, Clock::time_point now = Clock::now())
    {
        pending.emplace_back(now + std::chrono::milliseconds(thinkMilliseconds), std::move(answer));
    }

    // Takes the answers that are due at `now`, in order.
    std::string takeDue(Clock::time_point now = Clock::now())
    {
        std::string due;
        while (!pending.empty() && pending.front().first <= now) {
            due += pending.front().second;
            pending.pop_front();
        }
        return due;
    }

    bool empty() const { return pending.empty(); }

    // When the oldest answer is due; only when not empty.
    Clock::time_point nextDue() const { return pending.front().first; }

    void clear() { pending.clear(); }

private:
    std::deque<std::pair<Clock::time_point, std::string>> pending;
};

} // namespace pinpad
