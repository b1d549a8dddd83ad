// Throughput of the script file and cost of one engine tick, against the fake
// desktop. Run: build-bench/bench/varnolt_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "core/program/controller.h"
#include "core/program/player.h"
#include "core/program/program.h"
#include "core/program/recorder.h"
#include "core/program/recovery.h"
#include "core/program/save_and_load.h"
#include "core/program/script_file.h"
#include "tests/fake/fake_desktop.h"

namespace varnolt {
namespace {

class Scratch {
public:
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "varnolt-bench-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~Scratch() { std::filesystem::remove_all(path_); }
    std::string Path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

void FillRecording(Program& program, std::int32_t samples) {
    program.buffer = SampleBuffer(samples + 1);
    for (std::int32_t i = 0; i <= samples + 1; ++i)
        program.buffer.Write(i) = {i % 1920, (i * 7) % 1080, i % 11 == 0, i % 13 == 0, i % 17 == 0};
    program.state.SampleCount = samples;
    program.state.Resolution = "1920 x 1080";
    program.state.HideWindow = true;
}

// A program in a scratch folder holding a recording of `samples`.
struct RecordedProgram {
    explicit RecordedProgram(std::int64_t samples) {
        desktop.SetProgramDirectory(dir.Path());
        FillRecording(program, static_cast<std::int32_t>(samples));
    }
    Scratch dir;
    FakeDesktop desktop;
    Program program{desktop};
};

void BM_SaveScript(benchmark::State& bench) {
    RecordedProgram recorded(bench.range(0));
    Program& program = recorded.program;
    std::string error;
    for (auto _ : bench) {
        if (!SaveScript(program, error)) bench.SkipWithError(error.c_str());
    }
    bench.SetItemsProcessed(bench.iterations() * bench.range(0));
    bench.SetBytesProcessed(bench.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(
                                                     recorded.dir.Path() + "/mouseinfo.dat")));
}
BENCHMARK(BM_SaveScript)->Arg(180000)->Arg(5000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The recovery copy written as a recording of an hour ends: the window waits
// for it once, before the end message.
void BM_KeepRecoveryCopy(benchmark::State& bench) {
    RecordedProgram recorded(bench.range(0));
    recorded.desktop.SetUserDataDirectory(recorded.dir.Path() + "/data");
    Program& program = recorded.program;
    for (auto _ : bench) {
        KeepRecoveryCopy(program);
        if (!program.recovery.kept) bench.SkipWithError("no copy kept");
    }
    bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(BM_KeepRecoveryCopy)->Arg(180000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadScript(benchmark::State& bench) {
    RecordedProgram recorded(bench.range(0));
    Program& program = recorded.program;
    std::string error;
    SaveScript(program, error);
    InitProgram(program);
    for (auto _ : bench) {
        LoadScript(program);
        if (program.state.SampleCount != bench.range(0)) bench.SkipWithError("load failed");
    }
    bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(BM_LoadScript)->Arg(180000)->Arg(5000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecordTick(benchmark::State& bench) {
    FakeDesktop desktop;
    Program program(desktop);
    InitProgram(program);
    desktop.QueueInput("40000000");
    OnRecordClicked(program);
    for (auto _ : bench) TakeSample(program);
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_RecordTick);

// An hour at 50 samples a second, played round and round.
constexpr std::int32_t kHourOfSamples = 3600 * 50;

void BM_PlayTick(benchmark::State& bench) {
    FakeDesktop desktop;
    Program program(desktop);
    FillRecording(program, kHourOfSamples);
    for (auto _ : bench) {
        PlaySample(program);
        if (program.state.CurrentIndex > kHourOfSamples) program.state.CurrentIndex = 1;
        desktop.TakeLog();
    }
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_PlayTick);

}  // namespace
}  // namespace varnolt
