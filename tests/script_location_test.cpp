#include "core/program/script_file.h"
#include "core/text/texts.h"
#include "program_fixture.h"

namespace varnolt::testing {
namespace {

// An installed program: its own folder is read-only, the user's data folder
// does not exist yet.
class InstalledProgramTest : public ProgramTest {
protected:
    InstalledProgramTest() {
        desktop.SetReadOnlyDirectory(Directory().string());
        desktop.SetUserDataDirectory(UserFolder().string());
        desktop.SetClockText("2021/6/14 9:05:31");
    }

    std::filesystem::path UserFolder() const { return Directory() / "home" / "share" / "varnolt"; }
    std::filesystem::path UserScript() const { return UserFolder() / "mouseinfo.dat"; }
};

TEST_F(InstalledProgramTest, KeepsTheScriptInTheUsersFolderAndLoadsItFromThere) {
    // A file beside a read-only program is not the one in use.
    WriteFileBytes(ScriptFile(), "\"old\",#TRUE#,\"1920 x 1080\",1\r\n5,5,#FALSE#,#FALSE#,#FALSE#\r\n");
    Start();
    EXPECT_EQ(ScriptPath(program), UserScript().string());
    EXPECT_FALSE(program.controls.loadEnabled);
    EXPECT_FALSE(std::filesystem::exists(UserFolder())) << "made before anything is saved";

    Record({At(10, 20, true), At(30, 40)});
    const std::vector<MouseSample> recorded = Samples();
    EXPECT_TRUE(Close({MessageAnswer::Yes}));
    EXPECT_EQ(desktop.MessageBoxes().size(), 2u) << desktop.MessageBoxes().back().text;
    EXPECT_EQ(ReadFileBytes(UserScript()),
              "\"2021/6/14 9:05:31\",#TRUE#,\"1920 x 1080\",2\r\n"
              "10,20,#TRUE#,#FALSE#,#FALSE#\r\n30,40,#FALSE#,#FALSE#,#FALSE#\r\n");
    EXPECT_NE(ReadFileBytes(ScriptFile()).find("old"), std::string::npos);

    Restart();
    EXPECT_TRUE(program.controls.loadEnabled);
    OnLoadClicked(program);
    EXPECT_EQ(Samples(), recorded);
    EXPECT_TRUE(program.controls.playEnabled);

    // A failed load names the file it tried.
    std::filesystem::remove(UserScript());
    OnLoadClicked(program);
    EXPECT_NE(desktop.MessageBoxes().back().text.find(UserScript().string()), std::string::npos)
        << desktop.MessageBoxes().back().text;
}

TEST_F(InstalledProgramTest, AUserFolderThatCannotBeMadeFailsTheSaveWithItsPathAndKeepsTheRecording) {
    std::filesystem::create_directories(Directory() / "home");
    WriteFileBytes(Directory() / "home" / "share", "a file where a folder should be");
    Start();
    Record({At(1, 2)});
    EXPECT_FALSE(Close({MessageAnswer::Yes, MessageAnswer::No}));
    const std::string& text = desktop.MessageBoxes().back().text;
    EXPECT_NE(text.find(UserScript().string()), std::string::npos) << text;
    EXPECT_NE(text.find(texts::kCannotCreateFolder), std::string::npos) << text;
    EXPECT_TRUE(program.state.Unsaved);
    EXPECT_EQ(Samples().size(), 1u);

    // Once the way is clear, the same recording saves.
    std::filesystem::remove(Directory() / "home" / "share");
    EXPECT_TRUE(Close({MessageAnswer::Yes}));
    EXPECT_TRUE(std::filesystem::exists(UserScript()));
}

TEST_F(InstalledProgramTest, TheChoiceIsMadeOnceAtStart) {
    Start();
    // The folder becoming writable later in the run changes nothing: the file
    // the user was told about stays the one in use.
    desktop.SetUserDataDirectory((Directory() / "elsewhere").string());
    Record({At(1, 2)});
    EXPECT_TRUE(Close({MessageAnswer::Yes}));
    EXPECT_TRUE(std::filesystem::exists(UserScript()));
    EXPECT_FALSE(std::filesystem::exists(Directory() / "elsewhere"));
}

}  // namespace
}  // namespace varnolt::testing
