#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/ports/clock.h"
#include "core/program/controls.h"
#include "core/ports/desktop_services.h"
#include "core/ports/host_files.h"
#include "core/ports/input_port.h"
#include "core/program/program.h"
#include "core/ports/refusal_retry.h"

namespace varnolt {

// A scripted desktop for tests: it keeps the state a real desktop would
// (pointer, keys, window, files on disk), answers dialogs from queues, and logs
// everything the program does to it. It is every port a program runs on,
// each through its own interface, and converts to them all at once.
class FakeDesktop final : public DesktopServices, public InputPort, public HostFiles, public Clock {
public:
    // A button going down or up between two ticks, where the pointer was then.
    struct ButtonChange {
        Key key = Key::LeftButton;
        bool down = false;
        std::int32_t x = 0, y = 0;
    };
    // What the user's hand does during one tick.
    struct InputFrame {
        std::int32_t x = 0, y = 0;
        bool escDown = false, leftDown = false, middleDown = false, rightDown = false;
        // Pressed and released again within the tick.
        bool escTapped = false, leftTapped = false, middleTapped = false, rightTapped = false;
        // The pointer cannot be read (a locked workstation, another X screen).
        bool pointerUnreadable = false;
        // The input desktop is not the program's (a locked workstation, UAC).
        bool inputLost = false;
        // A window of a program run as administrator has the input: the
        // desktop refuses what the program injects, as UIPI does, and the
        // next InputReachesUser tells of the refusal.
        bool elevatedWindowInFront = false;
        // Changes the desktop saw with their positions, in order, before the
        // tick; the key states above follow them.
        std::vector<ButtonChange> changes;
    };
    // For RefuseReplaces: every try is refused.
    static constexpr int kAlways = -1;

    // ---- test control side ----
    void QueueInput(std::optional<std::string> answer);  // nullopt is Cancel
    void QueueAnswer(MessageAnswer answer);
    void QueueFrames(const std::vector<InputFrame>& frames);
    // Applies the next queued frame; false when none is left.
    bool AdvanceFrame();
    void ApplyFrame(const InputFrame& frame);
    void SetProgramDirectory(std::string directory, char separator = '/');
    void SetScreenPixels(int width, int height);
    // The monitors as the desktop arranges them; until set, one monitor at
    // the origin of the primary screen's size.
    void SetMonitors(std::vector<MonitorRect> monitors) { monitors_ = std::move(monitors); }
    // A folder the user may not write to: files cannot be created in it.
    void SetReadOnlyDirectory(std::string directory) { readOnlyDirectories_.insert(std::move(directory)); }
    void SetUserDataDirectory(std::string directory) { userDataDirectory_ = std::move(directory); }
    // A file marked read-only: a replace over it fails at once.
    void SetReadOnlyFile(std::string path) { readOnlyFiles_.insert(std::move(path)); }
    void SetReachesOnlyX11Windows(bool only) { reachesOnlyX11Windows_ = only; }
    void SetClockText(std::string text) { clockText_ = std::move(text); }
    void SetOnPump(std::function<void()> onPump) { onPump_ = std::move(onPump); }
    // Runs as the program asks the window's desktop anything (a dialog, the
    // controls, the pump, the awake request).
    void SetOnWindowCall(std::function<void()> onCall) { onWindowCall_ = std::move(onCall); }
    // Makes the next file operation of that kind fail with `reason`.
    void FailNextCreate(std::string reason) { failCreate_ = std::move(reason); }
    void FailWritesAfter(std::size_t bytes, std::string reason);
    void FailNextReplace(std::string reason) { failReplace_ = std::move(reason); }
    // Another program holds the file open without delete sharing, as a
    // scanner may on Windows: removing it is refused, and renaming it too
    // unless `letsRename`.
    void HoldFile(std::string path, bool letsRename = false) { heldFiles_[std::move(path)] = letsRename; }
    void LetGoOfFile(const std::string& path) { heldFiles_.erase(path); }
    // Runs once, as the next file of that kind is made or the next replace
    // starts: where another program may act in the middle of a save.
    void OnNextCreate(std::function<void(const std::string& path)> act) { onCreate_ = std::move(act); }
    void OnNextReplace(std::function<void()> act) { onReplace_ = std::move(act); }
    // Makes the next `tries` tries of a replace (kAlways: every one) refused
    // as by another program holding the file, with `reason`.
    void RefuseReplaces(int tries, std::string reason) {
        replaceRefusals_ = tries;
        refusalReason_ = std::move(reason);
    }

    operator DesktopPorts() { return {*this, *this, *this, *this}; }

    // ---- spy side ----
    const std::vector<std::string>& Log() const { return log_; }
    std::vector<std::string> TakeLog();
    const std::vector<MessageBoxRequest>& MessageBoxes() const { return messageBoxes_; }
    const std::vector<InputBoxRequest>& InputBoxes() const { return inputBoxes_; }
    // The window as it stood when each message box opened.
    const std::vector<ControlState>& ControlsAtMessages() const { return controlsAtMessages_; }
    const ControlState& Controls() const { return controls_; }
    std::int32_t PointerX() const { return x_; }
    std::int32_t PointerY() const { return y_; }
    int PumpCount() const { return pumps_; }
    // Whether the program asks the machine to stay awake now.
    bool KeptAwake() const { return keptAwake_; }
    // Whether injected events leave that button down, as a real desktop would
    // count them: a second press of a held button changes nothing.
    bool InjectedDown(Button button) const;

    // ---- InputPort ----
    std::optional<PointerPosition> ReadPointer() override;
    void MovePointer(PointerPosition to) override;
    KeyState ReadKey(Key key) override;
    void InjectButton(Button button, bool down) override;
    InputReach InputReachesUser() override;
    bool ElevatedWindowInFront() override { return elevatedWindowInFront_; }

    // ---- DesktopServices ----
    MessageAnswer ShowMessageBox(const MessageBoxRequest& request) override;
    std::string ShowInputBox(const InputBoxRequest& request) override;
    void ApplyControls(const ControlState& controls) override;
    void KeepAwake(bool awake) override;
    void PumpEvents() override;
    std::string ProgramDirectory() override { return directory_; }
    char PathSeparator() const override { return separator_; }
    ScreenPixels PrimaryScreen() override { return screen_; }
    std::vector<MonitorRect> Monitors() override;
    std::string LocalDateTimeText() override { return clockText_; }
    std::string UserDataDirectory() override { return userDataDirectory_; }
    bool ReachesOnlyX11Windows() override { return reachesOnlyX11Windows_; }

    // ---- Clock: a millisecond passes with each read ----
    std::uint64_t NowMicros() override;
    void SleepMicros(std::uint64_t micros) override { clockMicros_ += micros; }

    // ---- Files ----
    bool IsWritableDirectory(const std::string& path) override {
        return readOnlyDirectories_.count(path) == 0;
    }
    std::unique_ptr<FileWriter> CreateForWriting(const std::string& path, std::string& error) override;
    TryResult MoveIntoPlace(const std::string& from, const std::string& to, std::string& error) override;
    TryResult RemoveFile(const std::string& path) override;
    bool RenameFile(const std::string& from, const std::string& to, std::string& error) override;

private:
    struct KeyLatch {
        bool down = false;
        bool latched = false;
        std::optional<PointerPosition> firstPressAt;
        std::optional<PointerPosition> lastReleaseAt;
    };

    void SetKey(Key key, bool down, bool tapped);

    // The time of the replace's retries, as the Windows program waits them
    // out: it stands still but for the sleeps, which it logs.
    class RetryTime final : public Clock {
    public:
        explicit RetryTime(FakeDesktop& desktop) : desktop_(desktop) {}
        std::uint64_t NowMicros() override { return desktop_.retryMicros_; }
        void SleepMicros(std::uint64_t micros) override;

    private:
        FakeDesktop& desktop_;
    };

    std::deque<std::optional<std::string>> inputAnswers_;
    std::deque<MessageAnswer> messageAnswers_;
    std::deque<InputFrame> frames_;
    std::map<Key, KeyLatch> keys_;
    std::map<Button, bool> injectedDown_;
    std::int32_t x_ = 0, y_ = 0;
    bool pointerUnreadable_ = false;
    bool inputLost_ = false;
    bool elevatedWindowInFront_ = false;
    bool injectionRefused_ = false;
    int replaceRefusals_ = 0;
    std::string refusalReason_;
    std::string directory_ = ".";
    char separator_ = '/';
    ScreenPixels screen_{1920, 1080};
    std::optional<std::vector<MonitorRect>> monitors_;
    std::string clockText_ = "2021/6/14 9:05:31";
    std::set<std::string> readOnlyDirectories_;
    std::set<std::string> readOnlyFiles_;
    std::map<std::string, bool> heldFiles_;
    std::function<void(const std::string&)> onCreate_;
    std::function<void()> onReplace_;
    std::string userDataDirectory_;
    bool reachesOnlyX11Windows_ = false;
    std::function<void()> onPump_;
    std::function<void()> onWindowCall_;
    bool keptAwake_ = false;
    std::optional<std::string> failCreate_;
    std::optional<std::string> failReplace_;
    std::optional<std::pair<std::size_t, std::string>> failWrites_;
    std::uint64_t clockMicros_ = 0;
    std::uint64_t retryMicros_ = 0;
    ControlState controls_;
    std::vector<std::string> log_;
    std::vector<MessageBoxRequest> messageBoxes_;
    std::vector<InputBoxRequest> inputBoxes_;
    std::vector<ControlState> controlsAtMessages_;
    int pumps_ = 0;
};

}  // namespace varnolt
