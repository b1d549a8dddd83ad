#include "core/program/script_file.h"

#include "core/program/exit_flow.h"
#include "program_fixture.h"

namespace varnolt::testing {
namespace {

class ScriptFileTest : public ProgramTest {
protected:
    void SetUp() override {
        desktop.SetClockText("2021/6/14 9:05:31");
        Start();
    }
};

TEST_F(ScriptFileTest, SavesTheExactFormat) {
    Record({At(512, 384), At(-3, 7, true, false, true), At(2147483647, -2147483647 - 1, false, true, false)});
    EXPECT_TRUE(Close({MessageAnswer::Yes}));
    EXPECT_EQ(ReadFileBytes(ScriptFile()),
              "\"2021/6/14 9:05:31\",#TRUE#,\"1920 x 1080\",3\r\n"
              "512,384,#FALSE#,#FALSE#,#FALSE#\r\n"
              "-3,7,#TRUE#,#FALSE#,#TRUE#\r\n"
              "2147483647,-2147483648,#FALSE#,#TRUE#,#FALSE#\r\n");
    const MessageBoxRequest& question = desktop.MessageBoxes().back();
    EXPECT_EQ(question.text, "录制的脚本没保存，是否需要保存 ?");
    EXPECT_EQ(question.icon, MessageIcon::Warning);
    EXPECT_EQ(question.buttons, MessageButtons::YesNo);
    EXPECT_EQ(question.defaultAnswer, MessageAnswer::Yes);
    EXPECT_EQ(question.title, "Varnolt");
    EXPECT_FALSE(std::filesystem::exists(ScriptFile().string() + ".tmp"));
}

TEST_F(ScriptFileTest, ARecordingSavesAndLoadsBackSampleForSample) {
    desktop.QueueInput("20");
    OnRecordClicked(program);
    std::vector<Frame> frames;
    for (int k = 0; k < 1001; ++k)
        frames.push_back(At(k * 3 - 100, k % 50, k % 3 == 0, k % 5 == 0, k % 7 == 0));
    desktop.QueueFrames(frames);
    RunUntilIdle();
    ASSERT_EQ(program.state.SampleCount, 999);
    const std::vector<MouseSample> recorded = Samples();
    EXPECT_TRUE(Close({MessageAnswer::Yes}));

    const std::string bytes = ReadFileBytes(ScriptFile());
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 1000);

    Restart();
    EXPECT_TRUE(program.controls.loadEnabled);
    OnLoadClicked(program);
    EXPECT_EQ(program.state.SampleCount, 999);
    EXPECT_EQ(Samples(), recorded);
    EXPECT_EQ(program.state.RecordedOn, "2021/6/14 9:05:31");
    EXPECT_EQ(program.state.Resolution, "1920 x 1080");
    EXPECT_TRUE(program.state.ScriptLoaded);
    EXPECT_FALSE(program.state.Unsaved);
    EXPECT_FALSE(program.controls.recordEnabled);
    EXPECT_FALSE(program.controls.hideEnabled);
    EXPECT_TRUE(program.controls.playEnabled);
    EXPECT_EQ(program.controls.hideValue, kChecked);
    EXPECT_EQ(program.summary,
              "File Name   :  -\r\nRecorded On :  2021/6/14 9:05:31\r\nResolution  :  1920 x 1080\r\n"
              "Duration    :  20 Sec\r\nHide Window :  True\r\nFile Saved  :  True");
}

TEST_F(ScriptFileTest, TheSameEventsPlayAfterASaveAndALoad) {
    OnHideCheckChanged(program, kUnchecked);
    Record({At(1, 2, true), At(3, 4), At(5, 6, false, true), At(7, 8, false, false, true)});
    desktop.QueueInput("2");
    OnPlayClicked(program);
    desktop.TakeLog();
    RunUntilIdle();
    const std::vector<std::string> before = desktop.TakeLog();
    EXPECT_TRUE(Close({MessageAnswer::Yes}));

    // A fresh run starts with fresh carried-over button states, as the first run did.
    Restart();
    OnLoadClicked(program);
    desktop.QueueInput("2");
    OnPlayClicked(program);
    desktop.TakeLog();
    RunUntilIdle();
    EXPECT_EQ(desktop.TakeLog(), before);
}

TEST_F(ScriptFileTest, AFileSavedWithHideFalseUnchecksTheBox) {
    WriteFileBytes(ScriptFile(), "\"x\",#FALSE#,\"1920 x 1080\",1\r\n1,1,#FALSE#,#FALSE#,#FALSE#\r\n");
    Restart();
    OnLoadClicked(program);
    EXPECT_EQ(program.controls.hideValue, kUnchecked);
    EXPECT_FALSE(program.state.HideWindow);
}

TEST_F(ScriptFileTest, ACountOfZeroOrLessLoadsOnlyTheHeader) {
    for (const char* count : {"0", "-1"}) {
        SCOPED_TRACE(count);
        Record({At(1, 1), At(2, 2)});
        program.controls.loadEnabled = true;
        const ControlState controls = program.controls;
        WriteFileBytes(ScriptFile(), std::string("\"then\",#FALSE#,\"800 x 600\",") + count + "\r\n");
        OnLoadClicked(program);
        EXPECT_EQ(program.state.SampleCount, std::stoi(count));
        EXPECT_EQ(program.state.RecordedOn, "then");
        EXPECT_EQ(program.state.Resolution, "800 x 600");
        EXPECT_FALSE(program.state.HideWindow);
        EXPECT_EQ(program.controls, controls);
        EXPECT_TRUE(program.state.Unsaved);
        EXPECT_FALSE(program.state.ScriptLoaded);
        EXPECT_EQ(program.buffer.Read(1), (MouseSample{1, 1, false, false, false}));
        // Nothing to play now, but closing still asks, and Yes writes the header alone.
        desktop.QueueInput("1");
        OnPlayClicked(program);
        EXPECT_FALSE(program.controls.playTimerEnabled);
    }
    EXPECT_TRUE(Close({MessageAnswer::Yes}));
    EXPECT_EQ(ReadFileBytes(ScriptFile()), "\"2021/6/14 9:05:31\",#FALSE#,\"800 x 600\",-1\r\n");
}

TEST_F(ScriptFileTest, ClosingWithNothingRecordedNeverAsks) {
    EXPECT_TRUE(Close({}));
    WriteFileBytes(ScriptFile(), "\"x\",#TRUE#,\"1920 x 1080\",1\r\n1,1,#FALSE#,#FALSE#,#FALSE#\r\n");
    Restart();
    OnLoadClicked(program);
    EXPECT_TRUE(Close({}));
    EXPECT_TRUE(desktop.MessageBoxes().empty());
}

TEST_F(ScriptFileTest, AnsweringNoLeavesTheEarlierFileUntouched) {
    const std::string earlier = "\"old\",#TRUE#,\"1920 x 1080\",1\r\n5,5,#FALSE#,#FALSE#,#FALSE#\r\n";
    WriteFileBytes(ScriptFile(), earlier);
    Record({At(1, 1)});
    EXPECT_TRUE(Close({MessageAnswer::No}));
    EXPECT_EQ(ReadFileBytes(ScriptFile()), earlier);
}

TEST_F(ScriptFileTest, LoadingAfterARecordingReplacesItWithoutAsking) {
    WriteFileBytes(ScriptFile(), "\"old\",#TRUE#,\"1920 x 1080\",1\r\n5,5,#FALSE#,#FALSE#,#FALSE#\r\n");
    Restart();
    Record({At(1, 1), At(2, 2)});
    const std::size_t boxes = desktop.MessageBoxes().size();
    OnLoadClicked(program);
    EXPECT_EQ(desktop.MessageBoxes().size(), boxes);
    EXPECT_EQ(Samples(), (std::vector<MouseSample>{{5, 5, false, false, false}}));
    EXPECT_FALSE(program.state.Unsaved);
    EXPECT_TRUE(Close({}));
    // Record stays locked for the rest of the run, even after a pass ends.
    desktop.QueueInput("1");
    OnPlayClicked(program);
    RunUntilIdle();
    EXPECT_FALSE(program.controls.recordEnabled);
    EXPECT_FALSE(program.controls.hideEnabled);
    EXPECT_TRUE(program.controls.playEnabled);
}

TEST_F(ScriptFileTest, FilesWrittenElsewhereLoad) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::string gbkDate =
        "\"2021\xC4\xEA"
        "6\xD4\xC2"
        "14\xC8\xD5 9:05:31\"";  // 年 月 日 in GBK
    const Case cases[] = {
        {"GBK text",
         gbkDate +
             ",#TRUE#,\"1920 x 1080\",2\r\n1,2,#TRUE#,#FALSE#,#FALSE#\r\n3,4,#FALSE#,#FALSE#,#TRUE#\r\n"},
        {"LF only",
         "\"d\",#TRUE#,\"1920 x 1080\",2\n1,2,#TRUE#,#FALSE#,#FALSE#\n3,4,#FALSE#,#FALSE#,#TRUE#\n"},
        {"CR only",
         "\"d\",#TRUE#,\"1920 x 1080\",2\r1,2,#TRUE#,#FALSE#,#FALSE#\r3,4,#FALSE#,#FALSE#,#TRUE#\r"},
        {"no final line end",
         "\"d\",#TRUE#,\"1920 x 1080\",2\r\n1,2,#TRUE#,#FALSE#,#FALSE#\r\n3,4,#FALSE#,#FALSE#,#TRUE#"},
        {"comma in text",
         "\"9:05, Mon\",#TRUE#,\"1920 x "
         "1080\",2\r\n1,2,#TRUE#,#FALSE#,#FALSE#\r\n3,4,#FALSE#,#FALSE#,#TRUE#\r\n"},
        {"blanks around fields",
         "\"d\", #TRUE# ,\"1920 x 1080\" , 2\r\n1, "
         "2,#TRUE#,#FALSE#,#FALSE#\r\n3,4,#FALSE#,#FALSE#,#TRUE#\r\n"},
        {"lines after the count",
         "\"d\",#TRUE#,\"1920 x "
         "1080\",2\r\n1,2,#TRUE#,#FALSE#,#FALSE#\r\n3,4,#FALSE#,#FALSE#,#TRUE#\r\n\r\nmore\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(ScriptFile(), c.bytes);
        Restart();
        OnLoadClicked(program);
        EXPECT_TRUE(desktop.MessageBoxes().empty()) << desktop.MessageBoxes()[0].text;
        EXPECT_EQ(Samples(),
                  (std::vector<MouseSample>{{1, 2, true, false, false}, {3, 4, false, false, true}}));
    }
}

TEST_F(ScriptFileTest, TextFieldsKeepTheirBytesThroughALoadAndASave) {
    const std::string gbkResolution = "\"1920 x 1080 \xB7\xD6\xB1\xE6\xC2\xCA\"";  // 分辨率 in GBK
    WriteFileBytes(ScriptFile(), "\"d\",#TRUE#," + gbkResolution + ",0\r\n");
    Restart();
    Record({At(1, 1)});
    program.controls.loadEnabled = true;
    OnLoadClicked(program);
    EXPECT_TRUE(Close({MessageAnswer::Yes}));
    EXPECT_EQ(ReadFileBytes(ScriptFile()), "\"2021/6/14 9:05:31\",#TRUE#," + gbkResolution + ",0\r\n");
}

// Every bad file gives one message naming the file, and nothing changes.
TEST_F(ScriptFileTest, BadFilesAreRefusedWithAMessageAndChangeNothing) {
    const std::string header = "\"d\",#FALSE#,\"800 x 600\",";
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // nullopt: the file is gone
        const char* problem;
    };
    const Case cases[] = {
        {"missing file", std::nullopt, "无法打开"},
        {"empty file", "", "文件是空的"},
        {"count not a number", header + "many\r\n", "第 1 行：采样数不是整数"},
        {"count beyond 32 bits", header + "99999999999\r\n", "超出 32 位整数的范围"},
        {"count with decimals", header + "1.5\r\n", "采样数不是整数"},
        {"bad boolean", "\"d\",#YES#,\"800 x 600\",1\r\n1,1,#FALSE#,#FALSE#,#FALSE#\r\n",
         "隐藏窗口不是 #TRUE# 或 #FALSE#"},
        {"unclosed quote", "\"d,#FALSE#,\"800 x 600\",1\r\n", "的引号"},
        {"header too short", "\"d\",#FALSE#\r\n", "分辨率缺失"},
        {"header too long", header + "1,7\r\n1,1,#FALSE#,#FALSE#,#FALSE#\r\n", "字段多于应有的个数"},
        {"shorter than its count", header + "3\r\n1,1,#FALSE#,#FALSE#,#FALSE#\r\n",
         "文件在第 2 行后就结束了，但文件头写明有 3 个采样"},
        {"huge count", header + "2147483647\r\n1,1,#FALSE#,#FALSE#,#FALSE#\r\n", "2147483647 个采样"},
        {"sample field missing", header + "1\r\n1,1,#FALSE#,#FALSE#\r\n", "第 2 行：右键缺失"},
        {"sample x not a number", header + "1\r\nx,1,#FALSE#,#FALSE#,#FALSE#\r\n", "第 2 行：X 坐标不是整数"},
        {"sample y overflows", header + "1\r\n1,4294967296,#FALSE#,#FALSE#,#FALSE#\r\n",
         "Y 坐标超出 32 位整数的范围"},
        {"blank sample line", header + "2\r\n1,1,#FALSE#,#FALSE#,#FALSE#\r\n\r\n", "第 3 行：X 坐标不是整数"},
        {"stray quote", "d\"x,#FALSE#,\"800 x 600\",0\r\n", "保存时间含有不成对的引号"},
        {"overlong line", header + "1\r\n" + std::string(3 << 20, '1') + "\r\n", "第 2 行过长"},
    };
    Record({At(1, 1), At(2, 2)});
    const std::vector<MouseSample> samples = Samples();
    const AppState state = program.state;
    program.controls.loadEnabled = true;
    const ControlState controls = program.controls;
    const std::string summary = program.summary;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(ScriptFile());
        if (c.bytes) WriteFileBytes(ScriptFile(), *c.bytes);
        const std::size_t boxes = desktop.MessageBoxes().size();
        OnLoadClicked(program);
        ASSERT_EQ(desktop.MessageBoxes().size(), boxes + 1);
        const MessageBoxRequest& box = desktop.MessageBoxes().back();
        EXPECT_NE(box.text.find(ScriptFile().string()), std::string::npos) << box.text;
        EXPECT_NE(box.text.find(c.problem), std::string::npos) << box.text;
        EXPECT_EQ(box.icon, MessageIcon::Error);
        EXPECT_EQ(box.buttons, MessageButtons::Ok);
        EXPECT_EQ(Samples(), samples);
        EXPECT_EQ(program.state.SampleCount, state.SampleCount);
        EXPECT_EQ(program.state.Resolution, state.Resolution);
        EXPECT_EQ(program.state.RecordedOn, state.RecordedOn);
        EXPECT_EQ(program.state.HideWindow, state.HideWindow);
        EXPECT_EQ(program.state.Unsaved, state.Unsaved);
        EXPECT_EQ(program.state.ScriptLoaded, state.ScriptLoaded);
        EXPECT_EQ(program.controls, controls);
        EXPECT_EQ(program.summary, summary);
        EXPECT_EQ(program.fileWork, Program::FileWork::None);
    }
}

TEST_F(ScriptFileTest, AFailedSaveKeepsTheOldFileAndTheRecordingAndAsks) {
    const std::string earlier = "\"old\",#TRUE#,\"1920 x 1080\",1\r\n5,5,#FALSE#,#FALSE#,#FALSE#\r\n";
    struct Case {
        const char* name;
        std::function<void(FakeDesktop&)> fault;
        const char* reason;
    };
    const Case cases[] = {
        {"not writable", [](FakeDesktop& d) { d.FailNextCreate("无法创建：Permission denied"); },
         "Permission denied"},
        {"disk full", [](FakeDesktop& d) { d.FailWritesAfter(40, "写入失败：No space left on device"); },
         "No space"},
        {"rename refused", [](FakeDesktop& d) { d.FailNextReplace("无法替换：Device or resource busy"); },
         "busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(ScriptFile(), earlier);
        Record({At(1, 1), At(2, 2)});
        const std::vector<MouseSample> samples = Samples();
        c.fault(desktop);
        EXPECT_FALSE(Close({MessageAnswer::Yes, MessageAnswer::No}));
        const MessageBoxRequest& failed = desktop.MessageBoxes().back();
        EXPECT_NE(failed.text.find(c.reason), std::string::npos) << failed.text;
        EXPECT_NE(failed.text.find(ScriptFile().string()), std::string::npos);
        EXPECT_EQ(failed.buttons, MessageButtons::YesNo);
        EXPECT_EQ(failed.defaultAnswer, MessageAnswer::No);
        EXPECT_EQ(ReadFileBytes(ScriptFile()), earlier);
        EXPECT_FALSE(std::filesystem::exists(ScriptFile().string() + ".tmp"));
        EXPECT_EQ(Samples(), samples);
        EXPECT_TRUE(program.state.Unsaved);
        // Once the fault is gone, the same recording saves.
        EXPECT_TRUE(Close({MessageAnswer::Yes}));
        EXPECT_NE(ReadFileBytes(ScriptFile()), earlier);
    }
    // And Yes after a failure closes without saving.
    Record({At(1, 1)});
    desktop.FailNextCreate("无法创建：Read-only file system");
    EXPECT_TRUE(Close({MessageAnswer::Yes, MessageAnswer::Yes}));
}

// A virus scanner, an indexer or a cloud client holds a freshly written file
// for a moment, and Windows then refuses the rename (a sharing violation or
// access denied). The save tries again for about two seconds before it fails
// as any failed save does.
TEST_F(ScriptFileTest, ARenameRefusedForAMomentIsTriedAgainForAboutTwoSeconds) {
    const std::string earlier = "\"old\",#TRUE#,\"1920 x 1080\",1\r\n5,5,#FALSE#,#FALSE#,#FALSE#\r\n";
    struct Case {
        const char* name;
        int refusals;
        std::vector<std::string> waits;
        bool saved;
    };
    const std::vector<std::string> allWaits = {
        "sleep 10 ms",  "sleep 20 ms",  "sleep 40 ms",  "sleep 80 ms",  "sleep 100 ms", "sleep 100 ms",
        "sleep 100 ms", "sleep 100 ms", "sleep 100 ms", "sleep 100 ms", "sleep 100 ms", "sleep 100 ms",
        "sleep 100 ms", "sleep 100 ms", "sleep 100 ms", "sleep 100 ms", "sleep 100 ms", "sleep 100 ms",
        "sleep 100 ms", "sleep 100 ms", "sleep 100 ms", "sleep 100 ms", "sleep 50 ms"};
    const Case cases[] = {
        {"once", 1, {"sleep 10 ms"}, true},
        {"a few times", 4, {"sleep 10 ms", "sleep 20 ms", "sleep 40 ms", "sleep 80 ms"}, true},
        {"always", FakeDesktop::kAlways, allWaits, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(ScriptFile(), earlier);
        Record({At(1, 1), At(2, 2)});
        const std::vector<MouseSample> samples = Samples();
        desktop.TakeLog();
        const std::size_t boxes = desktop.MessageBoxes().size();
        desktop.RefuseReplaces(c.refusals, "无法替换：另一个程序正在使用此文件，进程无法访问。");
        // Refused past the silent retries, the save is given up (Cancel).
        const std::vector<MessageAnswer> answers =
            c.saved ? std::vector{MessageAnswer::Yes}
                    : std::vector{MessageAnswer::Yes, MessageAnswer::Cancel, MessageAnswer::No};
        EXPECT_EQ(Close(answers), c.saved);

        std::vector<std::string> waits;
        int refused = 0;
        for (const std::string& line : desktop.Log()) {
            if (line.rfind("sleep ", 0) == 0) waits.push_back(line);
            if (line == "replace refused") ++refused;
        }
        EXPECT_EQ(waits, c.waits);
        EXPECT_EQ(refused, static_cast<int>(c.waits.size()) + (c.saved ? 0 : 1));
        EXPECT_FALSE(std::filesystem::exists(ScriptFile().string() + ".tmp"));
        if (c.saved) {
            EXPECT_EQ(desktop.MessageBoxes().size(), boxes + 1);  // the save question only
            EXPECT_NE(ReadFileBytes(ScriptFile()), earlier);
            // The next run starts afresh.
            Restart();
            continue;
        }
        // The failure path is the one any failed save takes.
        ASSERT_EQ(desktop.MessageBoxes().size(), boxes + 3);
        const MessageBoxRequest& failed = desktop.MessageBoxes().back();
        EXPECT_NE(failed.text.find(ScriptFile().string()), std::string::npos) << failed.text;
        EXPECT_NE(failed.text.find("另一个程序正在使用此文件"), std::string::npos) << failed.text;
        EXPECT_EQ(failed.buttons, MessageButtons::YesNo);
        EXPECT_EQ(ReadFileBytes(ScriptFile()), earlier);
        EXPECT_EQ(Samples(), samples);
        EXPECT_TRUE(program.state.Unsaved);
        // Once the other program lets go, the same recording saves.
        desktop.RefuseReplaces(0, "");
        EXPECT_TRUE(Close({MessageAnswer::Yes}));
        EXPECT_NE(ReadFileBytes(ScriptFile()), earlier);
    }
}

TEST(RefusalRetry, WaitsGrowToATenthOfASecondAndStopAtThePatience) {
    struct TestClock final : Clock {
        std::uint64_t now = 5'000'000;
        std::vector<std::uint64_t> sleeps;
        std::uint64_t NowMicros() override { return now; }
        void SleepMicros(std::uint64_t micros) override {
            sleeps.push_back(micros);
            now += micros + 300;  // a sleep runs a little long
        }
    };
    const struct {
        const char* name;
        std::vector<TryResult> tries;  // then Refused for ever
        bool done;
        std::size_t tried;
    } cases[] = {
        {"done at once", {TryResult::Done}, true, 1},
        {"failed at once", {TryResult::Failed}, false, 1},
        {"refused, then done", {TryResult::Refused, TryResult::Refused, TryResult::Done}, true, 3},
        {"refused, then failed for another reason", {TryResult::Refused, TryResult::Failed}, false, 2},
        {"refused for ever", {}, false, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestClock clock;
        std::size_t tried = 0;
        const bool done = TryResult::Done == RetryWhileRefused(
                                                 [&] {
                                                     const TryResult result = tried < c.tries.size()
                                                                                  ? c.tries[tried]
                                                                                  : TryResult::Refused;
                                                     ++tried;
                                                     return result;
                                                 },
                                                 clock);
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(tried, c.tried);
        EXPECT_LE(clock.now - 5'000'000, kRefusalPatienceMicros + 300);
        for (std::size_t i = 0; i < clock.sleeps.size(); ++i)
            EXPECT_LE(clock.sleeps[i], i < 4 ? std::uint64_t{10'000} << i : kLongestRetryMicros) << i;
    }
}

TEST_F(ScriptFileTest, WhateverStandsAtTheTemporaryPathIsReplacedNotWrittenThrough) {
    const std::filesystem::path temporary = ScriptFile().string() + ".tmp";
    const std::filesystem::path victim = Directory() / "victim";
    WriteFileBytes(victim, "keep me");
    std::error_code linkError;
    std::filesystem::create_symlink(victim, temporary, linkError);
    if (linkError) WriteFileBytes(temporary, "left by a killed save");
    Record({At(1, 1)});
    EXPECT_TRUE(Close({MessageAnswer::Yes}));
    EXPECT_EQ(ReadFileBytes(victim), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(ScriptFile()));
    EXPECT_EQ(ReadFileBytes(ScriptFile()),
              "\"2021/6/14 9:05:31\",#TRUE#,\"1920 x 1080\",1\r\n1,1,#FALSE#,#FALSE#,#FALSE#\r\n");
    EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST(SampleBufferMove, LeavesTheSourceWithNoSlots) {
    SampleBuffer source(10);
    source.Write(3) = {7, 7, true, false, false};
    SampleBuffer target(std::move(source));
    EXPECT_FALSE(source.Contains(0));  // NOLINT(bugprone-use-after-move): the state after a move is the point
    EXPECT_EQ(target.Read(3).X, 7);
    source = std::move(target);
    EXPECT_FALSE(target.Contains(0));  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(source.Read(3).X, 7);
}

TEST_F(ScriptFileTest, ClosingStopsARunningEngineBeforeTheQuestion) {
    Record(std::vector<Frame>(10, At(1, 1)));
    ASSERT_EQ(program.state.SampleCount, 10);
    desktop.QueueInput("1");
    OnRecordClicked(program);
    desktop.QueueFrames({At(7, 7), At(8, 8), At(9, 9)});
    Tick();
    Tick();
    Tick();
    EXPECT_TRUE(Close({MessageAnswer::Yes}));
    EXPECT_FALSE(desktop.ControlsAtMessages().back().recordTimerEnabled);
    // The recording kept what it had taken: slots 1 and 2 of this one.
    EXPECT_EQ(ReadFileBytes(ScriptFile()),
              "\"2021/6/14 9:05:31\",#TRUE#,\"1920 x 1080\",2\r\n"
              "8,8,#FALSE#,#FALSE#,#FALSE#\r\n9,9,#FALSE#,#FALSE#,#FALSE#\r\n");

    desktop.QueueInput("5");
    OnPlayClicked(program);
    Tick();
    desktop.FailNextCreate("无法创建：Read-only file system");
    EXPECT_FALSE(Close({MessageAnswer::Yes, MessageAnswer::No}));
    EXPECT_FALSE(desktop.ControlsAtMessages().back().playTimerEnabled);
    EXPECT_TRUE(program.controls.recordEnabled && program.controls.playEnabled);
    EXPECT_TRUE(program.controls.windowVisible);
}

TEST_F(ScriptFileTest, NoLoadOrSecondCloseWhileAFileIsInUse) {
    Record(std::vector<Frame>(20000, At(4, 4)));
    int nestedLoads = 0, nestedCloses = 0;
    desktop.SetOnPump([&] {
        ASSERT_NE(program.fileWork, Program::FileWork::None);
        program.controls.loadEnabled = true;
        OnLoadClicked(program);
        OnRecordClicked(program);
        OnPlayClicked(program);
        nestedLoads += program.fileWork == Program::FileWork::Loading ? 1 : 0;
        nestedCloses += OnCloseRequested(program) ? 1 : 0;
    });
    EXPECT_TRUE(Close({MessageAnswer::Yes}));
    EXPECT_GT(desktop.PumpCount(), 0);
    EXPECT_EQ(nestedCloses, 0);
    EXPECT_EQ(desktop.InputBoxes().size(), 1u);  // only the recording's own

    Restart();
    OnLoadClicked(program);
    EXPECT_EQ(program.state.SampleCount, 20000);
    EXPECT_EQ(nestedCloses, 0);
    EXPECT_EQ(desktop.InputBoxes().size(), 1u);
    EXPECT_EQ(desktop.MessageBoxes().size(), 2u);  // the end of the recording and the save question
}

TEST_F(ScriptFileTest, LoadIsRefusedWhileAnEngineRuns) {
    WriteFileBytes(ScriptFile(), "\"x\",#TRUE#,\"1920 x 1080\",1\r\n5,5,#FALSE#,#FALSE#,#FALSE#\r\n");
    Restart();
    desktop.QueueInput("20");
    OnRecordClicked(program);
    Tick();
    OnLoadClicked(program);
    EXPECT_FALSE(program.state.ScriptLoaded);
    EXPECT_TRUE(program.controls.recordTimerEnabled);
    EXPECT_EQ(program.buffer.Upper(), 1000);
}

}  // namespace
}  // namespace varnolt::testing
