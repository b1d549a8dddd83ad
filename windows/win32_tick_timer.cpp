#include "windows/win32_tick_timer.h"

namespace varnolt::win32 {

std::int64_t MonotonicHundredNs() {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<std::int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    const std::int64_t count = counter.QuadPart;
    // Split so that count * 10^7 cannot overflow after a long uptime.
    return count / frequency * 10'000'000 + count % frequency * 10'000'000 / frequency;
}

namespace {

std::uint64_t MonotonicMicros() {
    return static_cast<std::uint64_t>(MonotonicHundredNs() / 10);
}

}  // namespace

TickTimer::TickTimer(HWND window, UINT message, WPARAM id) : window_(window), message_(message), id_(id) {
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    timer_ =
        CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    highResolution_ = timer_ != nullptr;
    // Before Windows 10 1803 the flag is refused.
    if (!timer_) timer_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    worker_ = std::thread([this] { Run(); });
}

TickTimer::~TickTimer() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    SetEvent(wake_);
    worker_.join();
    if (clockRaised_) timeEndPeriod(1);
    CloseHandle(timer_);
    CloseHandle(wake_);
}

void TickTimer::Start(int intervalMs) {
    if (!highResolution_ && !clockRaised_) clockRaised_ = timeBeginPeriod(1) == TIMERR_NOERROR;
    {
        std::lock_guard lock(mutex_);
        running_ = true;
        pending_ = false;
        ++generation_;
        intervalMs_ = intervalMs;
        schedule_.Start(MonotonicMicros(),
                        static_cast<std::uint64_t>(intervalMs > 0 ? intervalMs : 1) * 1000);
    }
    SetEvent(wake_);
}

void TickTimer::Stop() {
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        pending_ = false;
        ++generation_;
    }
    if (clockRaised_) {
        timeEndPeriod(1);
        clockRaised_ = false;
    }
    SetEvent(wake_);
}

bool TickTimer::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

int TickTimer::IntervalMs() const {
    std::lock_guard lock(mutex_);
    return intervalMs_;
}

bool TickTimer::Accept(LPARAM generation) {
    std::lock_guard lock(mutex_);
    return running_ && generation == generation_;
}

void TickTimer::Handled(LPARAM generation) {
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return;
        pending_ = false;
    }
    // The next deadline may have passed while the tick ran.
    SetEvent(wake_);
}

void TickTimer::Run() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    HANDLE handles[2] = {wake_, timer_};
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (!running_ || pending_) {
            lock.unlock();
            WaitForSingleObject(wake_, INFINITE);
            lock.lock();
            continue;
        }
        const std::uint64_t now = MonotonicMicros();
        if (schedule_.TakeDue(now)) {
            pending_ = true;
            PostMessageW(window_, message_, id_, generation_);
            continue;
        }
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>((schedule_.Deadline() - now) * 10);  // relative, in 100 ns
        SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE);
        lock.unlock();
        WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        lock.lock();
    }
}

}  // namespace varnolt::win32
