#include "tests/fake/fake_desktop.h"

#include <utility>

#include "core/text/texts.h"

namespace varnolt {
namespace {

std::string EventName(Button button, bool down) {
    const char* name = button == Button::Left ? "LEFT" : button == Button::Middle ? "MIDDLE" : "RIGHT";
    return std::string(name) + (down ? "DOWN" : "UP");
}

// Fails every write once `budget` bytes have gone through.
class FailingWriter final : public FileWriter {
public:
    FailingWriter(std::unique_ptr<FileWriter> inner, std::size_t budget, std::string reason)
        : inner_(std::move(inner)), budget_(budget), reason_(std::move(reason)) {}

    bool Write(const char* data, std::size_t size) override {
        if (size > budget_) {
            inner_->Write(data, budget_);
            budget_ = 0;
            return false;
        }
        budget_ -= size;
        return inner_->Write(data, size);
    }
    bool Finish() override { return inner_->Finish(); }
    std::string Error() const override { return reason_; }

private:
    std::unique_ptr<FileWriter> inner_;
    std::size_t budget_;
    std::string reason_;
};

}  // namespace

void FakeDesktop::QueueInput(std::optional<std::string> answer) {
    inputAnswers_.push_back(std::move(answer));
}
void FakeDesktop::QueueAnswer(MessageAnswer answer) {
    messageAnswers_.push_back(answer);
}

void FakeDesktop::QueueFrames(const std::vector<InputFrame>& frames) {
    frames_.insert(frames_.end(), frames.begin(), frames.end());
}

bool FakeDesktop::AdvanceFrame() {
    if (frames_.empty()) return false;
    ApplyFrame(frames_.front());
    frames_.pop_front();
    return true;
}

void FakeDesktop::ApplyFrame(const InputFrame& frame) {
    x_ = frame.x;
    y_ = frame.y;
    pointerUnreadable_ = frame.pointerUnreadable;
    inputLost_ = frame.inputLost;
    elevatedWindowInFront_ = frame.elevatedWindowInFront;
    for (const ButtonChange& change : frame.changes) {
        KeyLatch& key = keys_[change.key];
        const PointerPosition at{change.x, change.y};
        if (change.down) {
            if (!key.latched) key.firstPressAt = at;
            key.latched = true;
        } else {
            key.lastReleaseAt = at;
        }
        key.down = change.down;
    }
    SetKey(Key::Escape, frame.escDown, frame.escTapped);
    SetKey(Key::LeftButton, frame.leftDown, frame.leftTapped);
    SetKey(Key::MiddleButton, frame.middleDown, frame.middleTapped);
    SetKey(Key::RightButton, frame.rightDown, frame.rightTapped);
}

void FakeDesktop::SetKey(Key which, bool down, bool tapped) {
    KeyLatch& key = keys_[which];
    if ((down && !key.down) || tapped) key.latched = true;
    key.down = down;
}

void FakeDesktop::SetProgramDirectory(std::string directory, char separator) {
    directory_ = std::move(directory);
    separator_ = separator;
}

void FakeDesktop::SetScreenPixels(int width, int height) {
    screen_ = {width, height};
}

std::vector<MonitorRect> FakeDesktop::Monitors() {
    if (monitors_) return *monitors_;
    return {{0, 0, screen_.width, screen_.height}};
}

void FakeDesktop::FailWritesAfter(std::size_t bytes, std::string reason) {
    failWrites_ = std::make_pair(bytes, std::move(reason));
}

std::vector<std::string> FakeDesktop::TakeLog() {
    std::vector<std::string> taken;
    taken.swap(log_);
    return taken;
}

std::optional<PointerPosition> FakeDesktop::ReadPointer() {
    if (pointerUnreadable_) return std::nullopt;
    return PointerPosition{x_, y_};
}

void FakeDesktop::MovePointer(PointerPosition to) {
    const std::string move = "move " + std::to_string(to.x) + "," + std::to_string(to.y);
    if (elevatedWindowInFront_) {
        injectionRefused_ = true;
        log_.push_back("refused " + move);
        return;
    }
    x_ = to.x;
    y_ = to.y;
    log_.push_back(move);
}

KeyState FakeDesktop::ReadKey(Key which) {
    KeyLatch& key = keys_[which];
    const KeyState state{key.down, key.latched, key.firstPressAt, key.lastReleaseAt};
    key = {key.down, false, std::nullopt, std::nullopt};
    return state;
}

void FakeDesktop::InjectButton(Button button, bool down) {
    if (elevatedWindowInFront_) {
        injectionRefused_ = true;
        log_.push_back("refused " + EventName(button, down));
        return;
    }
    log_.push_back(EventName(button, down));
    injectedDown_[button] = down;
}

InputReach FakeDesktop::InputReachesUser() {
    const bool refused = std::exchange(injectionRefused_, false);
    if (inputLost_) return InputReach::DesktopLocked;
    return refused ? InputReach::ElevatedWindowInFront : InputReach::Yes;
}

bool FakeDesktop::InjectedDown(Button button) const {
    const auto found = injectedDown_.find(button);
    return found != injectedDown_.end() && found->second;
}

MessageAnswer FakeDesktop::ShowMessageBox(const MessageBoxRequest& request) {
    if (onWindowCall_) onWindowCall_();
    messageBoxes_.push_back(request);
    controlsAtMessages_.push_back(controls_);
    log_.push_back("message " + request.text);
    // A modal box is dismissed by a key or a click; an ESC down stays latched.
    if (messageAnswers_.empty()) return request.defaultAnswer;
    const MessageAnswer answer = messageAnswers_.front();
    messageAnswers_.pop_front();
    return answer;
}

std::string FakeDesktop::ShowInputBox(const InputBoxRequest& request) {
    if (onWindowCall_) onWindowCall_();
    inputBoxes_.push_back(request);
    log_.push_back("input " + request.title);
    if (inputAnswers_.empty()) return {};
    std::optional<std::string> answer = std::move(inputAnswers_.front());
    inputAnswers_.pop_front();
    return answer.value_or("");
}

void FakeDesktop::ApplyControls(const ControlState& controls) {
    if (onWindowCall_) onWindowCall_();
    if (controls.windowVisible != controls_.windowVisible)
        log_.push_back(controls.windowVisible ? "window shown" : "window hidden");
    // As the Windows desktop does: a refusal met by the last playback's
    // releases is not the next engine's.
    const auto engine = [](const ControlState& c) { return c.recordTimerEnabled || c.playTimerEnabled; };
    if (engine(controls) && !engine(controls_)) injectionRefused_ = false;
    controls_ = controls;
}

void FakeDesktop::KeepAwake(bool awake) {
    if (onWindowCall_) onWindowCall_();
    keptAwake_ = awake;
}

void FakeDesktop::PumpEvents() {
    if (onWindowCall_) onWindowCall_();
    ++pumps_;
    if (onPump_) onPump_();
}

std::uint64_t FakeDesktop::NowMicros() {
    return clockMicros_ += 1000;
}

std::unique_ptr<FileWriter> FakeDesktop::CreateForWriting(const std::string& path, std::string& error) {
    if (failCreate_) {
        error = *std::exchange(failCreate_, std::nullopt);
        return nullptr;
    }
    const std::size_t separator = path.find_last_of(separator_);
    if (separator != std::string::npos && !IsWritableDirectory(path.substr(0, separator))) {
        error = std::string(texts::kCannotCreate) + "：Permission denied";
        return nullptr;
    }
    auto writer = HostFiles::CreateForWriting(path, error);
    if (writer && onCreate_) std::exchange(onCreate_, nullptr)(path);
    if (writer && failWrites_) {
        auto [budget, reason] = *std::exchange(failWrites_, std::nullopt);
        return std::make_unique<FailingWriter>(std::move(writer), budget, std::move(reason));
    }
    return writer;
}

TryResult FakeDesktop::MoveIntoPlace(const std::string& from, const std::string& to, std::string& error) {
    if (onReplace_) std::exchange(onReplace_, nullptr)();
    if (failReplace_) {
        error = *std::exchange(failReplace_, std::nullopt);
        return TryResult::Failed;
    }
    // As Windows refuses it, at once: no other program's hold explains it.
    if (readOnlyFiles_.count(to) != 0) {
        log_.push_back("replace failed: read-only");
        error = std::string(texts::kCannotReplace) + texts::kReasonFollows + texts::kTargetReadOnly;
        return TryResult::Failed;
    }
    // Refusals are waited out as the Windows program waits them out.
    RetryTime clock(*this);
    return RetryWhileRefused(
        [&] {
            if (replaceRefusals_ != 0) {
                if (replaceRefusals_ > 0) --replaceRefusals_;
                log_.push_back("replace refused");
                error = refusalReason_;
                return TryResult::Refused;
            }
            return HostFiles::MoveIntoPlace(from, to, error);
        },
        clock);
}

TryResult FakeDesktop::RemoveFile(const std::string& path) {
    if (heldFiles_.count(path) != 0) {
        log_.push_back("remove refused");
        return TryResult::Refused;
    }
    return HostFiles::RemoveFile(path);
}

bool FakeDesktop::RenameFile(const std::string& from, const std::string& to, std::string& error) {
    if (const auto held = heldFiles_.find(from); held != heldFiles_.end() && !held->second) {
        log_.push_back("rename refused");
        error = std::string(texts::kCannotReplace) + texts::kReasonFollows + "Sharing violation";
        return false;
    }
    return HostFiles::RenameFile(from, to, error);
}

void FakeDesktop::RetryTime::SleepMicros(std::uint64_t micros) {
    desktop_.retryMicros_ += micros;
    desktop_.log_.push_back("sleep " + std::to_string(micros / 1000) + " ms");
}

}  // namespace varnolt
