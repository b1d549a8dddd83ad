#include "platform/x11_wayland.h"
#include "program_fixture.h"
#include "ui/texts.h"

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
    desktop.SetX11WindowsOnly(true);
    Start();
    EXPECT_EQ(LabelText(program), notice);
    OnPlayClicked(program);  // switched off: nothing started
    EXPECT_EQ(LabelText(program), notice);
    Record({At(1, 1)});
    EXPECT_EQ(NoticeLine(program), texts::kNoticeIdle);
    EXPECT_EQ(LabelText(program).find(texts::kNoticeX11Only), std::string::npos);

    desktop.SetX11WindowsOnly(false);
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
        EXPECT_EQ(ChooseScriptLocation(desktop).path, c.path);
    }
}

TEST(MachineTexts, ResolutionTextIsWidthXHeightInShortestForm) {
    FakeDesktop desktop;
    desktop.SetScreenPixels(1920, 1080);
    EXPECT_EQ(ResolutionText(desktop), "1920 x 1080");
    desktop.SetScreenPixels(1366, 768);
    EXPECT_EQ(ResolutionText(desktop), "1366 x 768");
}

}  // namespace
}  // namespace varnolt::testing
