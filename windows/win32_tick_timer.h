#pragma once

#include <cstdint>
#include <mutex>
#include <thread>

#include "core/tick_schedule.h"
#include "windows/win32_api.h"

namespace varnolt::win32 {

// Steady time in 100 ns units from the performance counter.
std::int64_t MonotonicHundredNs();

// A periodic tick posted to a window, so that it runs on the window's thread
// like WM_TIMER but keeps the period: WM_TIMER is rounded up to the system
// clock tick (about 15.6 ms), which turns 20 ms into 31 ms. A worker thread
// waits on a high-resolution waitable timer for the deadlines of the tick
// schedule and posts one message per deadline. While the window has not
// finished a tick no other is posted; the deadlines a busy window missed are
// posted one after another once it has, as the schedule says.
class TickTimer {
public:
    // Posts `message` with wParam = `id` and lParam = a generation number that
    // Accept() checks.
    TickTimer(HWND window, UINT message, WPARAM id);
    ~TickTimer();
    TickTimer(const TickTimer&) = delete;
    TickTimer& operator=(const TickTimer&) = delete;

    // The first tick comes one interval from now.
    void Start(int intervalMs);
    void Stop();
    bool Running() const;
    int IntervalMs() const;

    // For each posted message: true when it belongs to the running timer,
    // false for one posted before the last Stop() or Start().
    bool Accept(LPARAM generation);
    // After the tick's work: only now may the next tick be posted. Posted
    // messages come before input, so a tick that outlasted its period must
    // not find the next one already queued, or clicks would wait forever.
    void Handled(LPARAM generation);

    // Whether the wait uses a high-resolution timer; without one the system
    // clock is raised to 1 ms while the timer runs.
    bool HighResolution() const { return highResolution_; }

private:
    void Run();

    const HWND window_;
    const UINT message_;
    const WPARAM id_;
    HANDLE wake_ = nullptr;
    HANDLE timer_ = nullptr;
    bool highResolution_ = false;
    bool clockRaised_ = false;

    mutable std::mutex mutex_;
    bool quit_ = false;
    bool running_ = false;
    bool pending_ = false;
    int intervalMs_ = 0;
    TickSchedule schedule_;
    LPARAM generation_ = 0;
    std::thread worker_;
};

}  // namespace varnolt::win32
