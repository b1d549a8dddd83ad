#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/program/recorder.h"
#include "core/text/texts.h"
#include "tests/program_fixture.h"

namespace varnolt::testing {
namespace {

namespace fs = std::filesystem;

// A program whose unsaved recordings are kept in a data folder of its own.
// Restart() is a kill and a new start.
class RecoveryTest : public ProgramTest {
protected:
    void SetUp() override {
        desktop.SetUserDataDirectory(DataFolder().string());
        desktop.SetClockText("2026/12/16 18:59:12");
        Start();
    }

    fs::path DataFolder() const { return Directory() / "data"; }

    std::vector<std::string> DataFiles() const {
        std::vector<std::string> names;
        if (!fs::exists(DataFolder())) return names;
        for (const auto& entry : fs::directory_iterator(DataFolder()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::vector<Frame> Path() {
        return {At(10, 20, true), At(-30, 40), At(50, 60, false, false, true)};
    }

    bool Recovered() const {
        return program.state.Unsaved && program.controls.playEnabled && program.state.SampleCount > 0 &&
               NoticeLine(program) == texts::kNoticeRecovered;
    }
};

TEST_F(RecoveryTest, WhatTheNextStartFindsAfterEachEnding) {
    struct Case {
        const char* name;
        std::function<void()> ending;
        bool recovered;
    };
    const Case cases[] = {
        {"killed after the recording", [] {}, true},
        {"killed after a load",
         [this] {
             WriteFileBytes(ScriptFile(),
                            "\"a\",#FALSE#,\"1920 x 1080\",1\r\n1,1,#FALSE#,#FALSE#,#FALSE#\r\n");
             program.controls.loadEnabled = true;
             OnLoadClicked(program);
             ASSERT_TRUE(program.state.ScriptLoaded);
         },
         false},
        {"killed after a failed save",
         [this] {
             desktop.FailNextCreate("无法创建：Permission denied");
             ASSERT_FALSE(Close({MessageAnswer::Yes, MessageAnswer::No}));
         },
         true},
        {"closed unsaved after a failed save",
         [this] {
             desktop.FailNextCreate("无法创建：Permission denied");
             ASSERT_TRUE(Close({MessageAnswer::Yes, MessageAnswer::Yes}));
         },
         true},
        {"saved", [this] { ASSERT_TRUE(Close({MessageAnswer::Yes})); }, false},
        {"closed with No", [this] { ASSERT_TRUE(Close({MessageAnswer::No})); }, false},
        {"a termination signal during a recording",
         [this] {
             desktop.QueueInput("1000");
             OnRecordClicked(program);
             desktop.QueueFrames({Frame{}, At(7, 7), At(8, 8)});
             Tick();
             Tick();
             Tick();
             OnTerminationRequested(program);
         },
         true},
        {"the desktop gone during a recording",
         [this] {
             desktop.QueueInput("1000");
             OnRecordClicked(program);
             desktop.QueueFrames({Frame{}, At(7, 7), At(8, 8)});
             Tick();
             Tick();
             Tick();
             desktop.TakeLog();
             const std::string kept = KeepRecordingWithoutDesktop(program);
             EXPECT_EQ(kept, (DataFolder() / ("recovery-" + program.recovery.id + ".dat")).string());
             EXPECT_EQ(program.state.SampleCount, 2) << "the slot a tick may be writing left out";
             EXPECT_TRUE(program.controls.recordTimerEnabled) << "no timer touched";
             EXPECT_EQ(desktop.TakeLog(), std::vector<std::string>{}) << "nothing shown or asked";
         },
         true},
        {"the desktop gone after the recording",
         [this] {
             const std::string copy = (DataFolder() / ("recovery-" + program.recovery.id + ".dat")).string();
             EXPECT_EQ(KeepRecordingWithoutDesktop(program), copy);
         },
         true},
        {"the desktop gone after a save",
         [this] {
             ASSERT_TRUE(Close({MessageAnswer::Yes}));
             EXPECT_EQ(KeepRecordingWithoutDesktop(program), "") << "nothing unsaved";
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Windows removes no file that a running program holds open.
        Kill();
        fs::remove_all(DataFolder());
        fs::remove(ScriptFile());
        Start();
        Record(Path());
        const std::vector<MouseSample> recorded = Samples();
        c.ending();
        const std::vector<MouseSample> held = Samples();
        Restart();
        EXPECT_EQ(Recovered(), c.recovered);
        if (c.recovered) {
            EXPECT_EQ(Samples(), held);
            EXPECT_FALSE(program.state.ScriptLoaded);
            EXPECT_TRUE(program.controls.recordEnabled);
        } else {
            EXPECT_EQ(program.state.Unsaved, false);
            EXPECT_EQ(DataFiles(), std::vector<std::string>{}) << "nothing left behind";
        }
        (void)recorded;
    }
}

TEST_F(RecoveryTest, ARecoveredRecordingIsAskedAboutAndSavedAsTheRecordingWouldHaveBeen) {
    Record(Path());
    ASSERT_TRUE(Close({MessageAnswer::Yes}));
    const std::string savedAtOnce = ReadFileBytes(ScriptFile());
    fs::remove(ScriptFile());

    Restart();
    Record(Path());
    Restart();
    ASSERT_TRUE(Recovered());
    EXPECT_FALSE(fs::exists(ScriptFile())) << "never written without the user's Yes";
    const std::size_t boxes = desktop.MessageBoxes().size();
    EXPECT_TRUE(Close({MessageAnswer::Yes}));
    ASSERT_EQ(desktop.MessageBoxes().size(), boxes + 1);
    EXPECT_EQ(desktop.MessageBoxes().back().text, texts::kSaveQuestion);
    EXPECT_EQ(ReadFileBytes(ScriptFile()), savedAtOnce);
    EXPECT_EQ(DataFiles(), std::vector<std::string>{});

    // Starting something makes the notice go.
    Restart();
    Record(Path());
    Restart();
    ASSERT_TRUE(Recovered());
    desktop.QueueInput("1");
    OnPlayClicked(program);
    EXPECT_NE(NoticeLine(program), texts::kNoticeRecovered);
}

TEST_F(RecoveryTest, ADamagedCopyIsSetAsideAndTheProgramStartsAsUsual) {
    fs::create_directories(DataFolder());
    const fs::path copy = DataFolder() / "recovery-00000000000000ab.dat";
    WriteFileBytes(copy, "\"x\",#TRUE#,\"1920 x 1080\",5\r\n1,1,#FALSE#\r\n");
    Restart();
    EXPECT_FALSE(program.state.Unsaved);
    EXPECT_FALSE(program.controls.playEnabled);
    ASSERT_FALSE(desktop.MessageBoxes().empty());
    const MessageBoxRequest& told = desktop.MessageBoxes().back();
    const fs::path aside = DataFolder() / "recovery-00000000000000ab.damaged.dat";
    EXPECT_NE(told.text.find(texts::kRecoveryDamaged), std::string::npos);
    EXPECT_NE(told.text.find(aside.string()), std::string::npos) << told.text;
    EXPECT_TRUE(fs::exists(aside));
    EXPECT_FALSE(fs::exists(copy));
    // Set aside once: the next start says nothing more of it.
    const std::size_t boxes = desktop.MessageBoxes().size();
    Restart();
    EXPECT_EQ(desktop.MessageBoxes().size(), boxes);
    EXPECT_TRUE(fs::exists(aside));
}

// Two programs at once: one still running keeps its copy to itself, and it
// goes to a later start only once that program has ended.
TEST_F(RecoveryTest, ARunningProgramsCopyIsNotTaken) {
    Record(Path());
    const std::vector<MouseSample> first = Samples();

    FakeDesktop other;
    other.SetProgramDirectory(Directory().string(), static_cast<char>(fs::path::preferred_separator));
    other.SetUserDataDirectory(DataFolder().string());
    {
        auto second = std::make_unique<Program>(other);
        InitProgram(*second);
        EXPECT_FALSE(second->state.Unsaved);
        EXPECT_FALSE(second->controls.playEnabled);
    }
    Restart();  // the first program is killed
    ASSERT_TRUE(Recovered());
    EXPECT_EQ(Samples(), first);
}

// A scanner or a sync client holding the file past the silent retries: the
// user is asked, and may try again once it has let go.
TEST_F(RecoveryTest, ARenameStillRefusedAsksToRetryOrCancel) {
    const std::string earlier = "\"old\",#TRUE#,\"1920 x 1080\",1\r\n5,5,#FALSE#,#FALSE#,#FALSE#\r\n";
    constexpr int kSilentTries = 24;  // about two seconds of them
    struct Case {
        const char* name;
        int refusals;
        std::vector<MessageAnswer> answers;
        std::vector<MessageButtons> boxes;  // after the save question
        bool saved;
    };
    const Case cases[] = {
        {"retry, then saved",
         kSilentTries + 3,
         {MessageAnswer::Yes, MessageAnswer::Retry},
         {MessageButtons::RetryCancel},
         true},
        {"retry, then cancel",
         FakeDesktop::kAlways,
         {MessageAnswer::Yes, MessageAnswer::Retry, MessageAnswer::Cancel, MessageAnswer::No},
         {MessageButtons::RetryCancel, MessageButtons::RetryCancel, MessageButtons::YesNo},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(ScriptFile(), earlier);
        Restart();
        Record(Path());
        const std::vector<MouseSample> samples = Samples();
        const std::size_t before = desktop.MessageBoxes().size();
        desktop.RefuseReplaces(c.refusals, "无法替换：另一个程序正在使用此文件，进程无法访问。");
        EXPECT_EQ(Close(c.answers), c.saved);
        std::vector<MessageButtons> asked;
        for (std::size_t i = before + 1; i < desktop.MessageBoxes().size(); ++i)
            asked.push_back(desktop.MessageBoxes()[i].buttons);
        EXPECT_EQ(asked, c.boxes);
        const MessageBoxRequest& retry = desktop.MessageBoxes()[before + 1];
        EXPECT_NE(retry.text.find(ScriptFile().string()), std::string::npos) << retry.text;
        EXPECT_NE(retry.text.find("另一个程序正在使用此文件"), std::string::npos) << retry.text;
        EXPECT_EQ(retry.defaultAnswer, MessageAnswer::Retry);
        EXPECT_FALSE(fs::exists(ScriptFile().string() + ".tmp"));
        if (c.saved) {
            EXPECT_NE(ReadFileBytes(ScriptFile()), earlier);
        } else {
            EXPECT_EQ(ReadFileBytes(ScriptFile()), earlier);
            EXPECT_EQ(Samples(), samples);
            EXPECT_TRUE(program.state.Unsaved);
        }
        desktop.RefuseReplaces(0, "");
    }
}

// A read-only file is no other program's passing hold: no waiting, no retry.
TEST_F(RecoveryTest, AReadOnlyTargetFailsAtOnce) {
    const std::string earlier = "\"old\",#TRUE#,\"1920 x 1080\",1\r\n5,5,#FALSE#,#FALSE#,#FALSE#\r\n";
    WriteFileBytes(ScriptFile(), earlier);
    desktop.SetReadOnlyFile(ScriptFile().string());
    Record(Path());
    desktop.TakeLog();
    const std::size_t before = desktop.MessageBoxes().size();
    EXPECT_FALSE(Close({MessageAnswer::Yes, MessageAnswer::No}));
    for (const std::string& line : desktop.Log()) EXPECT_NE(line.rfind("sleep ", 0), 0u) << line;
    ASSERT_EQ(desktop.MessageBoxes().size(), before + 2);
    EXPECT_EQ(desktop.MessageBoxes().back().buttons, MessageButtons::YesNo);
    EXPECT_EQ(ReadFileBytes(ScriptFile()), earlier);
    EXPECT_TRUE(program.state.Unsaved);
}

}  // namespace
}  // namespace varnolt::testing
