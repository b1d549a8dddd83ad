#include "core/engine/engine_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <system_error>
#include <vector>

namespace varnolt {
namespace {

constexpr int kPeriodMs = 20;

// A host whose clock moves only when the test says, and whose window's
// thread is the test's own: what the engine does at each moment is exact.
class ManualClockHost final : public EngineHost, public Clock {
public:
    // The runner sleeps through Wait alone.
    void SleepMicros(std::uint64_t) override {}
    std::uint64_t NowMicros() override {
        const std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    bool Wait(std::uint64_t deadline) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waits_;
        deadline_ = deadline;
        changed_.notify_all();
        changed_.wait(lock, [&] { return woken_ || now_ >= deadline; });
        woken_ = false;
        deadline_ = 0;
        ++waitsEnded_;
        return false;
    }
    void Wake() override {
        const std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
        changed_.notify_all();
    }
    void PostToWindow(std::function<void()> work) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        posted_.push_back(std::move(work));
        changed_.notify_all();
    }
    void TimerTicked(int, std::uint64_t micros) override { ticks.push_back(micros); }

    // Moves the clock, then waits until the engine has done all it can.
    void Advance(std::uint64_t micros) {
        MoveClock(micros);
        Settle();
    }
    // Only moves the clock: what the window's thread does while it holds the
    // program, where the engine cannot go on.
    void MoveClock(std::uint64_t micros) {
        const std::lock_guard<std::mutex> lock(mutex_);
        now_ += micros;
        changed_.notify_all();
    }
    // Waits until the engine sleeps to a deadline still ahead, with no wake
    // pending, or has handed something to the window.
    void Settle() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(
            lock, [&] { return !posted_.empty() || (waits_ > waitsEnded_ && !woken_ && deadline_ > now_); });
    }
    // The window's thread: runs what the engine handed over.
    bool RunPosted() {
        std::function<void()> work;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (posted_.empty()) return false;
            work = std::move(posted_.front());
            posted_.pop_front();
        }
        work();
        Settle();
        return true;
    }

    std::vector<std::uint64_t> ticks;  // the engine's thread writes, the test reads once it settled

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t now_ = 1'000'000;
    std::uint64_t deadline_ = 0;
    unsigned long waits_ = 0;
    unsigned long waitsEnded_ = 0;
    bool woken_ = false;
    std::deque<std::function<void()>> posted_;
};

// Passes of a few ticks each; between passes the window's thread takes
// `delayMicros` to start the next, as a busy or hidden window does.
TEST(EngineRunner, APassThatBeginsLateStartsItsOwnGrid) {
    for (const std::uint64_t delayMicros : {0u, 30'000u, 200'000u}) {
        SCOPED_TRACE(delayMicros);
        ManualClockHost host;
        EngineRunner runner(host, host);
        int ticksLeft = 5;
        int passesLeft = 2;
        std::size_t firstOfSecondPass = 0;
        runner.SetTimer(
            EngineRunner::kPlay,
            [&] { return --ticksLeft > 0 ? TickOutcome::Continue : TickOutcome::PassDone; },
            [&](TickOutcome) {
                host.MoveClock(delayMicros);
                runner.Apply(EngineRunner::kPlay, false, kPeriodMs);
                if (--passesLeft == 0) return;
                ticksLeft = 5;
                firstOfSecondPass = host.ticks.size();
                runner.Apply(EngineRunner::kPlay, true, kPeriodMs);
            });
        ASSERT_TRUE(runner.Launch());
        {
            const auto hold = runner.HoldProgram();
            runner.Apply(EngineRunner::kPlay, true, kPeriodMs);
        }
        host.Settle();
        for (int step = 0; step < 1000 && runner.Running(EngineRunner::kPlay); ++step) {
            host.Advance(1000);
            while (host.RunPosted()) {
            }
        }
        ASSERT_FALSE(runner.Running(EngineRunner::kPlay));
        ASSERT_EQ(host.ticks.size(), 10u);
        const std::uint64_t gap = host.ticks[firstOfSecondPass + 1] - host.ticks[firstOfSecondPass];
        EXPECT_GE(gap, kPeriodMs * 1000u / 2);
        // A prompt end keeps the grid, so the passes follow each other by one period.
        if (delayMicros == 0) {
            EXPECT_EQ(host.ticks[firstOfSecondPass] - host.ticks[firstOfSecondPass - 1], 20'000u);
        }
    }
}

// A command's playback ticks at once, then keeps the grid: through a prompt
// next pass, and a late pass starts its own grid a period on, as in the window.
TEST(EngineRunner, AFirstTickAtOnceKeepsTheGridAfter) {
    struct Case {
        std::uint64_t delayMicros;
        std::vector<std::uint64_t> ticks;  // after the start
    };
    const Case cases[] = {
        {0, {0, 20'000, 40'000, 60'000, 80'000, 100'000}},
        {200'000, {0, 20'000, 40'000, 260'000, 280'000, 300'000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delayMicros);
        ManualClockHost host;
        const std::uint64_t start = host.NowMicros();
        EngineRunner runner(host, host);
        int ticksLeft = 3;
        int passesLeft = 2;
        runner.SetTimer(
            EngineRunner::kPlay,
            [&] { return --ticksLeft > 0 ? TickOutcome::Continue : TickOutcome::PassDone; },
            [&](TickOutcome) {
                host.MoveClock(c.delayMicros);
                runner.Apply(EngineRunner::kPlay, false, kPeriodMs);
                if (--passesLeft == 0) return;
                ticksLeft = 3;
                runner.Apply(EngineRunner::kPlay, true, kPeriodMs);
            });
        ASSERT_TRUE(runner.Launch());
        {
            const auto hold = runner.HoldProgram();
            runner.TickAtOnce(EngineRunner::kPlay);
            runner.Apply(EngineRunner::kPlay, true, kPeriodMs);
        }
        host.Settle();
        for (int step = 0; step < 1000 && runner.Running(EngineRunner::kPlay); ++step) {
            host.Advance(1000);
            while (host.RunPosted()) {
            }
        }
        std::vector<std::uint64_t> ticks;
        for (const std::uint64_t tick : host.ticks) ticks.push_back(tick - start);
        EXPECT_EQ(ticks, c.ticks);
    }
}

TEST(EngineRunner, ATimerStoppedByTheWindowTicksNoMore) {
    ManualClockHost host;
    EngineRunner runner(host, host);
    runner.SetTimer(
        EngineRunner::kRecord, [] { return TickOutcome::Continue; }, [](TickOutcome) {});
    ASSERT_TRUE(runner.Launch());
    {
        const auto hold = runner.HoldProgram();
        runner.Apply(EngineRunner::kRecord, true, kPeriodMs);
    }
    host.Settle();
    host.Advance(60'000);
    EXPECT_EQ(host.ticks.size(), 3u);
    {
        const auto hold = runner.HoldProgram();
        runner.Apply(EngineRunner::kRecord, false, kPeriodMs);
    }
    host.Settle();
    host.Advance(100'000);
    EXPECT_EQ(host.ticks.size(), 3u);
}

// The end of a recording handed over just before the window stopped the
// engine (a close request) is dropped: the close request has ended it.
TEST(EngineRunner, AnEndHandedOverBeforeAStopIsDropped) {
    ManualClockHost host;
    EngineRunner runner(host, host);
    int ends = 0;
    runner.SetTimer(
        EngineRunner::kRecord, [] { return TickOutcome::RecordingDone; }, [&](TickOutcome) { ++ends; });
    ASSERT_TRUE(runner.Launch());
    {
        const auto hold = runner.HoldProgram();
        runner.Apply(EngineRunner::kRecord, true, kPeriodMs);
    }
    host.Settle();
    host.Advance(20'000);
    {
        const auto hold = runner.HoldProgram();
        runner.Apply(EngineRunner::kRecord, false, kPeriodMs);
    }
    while (host.RunPosted()) {
    }
    EXPECT_EQ(ends, 0);
}

// Real time: steps that take a quarter or more than a whole period (an X
// round trip over a slow link), so that the engine is always catching up.
// The window's thread still gets the program before the engine starts more
// than one further tick.
TEST(EngineRunner, TheWindowGetsItsTurnWhateverTheStepsTake) {
    class RealClockHost final : public EngineHost, public Clock {
    public:
        void SleepMicros(std::uint64_t) override {}
        std::uint64_t NowMicros() override {
            return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                  std::chrono::steady_clock::now().time_since_epoch())
                                                  .count());
        }
        bool Wait(std::uint64_t deadline) override {
            std::unique_lock<std::mutex> lock(mutex_);
            const auto until = std::chrono::steady_clock::time_point(
                std::chrono::microseconds(deadline == kNoDeadline ? NowMicros() + 1'000'000 : deadline));
            changed_.wait_until(lock, until, [&] { return woken_; });
            woken_ = false;
            return false;
        }
        void Wake() override {
            const std::lock_guard<std::mutex> lock(mutex_);
            woken_ = true;
            changed_.notify_all();
        }
        void PostToWindow(std::function<void()>) override {}

    private:
        std::mutex mutex_;
        std::condition_variable changed_;
        bool woken_ = false;
    };

    for (const int stepMs : {5, 25}) {
        SCOPED_TRACE(stepMs);
        RealClockHost host;
        EngineRunner runner(host, host);
        std::atomic<int> started{0};
        runner.SetTimer(
            EngineRunner::kRecord,
            [&] {
                ++started;
                std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
                return TickOutcome::Continue;
            },
            [](TickOutcome) {});
        ASSERT_TRUE(runner.Launch());
        {
            const auto hold = runner.HoldProgram();
            runner.Apply(EngineRunner::kRecord, true, kPeriodMs);
        }
        int mostTicksWaited = 0;
        for (int turn = 0; turn < 20; ++turn) {
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
            const int before = started.load();
            const auto hold = runner.HoldProgram();
            mostTicksWaited = std::max(mostTicksWaited, started.load() - before);
        }
        EXPECT_GT(started.load(), 5);
        EXPECT_LE(mostTicksWaited, 1);
        const auto hold = runner.HoldProgram();
        runner.Apply(EngineRunner::kRecord, false, kPeriodMs);
    }
}

TEST(EngineRunner, ThreadThatCannotBeMadeIsReportedNotThrown) {
    ManualClockHost host;
    EngineRunner runner(host, host, [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    EXPECT_FALSE(runner.Launch());
}

// A dialog opened while the window holds the program lets the engine tick.
TEST(EngineRunner, ADialogLetsGoOfTheProgram) {
    ManualClockHost host;
    EngineRunner runner(host, host);
    runner.SetTimer(
        EngineRunner::kRecord, [] { return TickOutcome::Continue; }, [](TickOutcome) {});
    ASSERT_TRUE(runner.Launch());
    const auto outer = runner.HoldProgram();
    const auto inner = runner.HoldProgram();
    runner.Apply(EngineRunner::kRecord, true, kPeriodMs);
    {
        const EngineRunner::Unhold dialog(&runner);
        host.Settle();
        host.Advance(40'000);
        EXPECT_EQ(host.ticks.size(), 2u);
    }
    runner.Apply(EngineRunner::kRecord, false, kPeriodMs);
}

}  // namespace
}  // namespace varnolt
