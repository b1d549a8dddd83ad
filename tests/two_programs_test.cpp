// Two programs in one folder at once, their steps interleaved through the
// fake desktop: whatever the order, no recording is lost, and no program says
// it saved a recording whose bytes did not go in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "core/program/recovery.h"
#include "core/program/script_file.h"
#include "core/text/texts.h"
#include "tests/program_fixture.h"

namespace varnolt::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kSeparator = static_cast<char>(fs::path::preferred_separator);

// One running program on a desktop of its own; the folders are shared.
struct Running {
    FakeDesktop desktop;
    std::unique_ptr<Program> program;
};

class TwoProgramsTest : public ::testing::Test {
public:
    TwoProgramsTest() {
        std::random_device random;
        do {
            folder_ = fs::temp_directory_path() / ("varnolt-two-" + std::to_string(random()));
        } while (!fs::create_directory(folder_));
    }
    ~TwoProgramsTest() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    fs::path Script() const { return folder_ / "mouseinfo.dat"; }
    fs::path Data() const { return folder_ / "data"; }

    std::unique_ptr<Running> Start() {
        auto running = std::make_unique<Running>();
        running->desktop.SetProgramDirectory(folder_.string(),
                                             static_cast<char>(fs::path::preferred_separator));
        running->desktop.SetUserDataDirectory(Data().string());
        running->program = std::make_unique<Program>(running->desktop);
        InitProgram(*running->program);
        return running;
    }

    // Ends the program as a kill does: its locks go, nothing is written.
    static void Kill(std::unique_ptr<Running>& running) { running.reset(); }

    static void Record(Running& running, std::int32_t base) {
        FakeDesktop& desktop = running.desktop;
        desktop.QueueInput("1000");
        OnRecordClicked(*running.program);
        Frame frame;
        desktop.QueueFrames({frame});
        for (std::int32_t i = 0; i < 3; ++i) {
            frame.x = base + i;
            frame.y = base - i;
            desktop.QueueFrames({frame});
        }
        frame.escDown = true;
        desktop.QueueFrames({frame});
        while (running.program->controls.recordTimerEnabled) {
            desktop.AdvanceFrame();
            OnRecordTimer(*running.program);
        }
        frame.escDown = false;
        desktop.ApplyFrame(frame);
        desktop.ReadKey(Key::Escape);
    }

    static std::vector<MouseSample> Samples(const Program& program) {
        std::vector<MouseSample> samples;
        for (std::int32_t i = 1; i <= program.state.SampleCount; ++i)
            samples.push_back(program.buffer.Read(i));
        return samples;
    }

    // Closed with Yes: true when the program said it saved. A failed save is
    // answered No, so the program stays with its recording.
    static bool CloseSaving(Running& running) {
        running.desktop.QueueAnswer(MessageAnswer::Yes);
        running.desktop.QueueAnswer(MessageAnswer::No);
        return OnCloseRequested(*running.program);
    }

    // What the script file holds, read as a load reads it; empty when it
    // cannot be read.
    std::vector<MouseSample> OnDisk() {
        FakeDesktop desktop;
        Program reader(desktop);
        ScriptContents contents;
        std::string problem;
        if (!ReadScriptFile(reader, Script().string(), contents, problem)) return {};
        reader.state.SampleCount = contents.header.count;
        reader.buffer = std::move(contents.samples);
        return Samples(reader);
    }

    // The recordings that starts from now on give back, one per start.
    std::vector<std::vector<MouseSample>> RecoveredByLaterStarts() {
        std::vector<std::vector<MouseSample>> recovered;
        for (int i = 0; i < 4; ++i) {
            auto later = Start();
            if (later->program->state.Unsaved) recovered.push_back(Samples(*later->program));
            // Closed with No: the copy it took is given up, and the next start
            // looks at the others.
            later->desktop.QueueAnswer(MessageAnswer::No);
            OnCloseRequested(*later->program);
        }
        return recovered;
    }

    std::vector<std::string> LeftInFolder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            if (entry.path().filename() != "mouseinfo.dat" && entry.path().filename() != "data")
                names.push_back(entry.path().filename().string());
        if (fs::exists(Data()))
            for (const auto& entry : fs::directory_iterator(Data()))
                names.push_back("data/" + entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path folder_;
};

TEST_F(TwoProgramsTest, InterleavedSavesAndStartsLoseNothingAndReportOnlyWhatIsInPlace) {
    struct Said {
        bool a;
        bool b;
    };
    struct Row {
        const char* name;
        // Closes both with Yes, in the row's order; what each said.
        std::function<Said(TwoProgramsTest&, Running& a, Running& b)> run;
        Said expected;
        char onDisk;  // 'A', 'B' or 0 for none
    };
    const Row rows[] = {
        {"B saves whole while A writes its file",
         [](TwoProgramsTest&, Running& a, Running& b) {
             bool bSaid = false;
             a.desktop.OnNextCreate([&](const std::string&) { bSaid = CloseSaving(b); });
             return Said{CloseSaving(a), bSaid};
         },
         {true, true},
         'A'},
        {"B saves whole between A's write and A's rename",
         [](TwoProgramsTest&, Running& a, Running& b) {
             bool bSaid = false;
             a.desktop.OnNextReplace([&] { bSaid = CloseSaving(b); });
             return Said{CloseSaving(a), bSaid};
         },
         {true, true},
         'A'},
        {"A saves whole while B writes, B renames last",
         [](TwoProgramsTest&, Running& a, Running& b) {
             bool aSaid = false;
             b.desktop.OnNextCreate([&](const std::string&) { aSaid = CloseSaving(a); });
             const bool bSaid = CloseSaving(b);
             return Said{aSaid, bSaid};
         },
         {true, true},
         'B'},
        {"A's rename fails after B saved between A's write and rename",
         [](TwoProgramsTest&, Running& a, Running& b) {
             bool bSaid = false;
             a.desktop.OnNextReplace([&] {
                 bSaid = CloseSaving(b);
                 a.desktop.FailNextReplace("无法替换：Input/output error");
             });
             return Said{CloseSaving(a), bSaid};
         },
         {false, true},
         'B'},
        {"B's write fails for a full disk while A writes",
         [](TwoProgramsTest&, Running& a, Running& b) {
             bool bSaid = true;
             a.desktop.OnNextCreate([&](const std::string&) {
                 b.desktop.FailWritesAfter(10, "写入失败：No space left on device");
                 bSaid = CloseSaving(b);
             });
             return Said{CloseSaving(a), bSaid};
         },
         {true, false},
         'A'},
        {"another start between A's write and its rename, then B",
         [](TwoProgramsTest& t, Running& a, Running& b) {
             a.desktop.OnNextReplace([&] {
                 auto third = t.Start();
                 EXPECT_FALSE(third->program->state.Unsaved) << "took a running program's recording";
             });
             const bool aSaid = CloseSaving(a);
             return Said{aSaid, CloseSaving(b)};
         },
         {true, true},
         'B'},
        {"another start while A writes, A's save then fails, B saves",
         [](TwoProgramsTest& t, Running& a, Running& b) {
             a.desktop.OnNextCreate([&](const std::string&) {
                 auto third = t.Start();
                 EXPECT_FALSE(third->program->state.Unsaved) << "took a running program's recording";
             });
             a.desktop.FailWritesAfter(10, "写入失败：No space left on device");
             const bool aSaid = CloseSaving(a);
             return Said{aSaid, CloseSaving(b)};
         },
         {false, true},
         'B'},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(Data());
        fs::remove(Script());
        auto a = Start();
        auto b = Start();
        Record(*a, 100);
        Record(*b, 500);
        const std::vector<MouseSample> recordedA = Samples(*a->program);
        const std::vector<MouseSample> recordedB = Samples(*b->program);

        const Said said = row.run(*this, *a, *b);
        EXPECT_EQ(said.a, row.expected.a);
        EXPECT_EQ(said.b, row.expected.b);
        // A failed save said so (the question after it), and kept the recording.
        for (Running* running : {a.get(), b.get()}) {
            const bool told = !running->desktop.MessageBoxes().empty() &&
                              running->desktop.MessageBoxes().back().text.find(texts::kSaveFailed) == 0;
            EXPECT_EQ(told, running == a.get() ? !said.a : !said.b)
                << (running->desktop.MessageBoxes().empty() ? ""
                                                            : running->desktop.MessageBoxes().back().text);
        }
        const std::vector<MouseSample> onDisk = OnDisk();
        const std::vector<MouseSample> none;
        EXPECT_EQ(onDisk, row.onDisk == 'A' ? recordedA : row.onDisk == 'B' ? recordedB : none);
        // A program that said it failed keeps its recording: in memory now,
        // and at the next start after a kill.
        Kill(a);
        Kill(b);
        std::vector<std::vector<MouseSample>> recovered = RecoveredByLaterStarts();
        std::vector<std::vector<MouseSample>> expected;
        if (!said.a) expected.push_back(recordedA);
        if (!said.b) expected.push_back(recordedB);
        std::sort(recovered.begin(), recovered.end(),
                  [](const auto& l, const auto& r) { return l.front().X < r.front().X; });
        EXPECT_EQ(recovered, expected);
        EXPECT_EQ(LeftInFolder(), std::vector<std::string>{}) << "no temporary file or lock left";
    }
}

// A recording whose copy cannot be written: the copy of the recording before
// it must not come back in its place, and the program says the recording
// lives in memory alone.
TEST_F(TwoProgramsTest, ACopyThatCannotBeWrittenRemovesTheOlderCopyAndIsTold) {
    auto a = Start();
    Record(*a, 100);
    EXPECT_EQ(LeftInFolder().size(), 2u) << "the first recording's copy and lock";
    a->desktop.FailWritesAfter(10, "写入失败：No space left on device");
    Record(*a, 300);
    EXPECT_EQ(NoticeLine(*a->program), texts::kNoticeCopyNotKept);
    EXPECT_EQ(UnkeptRecordingWarning(*a->program), std::string(texts::kCopyNotKeptAtEnd));
    // A termination signal now ends the program unasked.
    OnTerminationRequested(*a->program);
    EXPECT_NE(UnkeptRecordingWarning(*a->program), nullptr);
    Kill(a);
    EXPECT_EQ(RecoveredByLaterStarts(), std::vector<std::vector<MouseSample>>{})
        << "the older recording came back as the unsaved one";

    // Written again, the copy is kept and nothing is said.
    auto b = Start();
    b->desktop.FailWritesAfter(10, "写入失败：No space left on device");
    Record(*b, 100);
    Record(*b, 300);
    EXPECT_EQ(UnkeptRecordingWarning(*b->program), nullptr);
    EXPECT_NE(NoticeLine(*b->program), texts::kNoticeCopyNotKept);
}

// A copy that another program will not let go of is not offered again after
// it was saved or given up: tried again, renamed aside, or marked.
TEST_F(TwoProgramsTest, ACopyThatCannotBeDeletedIsNotOfferedAgain) {
    struct Case {
        const char* name;
        std::function<void(FakeDesktop&, const std::string& copy)> hold;
    };
    const Case cases[] = {
        {"removal refused: renamed aside",
         [](FakeDesktop& d, const std::string& copy) { d.HoldFile(copy, true); }},
        {"removal and rename refused: marked given up",
         [](FakeDesktop& d, const std::string& copy) { d.HoldFile(copy); }},
    };
    for (const Case& c : cases) {
        for (const MessageAnswer answer : {MessageAnswer::Yes, MessageAnswer::No}) {
            SCOPED_TRACE(std::string(c.name) + (answer == MessageAnswer::Yes ? ", saved" : ", given up"));
            fs::remove_all(Data());
            fs::remove(Script());
            auto a = Start();
            Record(*a, 100);
            const std::string copy = (Data() / ("recovery-" + a->program->recovery.id + ".dat")).string();
            ASSERT_TRUE(fs::exists(copy));
            c.hold(a->desktop, copy);
            a->desktop.TakeLog();
            a->desktop.QueueAnswer(answer);
            EXPECT_TRUE(OnCloseRequested(*a->program));
            int refused = 0;
            for (const std::string& line : a->desktop.Log()) refused += line == "remove refused";
            EXPECT_GT(refused, 1) << "tried again";
            Kill(a);
            EXPECT_EQ(RecoveredByLaterStarts(), std::vector<std::vector<MouseSample>>{});
            EXPECT_EQ(LeftInFolder(), std::vector<std::string>{}) << "swept once let go";
        }
    }
}

// What a killed program left while it wrote: its temporary files go at the
// next start, a running program's stay.
TEST_F(TwoProgramsTest, TemporaryFilesGoOnlyWithTheirProgram) {
    auto running = Start();
    Record(*running, 100);
    const std::string id = running->program->recovery.id;
    const std::string scriptTemporary = ScriptTemporaryFor(Script().string(), id, kSeparator);
    const std::string copyTemporary = (Data() / ("recovery-" + id + ".dat.tmp")).string();
    WriteFileBytes(scriptTemporary, "half");
    WriteFileBytes(copyTemporary, "half");
    const std::string dead = "00000000000000cd";
    WriteFileBytes(ScriptTemporaryFor(Script().string(), dead, kSeparator), "half");
    WriteFileBytes(Data() / ("recovery-" + dead + ".dat.tmp"), "half");
    WriteFileBytes(Data() / ("recovery-" + dead + ".lock"), "");

    auto other = Start();
    EXPECT_TRUE(fs::exists(scriptTemporary));
    EXPECT_TRUE(fs::exists(copyTemporary));
    EXPECT_FALSE(fs::exists(ScriptTemporaryFor(Script().string(), dead, kSeparator)));
    EXPECT_FALSE(fs::exists(Data() / ("recovery-" + dead + ".dat.tmp")));
    EXPECT_FALSE(fs::exists(Data() / ("recovery-" + dead + ".lock")));

    Kill(running);
    Kill(other);
    EXPECT_EQ(RecoveredByLaterStarts().size(), 1u);
    EXPECT_EQ(LeftInFolder(), std::vector<std::string>{});
}

// Temporary files of saves to any file, the names near the limit included: a
// save goes through, and what a killed program left beside the file goes when
// a command starts there, a running program's and any other file's stay.
// A path as the program holds it (UTF-8 on every system), for the standard
// library, which reads a narrow string in the system's code page on Windows.
fs::path Utf8(const std::string& path) {
    return fs::path(std::u8string(path.begin(), path.end()));
}

TEST_F(TwoProgramsTest, TemporaryFilesBesideAnyFileFitTheNameLimitAndGoOnlyWithTheirProgram) {
    const struct {
        const char* what;
        std::string name;
    } cases[] = {
        {"a short name", "out.dat"},
        {"244 bytes, 21 short of the limit", std::string(240, 'n') + ".dat"},
        {"255 bytes, the limit", std::string(251, 'n') + ".dat"},
        // 85 characters of three bytes: a cut must fall between two.
        {"255 bytes of Chinese",
         [] {
             std::string name;
             for (int i = 0; i < 85; ++i) name += "录";
             return name;
         }()},
    };
    const std::string running = "00000000000000aa";
    const std::string killed = "00000000000000bb";
    const std::string swept = "00000000000000cc";
    const std::string withCopy = "00000000000000dd";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Data());
        const fs::path beside = Script().parent_path() / "elsewhere";
        fs::remove_all(beside);
        fs::create_directories(beside);
        fs::create_directories(Data());
        const std::string path = beside.string() + kSeparator + c.name;
        const auto temporary = [&](const std::string& id) {
            return ScriptTemporaryFor(path, id, kSeparator);
        };

        const std::string name = temporary(running).substr(path.size() - c.name.size());
        EXPECT_LE(name.size(), 255u);
        EXPECT_EQ(name.substr(0, name.size() - 21), c.name.substr(0, name.size() - 21));
        const std::size_t kept = name.size() - 21;
        EXPECT_TRUE(kept == c.name.size() || (static_cast<unsigned char>(c.name[kept]) & 0xC0) != 0x80)
            << "a character cut";
        EXPECT_NE(temporary(running), temporary(killed));

        // Another program runs: its lock is held, its temporary file stays.
        auto other = Start();
        Record(*other, 100);
        const std::string otherTemporary = temporary(other->program->recovery.id);
        for (const std::string& id : {killed, swept, withCopy}) WriteFileBytes(Utf8(temporary(id)), "half");
        WriteFileBytes(Utf8(otherTemporary), "half");
        WriteFileBytes(Data() / ("recovery-" + killed + ".lock"), "");
        WriteFileBytes(Data() / ("recovery-" + killed + ".dat.tmp"), "half");
        WriteFileBytes(Data() / ("recovery-" + withCopy + ".lock"), "");
        WriteFileBytes(Data() / ("recovery-" + withCopy + ".dat"), "a recording to recover");
        const fs::path otherFile = beside / "other.dat";
        WriteFileBytes(ScriptTemporaryFor(otherFile.string(), killed, kSeparator), "half");
        // Named as one, but for an id no program has.
        const std::string notAnId = temporary("notanidnotanid00");
        WriteFileBytes(Utf8(notAnId), "not a temporary");

        // A command starts there: it takes no copy, as a window's start would.
        auto command = std::make_unique<Running>();
        command->desktop.SetProgramDirectory(Script().parent_path().string(), kSeparator);
        command->desktop.SetUserDataDirectory(Data().string());
        command->program = std::make_unique<Program>(command->desktop);
        SweepTemporariesBeside(*command->program, path);
        for (const std::string& id : {killed, swept, withCopy})
            EXPECT_FALSE(fs::exists(Utf8(temporary(id)))) << id;
        EXPECT_TRUE(fs::exists(Utf8(otherTemporary))) << "a running program's";
        EXPECT_TRUE(fs::exists(ScriptTemporaryFor(otherFile.string(), killed, kSeparator)))
            << "another file's";
        EXPECT_TRUE(fs::exists(Utf8(notAnId)));
        EXPECT_FALSE(fs::exists(Data() / ("recovery-" + killed + ".lock")));
        EXPECT_FALSE(fs::exists(Data() / ("recovery-" + killed + ".dat.tmp")));
        EXPECT_FALSE(fs::exists(Data() / ("recovery-" + swept + ".lock"))) << "no lock made and left";
        EXPECT_TRUE(fs::exists(Data() / ("recovery-" + withCopy + ".dat"))) << "left for the window";

        // A save to the file goes through its own temporary file.
        HoldProgramLock(*command->program);
        command->program->buffer = SampleBuffer(1);
        command->program->buffer.Write(1) = {7, 8, false, false, false};
        command->program->state.SampleCount = 1;
        std::string error;
        EXPECT_TRUE(WriteScriptFile(
            *command->program, {std::string(), path, false, false, temporary(ProgramId(*command->program))},
            error))
            << error;
        EXPECT_TRUE(fs::is_regular_file(Utf8(path)));
        EXPECT_FALSE(fs::exists(Utf8(temporary(ProgramId(*command->program)))));
        Kill(command);
        Kill(other);
    }
}

}  // namespace
}  // namespace varnolt::testing
