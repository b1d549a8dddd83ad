// Kills a program in the middle of saving, over and over, and checks that the
// script file is always the complete old one or the complete new one, and loads.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/program/program.h"
#include "core/program/save_and_load.h"
#include "core/program/script_file.h"
#include "recordings.h"
#include "tests/fake/fake_desktop.h"

namespace varnolt::crash_safety {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

unsigned long EnvNumber(const char* name, unsigned long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoul(value, nullptr, 10) : fallback;
}

// The save driver as a child process, its output read through a pipe.
class Driver {
public:
    Driver(const fs::path& directory, char first, bool once) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            const std::string dir = directory.string();
            const char which[] = {first, '\0'};
            execl(VARNOLT_SAVE_DRIVER, VARNOLT_SAVE_DRIVER, dir.c_str(), which, once ? "once" : nullptr,
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
    }
    ~Driver() {
        if (pid_ > 0) Kill();
        close(out_);
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Reads output until `line` has appeared; false on a time-out or an early end.
    bool WaitFor(const std::string& line, std::chrono::milliseconds limit) {
        const Clock::time_point end = Clock::now() + limit;
        while (output_.find(line + "\n") == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{out_, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
            if (!ReadSome()) return false;
        }
        return true;
    }

    // Kills the driver at once and collects all it printed before dying.
    void Kill() {
        kill(pid_, SIGKILL);
        Wait();
    }

    // Waits for the driver to end; its exit status.
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        while (ReadSome()) {
        }
        return status;
    }

    const std::string& Output() const { return output_; }

private:
    bool ReadSome() {
        char block[4096];
        const ssize_t got = read(out_, block, sizeof block);
        if (got <= 0) return false;
        output_.append(block, static_cast<std::size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

bool SameBytes(const fs::path& a, const fs::path& b) {
    if (!fs::exists(a) || !fs::exists(b) || fs::file_size(a) != fs::file_size(b)) return false;
    std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
    std::vector<char> x(1 << 20), y(1 << 20);
    while (left && right) {
        left.read(x.data(), static_cast<std::streamsize>(x.size()));
        right.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (left.gcount() != right.gcount() || !std::equal(x.begin(), x.begin() + left.gcount(), y.begin()))
            return false;
    }
    return true;
}

class SaveKilledAtRandom : public ::testing::Test {
protected:
    SaveKilledAtRandom() {
        std::string pattern = (fs::temp_directory_path() / "varnolt-crash-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        for (const char* sub : {"A", "B", "work"}) fs::create_directory(root_ / sub);
    }
    ~SaveKilledAtRandom() override { fs::remove_all(root_); }

    fs::path Reference(char which) const { return root_ / std::string(1, which) / "mouseinfo.dat"; }
    fs::path Work() const { return root_ / "work"; }

    // Which recording the file in `directory` holds, byte for byte; '?' for neither.
    char Holds(const fs::path& directory) const {
        for (char which : {'A', 'B'})
            if (SameBytes(directory / "mouseinfo.dat", Reference(which))) return which;
        return '?';
    }

    // The file in `directory` loads as a whole recording, with no message.
    static void ExpectLoads(const fs::path& directory, char which) {
        FakeDesktop desktop;
        desktop.SetProgramDirectory(directory.string());
        Program program(desktop);
        LoadScript(program);
        ASSERT_TRUE(desktop.MessageBoxes().empty()) << desktop.MessageBoxes().front().text;
        EXPECT_EQ(program.state.SampleCount, kSamples);
        EXPECT_EQ(program.state.RecordedOn, kClockText);
        EXPECT_EQ(program.state.HideWindow, which == 'A');
        Program expected(desktop);
        FillRecording(expected, which);
        for (std::int32_t i : {1, 2, 3, kSamples / 2, kSamples - 1, kSamples})
            EXPECT_EQ(program.buffer.Read(i), expected.buffer.Read(i)) << "slot " << i;
    }

    fs::path root_;
};

TEST_F(SaveKilledAtRandom, TheFileIsAlwaysTheWholeOldOrTheWholeNewOneAndLoads) {
    // The two recordings as complete saves, and how long one save takes.
    Clock::duration saveTime{};
    for (char which : {'A', 'B'}) {
        Driver driver(root_ / std::string(1, which), which, true);
        ASSERT_TRUE(driver.WaitFor("saving " + std::string(1, which), std::chrono::seconds(60)));
        const Clock::time_point start = Clock::now();
        ASSERT_EQ(driver.Wait(), 0) << driver.Output();
        saveTime = std::max(saveTime, Clock::now() - start);
        ASSERT_EQ(Holds(root_ / std::string(1, which)), which);
        ExpectLoads(root_ / std::string(1, which), which);
    }
    ASSERT_FALSE(SameBytes(Reference('A'), Reference('B')));

    const int kills = static_cast<int>(EnvNumber("VARNOLT_CRASH_KILLS", 50));
    const auto seed = static_cast<unsigned>(EnvNumber("VARNOLT_CRASH_SEED", std::random_device{}()));
    std::mt19937 random(seed);
    // Up to two and a half saves, so kills land in every phase of a save and between saves.
    const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(saveTime) * 5 / 2;
    std::uniform_int_distribution<long long> delay(0, longest.count());
    std::printf(
        "seed %u, one save takes %lld ms\n", seed,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(saveTime).count()));

    fs::copy_file(Reference('A'), Work() / "mouseinfo.dat");
    char onDisk = 'A';
    int midSave = 0, unchanged = 0, replaced = 0, renamedUnreported = 0, leftoverTemp = 0;
    for (int round = 0; round < kills; ++round) {
        SCOPED_TRACE("kill " + std::to_string(round + 1) + ", seed " + std::to_string(seed));
        const char first = onDisk == 'A' ? 'B' : 'A';
        Driver driver(Work(), first, false);
        ASSERT_TRUE(driver.WaitFor("ready", std::chrono::seconds(60))) << driver.Output();
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        driver.Kill();

        // What the driver had got to: the last complete save, and one under way.
        char lastSaved = onDisk;
        char underWay = 0;  // 0: none
        int saved = 0;
        std::istringstream lines(driver.Output());
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("saving ")) underWay = line.back();
            if (line.starts_with("saved ")) {
                lastSaved = line.back();
                underWay = 0;
                ++saved;
            }
        }
        const char holds = Holds(Work());
        if (underWay) {
            ++midSave;
            EXPECT_TRUE(holds == lastSaved || holds == underWay)
                << "killed while saving " << underWay << " after " << lastSaved << ", the file holds "
                << holds << " (" << fs::file_size(Work() / "mouseinfo.dat") << " bytes)";
        } else {
            EXPECT_EQ(holds, lastSaved) << "killed after a complete save";
        }
        // The new file in place with its save not yet reported: the kill fell just after the rename.
        if (underWay && holds == underWay) ++renamedUnreported;
        (saved > 0 || (underWay && holds == underWay) ? replaced : unchanged) += 1;
        // Each driver's own, which the next start would sweep; counted and gone.
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator(Work()))
            if (entry.path().extension() == ".tmp") left.push_back(entry.path());
        leftoverTemp += static_cast<int>(left.size());
        for (const fs::path& path : left) fs::remove(path);
        ASSERT_NE(holds, '?');
        ExpectLoads(Work(), holds);
        onDisk = holds;
    }
    std::printf(
        "%d kills, %d of them while a save was under way. The file then was the one from before the "
        "driver started %d times, one the driver had saved %d times (%d times with the kill between the "
        "rename and the driver's report); a partial temporary file was left %d times\n",
        kills, midSave, unchanged, replaced, renamedUnreported, leftoverTemp);
    RecordProperty("kills", kills);
    RecordProperty("kills_during_save", midSave);
    EXPECT_GE(midSave, kills / 2) << "too few kills landed inside a save to tell anything";
}

}  // namespace
}  // namespace varnolt::crash_safety
