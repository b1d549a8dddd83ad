#include <functional>

#include "core/text/texts.h"
#include "linux/x11_wayland.h"
#include "program_fixture.h"

namespace varnolt::testing {
namespace {

class ControllerTest : public ProgramTest {};

TEST_F(ControllerTest, StartsWithRecordOnlyWhenNoScriptLiesBesideTheProgram) {
    Start();
    const ControlState& c = program.controls;
    EXPECT_TRUE(c.recordEnabled);
    EXPECT_TRUE(c.hideEnabled);
    EXPECT_EQ(c.hideValue, kChecked);
    EXPECT_FALSE(c.loadEnabled);
    EXPECT_FALSE(c.playEnabled);
    EXPECT_FALSE(c.recordTimerEnabled);
    EXPECT_FALSE(c.playTimerEnabled);
    EXPECT_EQ(c.recordTimerInterval, 20);
    EXPECT_EQ(c.playTimerInterval, 20);
    EXPECT_TRUE(c.windowVisible);
    EXPECT_EQ(desktop.Controls(), c);
    EXPECT_EQ(program.state.SampleCount, 0);
    EXPECT_TRUE(program.state.Resolution.empty());
    EXPECT_FALSE(program.state.PrevLeft || program.state.PrevMiddle || program.state.PrevRight);
    EXPECT_EQ(program.summary,
              "File Name   :  -\r\nRecorded On :  -\r\nResolution  :  -\r\nDuration    :  0 Sec\r\n"
              "Hide Window :  True\r\nFile Saved  :  True");
    EXPECT_EQ(LabelText(program), "任何时候停止录制或播放只需按下ESC键。\n点击“录制鼠标”开始录制。");
}

TEST_F(ControllerTest, LoadIsEnabledOnlyForAnOrdinaryScriptFile) {
    WriteFileBytes(ScriptFile(), "anything");
    Start();
    EXPECT_TRUE(program.controls.loadEnabled);

    std::filesystem::remove(ScriptFile());
    std::filesystem::create_directory(ScriptFile());
    Start();
    EXPECT_FALSE(program.controls.loadEnabled);
}

TEST_F(ControllerTest, ClicksOnSwitchedOffControlsDoNothing) {
    Start();
    OnPlayClicked(program);
    OnLoadClicked(program);
    EXPECT_TRUE(desktop.InputBoxes().empty());
    EXPECT_TRUE(desktop.MessageBoxes().empty());
    desktop.QueueInput("1");
    OnRecordClicked(program);
    OnRecordClicked(program);  // queued second click while recording
    EXPECT_EQ(desktop.InputBoxes().size(), 1u);
}

TEST_F(ControllerTest, TicksOfASwitchedOffTimerDoNothing) {
    Start();
    OnRecordTimer(program);
    OnPlayTimer(program);
    EXPECT_TRUE(desktop.Log().empty());
}

TEST_F(ControllerTest, TheNoticeLineCountsDownTheRecording) {
    Start();
    desktop.QueueInput("2");
    OnRecordClicked(program);
    EXPECT_EQ(NoticeLine(program), "正在录制，剩余 2 秒。");
    for (int i = 0; i < 51; ++i) Tick();
    EXPECT_EQ(NoticeLine(program), "正在录制，剩余 1 秒。");
}

TEST_F(ControllerTest, OnXWaylandTheLabelSaysOnceThatOnlyX11WindowsWork) {
    const std::string notice = std::string(texts::kEscSentence) + "\n" + texts::kNoticeX11Only;
    desktop.SetReachesOnlyX11Windows(true);
    Start();
    EXPECT_EQ(LabelText(program), notice);
    OnPlayClicked(program);  // switched off: nothing started
    EXPECT_EQ(LabelText(program), notice);
    Record({At(1, 1)});
    EXPECT_EQ(LabelText(program), std::string(texts::kEscSentence) + "\n" + NoticeLine(program));
    EXPECT_EQ(LabelText(program).find(texts::kNoticeX11Only), std::string::npos);

    desktop.SetReachesOnlyX11Windows(false);
    Start();
    EXPECT_EQ(LabelText(program).find(texts::kNoticeX11Only), std::string::npos);
}

TEST(X11Wayland, TheSessionOrTheServersOutputsTellXWayland) {
    struct Case {
        x11::WaylandSigns signs;
        bool xwayland;
    };
    const Case cases[] = {
        {{"", "", {}}, false},
        {{"x11", "", {"VGA-0", "HDMI-1"}}, false},
        {{"tty", "", {"screen"}}, false},
        {{"wayland", "", {}}, true},
        {{"", "wayland-0", {}}, true},
        {{"x11", "", {"XWAYLAND0"}}, true},
        {{"", "", {"HDMI-1", "XWAYLAND12"}}, true},
        {{"", "", {"xwayland0", "XWAYLAN"}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(x11::IsXWayland(c.signs), c.xwayland) << c.signs.sessionType;
}

// The notice in every state of the window a user can reach: it points at what
// can be done next and names no switched-off control.
TEST_F(ControllerTest, TheNoticeLinePointsOnlyAtControlsThatAreOn) {
    const std::string script =
        "\"x\",#FALSE#,\"1920 x 1080\",2\r\n1,1,#FALSE#,#FALSE#,#FALSE#\r\n"
        "2,2,#FALSE#,#FALSE#,#FALSE#\r\n";
    const std::string headerOnly = "\"x\",#FALSE#,\"1920 x 1080\",0\r\n";
    const auto playOnce = [this] {
        desktop.QueueInput("1");
        OnPlayClicked(program);
    };
    const auto recordTwoSamples = [this] {
        OnHideCheckChanged(program, kUnchecked);
        Record({At(1, 1), At(2, 2)});
    };
    const auto load = [this](const std::string& bytes) {
        WriteFileBytes(ScriptFile(), bytes);
        OnLoadClicked(program);
    };
    const auto startWithFile = [&](const std::string& bytes) {
        WriteFileBytes(ScriptFile(), bytes);
        Start();
    };
    struct Case {
        const char* state;
        std::function<void()> reach;
        std::string notice;
    };
    const std::string record = "点击“录制鼠标”开始录制。";
    const std::string play = "点击“回放鼠标”开始回放。";
    const std::string playOrRecord = "点击“回放鼠标”开始回放，或点击“录制鼠标”重新录制。";
    const std::vector<Case> cases = {
        {"start without a script", [&] { Start(); }, record},
        {"start with a script", [&] { startWithFile(script); }, record},
        {"recording",
         [&] {
             Start();
             desktop.QueueInput("3");
             OnRecordClicked(program);
         },
         "正在录制，剩余 3 秒。"},
        {"after a recording",
         [&] {
             Start();
             recordTwoSamples();
         },
         playOrRecord},
        {"after a recording ended by ESC at once",
         [&] {
             Start();
             Record({});
         },
         record},
        {"playing a recording",
         [&] {
             Start();
             recordTwoSamples();
             playOnce();
         },
         "正在回放，第 1 遍，共 1 遍。"},
        {"after playing a recording",
         [&] {
             Start();
             recordTwoSamples();
             playOnce();
             RunUntilIdle();
         },
         playOrRecord},
        {"after a load",
         [&] {
             startWithFile(script);
             OnLoadClicked(program);
         },
         play},
        {"after playing a loaded script",
         [&] {
             startWithFile(script);
             OnLoadClicked(program);
             playOnce();
             RunUntilIdle();
         },
         play},
        {"after loading a header-only script at start",
         [&] {
             startWithFile(headerOnly);
             OnLoadClicked(program);
         },
         record},
        {"after a recording, then a header-only script",
         [&] {
             startWithFile(headerOnly);
             recordTwoSamples();
             load(headerOnly);
         },
         record},
        {"after a load, then a header-only script",
         [&] {
             startWithFile(script);
             OnLoadClicked(program);
             load(headerOnly);
         },
         "点击“加载脚本”读取脚本。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        program.state = AppState{};
        program.controls = ControlState{};
        program.buffer = SampleBuffer{};
        c.reach();
        const std::string notice = NoticeLine(program);
        EXPECT_EQ(notice, c.notice);
        const ControlState& on = program.controls;
        EXPECT_TRUE(on.recordEnabled || notice.find("录制鼠标") == std::string::npos);
        EXPECT_TRUE(on.playEnabled || notice.find("回放鼠标") == std::string::npos);
        EXPECT_TRUE(on.loadEnabled || notice.find("加载脚本") == std::string::npos);
        std::filesystem::remove(ScriptFile());
    }
}

TEST_F(ControllerTest, TheEndOfTheSessionAsksAboutAnUnsavedRecordingOnlyWhereItMay) {
    enum class Before { Nothing, Recorded, Recording, PlayingADrag };
    struct Case {
        const char* name;
        Before before;
        bool mayAsk;
        std::vector<MessageAnswer> answers;
        bool failSave;
        SessionEndAnswer expected;
        int questions;
        bool fileWritten;
    };
    using A = MessageAnswer;
    using S = SessionEndAnswer;
    const std::vector<Case> cases = {
        {"nothing recorded", Before::Nothing, true, {}, false, S::EndWithSession, 0, false},
        {"unsaved, Yes", Before::Recorded, true, {A::Yes}, false, S::EndNow, 1, true},
        {"unsaved, No", Before::Recorded, true, {A::No}, false, S::EndNow, 1, false},
        {"unsaved, no asking allowed", Before::Recorded, false, {}, false, S::EndWithSession, 0, false},
        {"a recording runs, Yes", Before::Recording, true, {A::Yes}, false, S::EndNow, 1, true},
        {"a save fails and the user keeps the program",
         Before::Recorded,
         true,
         {A::Yes, A::No},
         true,
         S::Refuse,
         2,
         false},
        {"a playback holds a button", Before::PlayingADrag, true, {}, false, S::EndWithSession, 0, false},
        {"a playback holds a button, no asking allowed",
         Before::PlayingADrag,
         false,
         {},
         false,
         S::EndWithSession,
         0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        program.state = AppState{};
        Start();
        OnHideCheckChanged(program, kUnchecked);
        if (c.before == Before::Recorded) Record({At(1, 1), At(2, 2)});
        if (c.before == Before::PlayingADrag) {
            Record({At(1, 1), At(2, 2, true), At(3, 3, true), At(4, 4)});
            program.state.Unsaved = false;
            desktop.QueueInput("1");
            OnPlayClicked(program);
            Tick();
            Tick();
            ASSERT_TRUE(desktop.InjectedDown(Button::Left));
        }
        if (c.before == Before::Recording) {
            desktop.QueueInput("10");
            OnRecordClicked(program);
            for (int i = 0; i < 5; ++i) Tick();
        }
        for (MessageAnswer answer : c.answers) desktop.QueueAnswer(answer);
        if (c.failSave) desktop.FailNextCreate("disk full");
        const std::size_t boxesBefore = desktop.MessageBoxes().size();

        EXPECT_EQ(OnSessionEnding(program, c.mayAsk), c.expected);
        EXPECT_EQ(desktop.MessageBoxes().size() - boxesBefore, static_cast<std::size_t>(c.questions));
        if (c.questions > 0) {
            EXPECT_EQ(desktop.MessageBoxes()[boxesBefore].text, texts::kSaveQuestion);
        }
        EXPECT_EQ(std::filesystem::exists(ScriptFile()), c.fileWritten);
        EXPECT_FALSE(program.controls.recordTimerEnabled || program.controls.playTimerEnabled);
        EXPECT_FALSE(desktop.InjectedDown(Button::Left));
        std::filesystem::remove(ScriptFile());
    }
}

TEST_F(ControllerTest, ATerminationSignalStopsTheEnginesAndReleasesButtonsWithoutAsking) {
    enum class Before { Recorded, Recording, PlayingADrag };
    const std::pair<const char*, Before> cases[] = {
        {"an unsaved recording", Before::Recorded},
        {"a recording runs", Before::Recording},
        {"a playback of an unsaved recording holds a button", Before::PlayingADrag},
    };
    for (const auto& [name, before] : cases) {
        SCOPED_TRACE(name);
        program.state = AppState{};
        Start();
        OnHideCheckChanged(program, kUnchecked);
        if (before == Before::Recording) {
            desktop.QueueInput("10");
            OnRecordClicked(program);
            for (int i = 0; i < 5; ++i) Tick();
        } else {
            Record({At(1, 1), At(2, 2, true), At(3, 3, true), At(4, 4)});
        }
        if (before == Before::PlayingADrag) {
            desktop.QueueInput("1");
            OnPlayClicked(program);
            Tick();
            Tick();
            ASSERT_TRUE(desktop.InjectedDown(Button::Left));
        }
        const std::size_t boxesBefore = desktop.MessageBoxes().size();

        OnTerminationRequested(program);
        EXPECT_EQ(desktop.MessageBoxes().size(), boxesBefore);
        EXPECT_FALSE(std::filesystem::exists(ScriptFile()));
        EXPECT_FALSE(program.controls.recordTimerEnabled || program.controls.playTimerEnabled);
        EXPECT_EQ(desktop.Controls(), program.controls);
        EXPECT_FALSE(desktop.InjectedDown(Button::Left));
    }
}

TEST(MachineTexts, TheScriptLivesBesideTheProgramWhenItsFolderIsWritable) {
    struct Case {
        const char* directory;
        char separator;
        bool writable;
        const char* userFolder;
        const char* path;
    };
    const Case cases[] = {
        {"C:\\Tools", '\\', true, "C:\\Users\\ana\\AppData\\Local\\Varnolt", "C:\\Tools\\mouseinfo.dat"},
        {"D:\\", '\\', true, "", "D:\\mouseinfo.dat"},
        {"/opt/varnolt", '/', true, "", "/opt/varnolt/mouseinfo.dat"},
        {"/", '/', true, "", "/mouseinfo.dat"},
        {"C:\\Program Files\\Varnolt", '\\', false, "C:\\Users\\ana\\AppData\\Local\\Varnolt",
         "C:\\Users\\ana\\AppData\\Local\\Varnolt\\mouseinfo.dat"},
        {"/usr/bin", '/', false, "/home/ana/.local/share/varnolt",
         "/home/ana/.local/share/varnolt/mouseinfo.dat"},
        // With no folder of the user's known, the save fails naming the program's.
        {"/usr/bin", '/', false, "", "/usr/bin/mouseinfo.dat"},
    };
    for (const Case& c : cases) {
        FakeDesktop desktop;
        desktop.SetProgramDirectory(c.directory, c.separator);
        if (!c.writable) desktop.SetReadOnlyDirectory(c.directory);
        desktop.SetUserDataDirectory(c.userFolder);
        EXPECT_EQ(ChooseScriptLocation(desktop, desktop).path, c.path);
    }
}

TEST(MachineTexts, ResolutionTextIsWidthXHeightInShortestForm) {
    FakeDesktop desktop;
    desktop.SetScreenPixels(1920, 1080);
    EXPECT_EQ(ResolutionText(desktop.PrimaryScreen()), "1920 x 1080");
    desktop.SetScreenPixels(1366, 768);
    EXPECT_EQ(ResolutionText(desktop.PrimaryScreen()), "1366 x 768");
}

// The Linux window runs a tick's steady part on a thread of its own and hands
// any other outcome back to the window's thread for the end.
class TwoPartTickTest : public ProgramTest {
protected:
    void SetUp() override {
        Start();
        OnHideCheckChanged(program, kUnchecked);
    }

    TickOutcome Step() {
        return program.controls.recordTimerEnabled ? OnRecordStep(program) : OnPlayStep(program);
    }

    // Runs the engine that is on to its end; returns what reached the desktop.
    std::vector<std::string> RunToEnd(bool inTwoParts) {
        desktop.TakeLog();
        while (program.controls.recordTimerEnabled || program.controls.playTimerEnabled) {
            if (!inTwoParts) {
                Tick();
                continue;
            }
            desktop.AdvanceFrame();
            const ControlState controls = program.controls;
            const std::size_t boxes = desktop.MessageBoxes().size();
            const TickOutcome outcome = Step();
            // Off the window's thread, the window must be left alone.
            EXPECT_EQ(program.controls, controls);
            EXPECT_EQ(desktop.Controls(), controls);
            EXPECT_EQ(desktop.MessageBoxes().size(), boxes);
            OnTickEnd(program, outcome);
        }
        return desktop.TakeLog();
    }
};

TEST_F(TwoPartTickTest, DoesWhatAWholeTickDoes) {
    Frame escTapped = At(9, 9);
    escTapped.escTapped = true;
    const std::vector<Frame> hand = {Frame{}, At(1, 1), At(2, 2, true), At(3, 3, true, false, true),
                                     At(4, 4)};
    std::vector<Frame> handThenEsc = hand;
    handThenEsc.push_back(escTapped);
    struct Case {
        const char* name;
        bool play;
        const char* typed;
        std::vector<Frame> frames;
    };
    const std::vector<Case> cases = {
        {"a recording to its planned end", false, "0.1", hand},
        {"a recording ended by ESC", false, "10", handThenEsc},
        {"three passes", true, "3", {}},
        {"a pass ended by ESC", true, "2", {At(0, 0), At(0, 0), escTapped}},
    };
    Record({At(1, 1), At(2, 2, true), At(3, 3, true, false, true), At(4, 4)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> logs[2];
        std::vector<MouseSample> samples[2];
        for (const bool inTwoParts : {false, true}) {
            desktop.QueueInput(c.typed);
            desktop.QueueFrames(c.frames);
            if (c.play)
                OnPlayClicked(program);
            else
                OnRecordClicked(program);
            ASSERT_TRUE(program.controls.recordTimerEnabled || program.controls.playTimerEnabled);
            logs[inTwoParts] = RunToEnd(inTwoParts);
            samples[inTwoParts] = Samples();
            EXPECT_FALSE(desktop.InjectedDown(Button::Left) || desktop.InjectedDown(Button::Right));
        }
        EXPECT_EQ(logs[1], logs[0]);
        EXPECT_EQ(samples[1], samples[0]);
    }
}

TEST_F(TwoPartTickTest, AnEndHandedOverAfterTheEngineStoppedChangesNothing) {
    Record({At(1, 1), At(2, 2, true)});
    program.state.Unsaved = false;
    for (const bool play : {false, true}) {
        SCOPED_TRACE(play ? "playing" : "recording");
        desktop.QueueInput(play ? "3" : "0.1");
        if (play)
            OnPlayClicked(program);
        else
            OnRecordClicked(program);
        TickOutcome outcome = TickOutcome::Continue;
        while (outcome == TickOutcome::Continue) outcome = Step();
        // The session ends before the window's thread takes the outcome.
        EXPECT_EQ(OnSessionEnding(program, false), SessionEndAnswer::EndWithSession);
        const AppState state = program.state;
        const std::size_t boxes = desktop.MessageBoxes().size();
        desktop.TakeLog();
        OnTickEnd(program, outcome);
        EXPECT_FALSE(program.controls.recordTimerEnabled || program.controls.playTimerEnabled);
        EXPECT_EQ(program.state.PassesLeft, state.PassesLeft);
        EXPECT_EQ(program.state.SampleCount, state.SampleCount);
        EXPECT_EQ(desktop.MessageBoxes().size(), boxes);
        EXPECT_TRUE(desktop.TakeLog().empty());
    }
}

}  // namespace
}  // namespace varnolt::testing
