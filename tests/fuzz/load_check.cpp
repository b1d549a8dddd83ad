#include "load_check.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <utility>
#include <vector>

#include "core/program/controller.h"
#include "core/program/controls.h"
#include "core/script/line_reader.h"
#include "core/program/program.h"
#include "core/program/save_and_load.h"
#include "core/program/script_file.h"
#include "core/script/script_format.h"
#include "tests/fake/fake_desktop.h"

namespace varnolt::fuzzing {
namespace {

using script_format::Header;

// Hands the bytes out in reads of the given sizes, in turn, so that line ends
// and CR LF pairs fall across reads.
class MemoryReader final : public FileReader {
public:
    MemoryReader(std::string_view bytes, std::vector<std::size_t> steps)
        : bytes_(bytes), steps_(std::move(steps)) {}

    std::ptrdiff_t Read(char* buffer, std::size_t size) override {
        const std::size_t step = steps_[next_++ % steps_.size()];
        const std::size_t n = std::min({size, step, bytes_.size() - pos_});
        std::copy_n(bytes_.data() + pos_, n, buffer);
        pos_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }
    std::string Error() const override { return {}; }

private:
    std::string_view bytes_;
    std::vector<std::size_t> steps_;
    std::size_t next_ = 0;
    std::size_t pos_ = 0;
};

// Bytes as a message can show them: control bytes escaped, the rest as is.
std::string Shown(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string shown;
    for (const char c : bytes.substr(0, 160)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F && byte != '\\') {
            shown += c;
        } else {
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0xF];
        }
    }
    if (bytes.size() > 160) shown += "...";
    return shown;
}

std::string Shown(const MouseSample& s) {
    return std::to_string(s.X) + "," + std::to_string(s.Y) + "," + (s.LeftDown ? "L" : "-") +
           (s.MiddleDown ? "M" : "-") + (s.RightDown ? "R" : "-");
}

bool SameHeader(const Header& a, const Header& b) {
    return a.savedAt == b.savedAt && a.hideWindow == b.hideWindow && a.resolution == b.resolution &&
           a.count == b.count;
}

class Findings {
public:
    void Expect(bool holds, const char* rule) {
        if (!holds) text_ += std::string(rule) + "\n";
    }
    // The message is only put together when the rule is broken.
    template <typename Message>
    void Expect(bool holds, Message&& message) {
        if (!holds) text_ += message() + "\n";
    }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// What a load should make of a file.
struct Parsed {
    bool loads = false;
    // The parser's or the reader's own text for a refused line; empty when the
    // file simply ends too soon.
    std::string problem;
    Header header;
    std::vector<MouseSample> samples;
};

// The sample reader has a fast path for the lines the program writes and a
// general one for the rest. A blank after every comma moves any line onto the
// general path without changing what it means, so both must agree.
void CheckSampleLine(std::string_view line, Findings& findings) {
    std::string general;
    for (const char c : line) {
        general += c;
        if (c == ',') general += ' ';
    }
    MouseSample fast{7, 7, true, false, true}, slow = fast;
    std::string fastProblem, slowProblem;
    script_format::ParseSampleLine(line, fast, fastProblem);
    script_format::ParseSampleLine(general, slow, slowProblem);
    findings.Expect(fastProblem == slowProblem && fast == slow, [&] {
        return "sample line \"" + Shown(line) + "\" reads as [" + Shown(fast) + "] " + Shown(fastProblem) +
               " but with blanks after its commas as [" + Shown(slow) + "] " + Shown(slowProblem);
    });
    if (!fastProblem.empty()) return;

    std::string written;
    script_format::AppendSampleLine(written, fast);
    MouseSample back;
    std::string backProblem;
    script_format::ParseSampleLine(std::string_view(written).substr(0, written.size() - 2), back,
                                   backProblem);
    findings.Expect(written.ends_with("\r\n") && backProblem.empty() && back == fast, [&] {
        return "sample [" + Shown(fast) + "] written as \"" + Shown(written) + "\" does not read back";
    });
}

void CheckHeaderRoundTrip(const Header& header, Findings& findings) {
    std::string written;
    script_format::AppendHeaderLine(written, header);
    Header back;
    std::string problem;
    script_format::ParseHeaderLine(std::string_view(written).substr(0, written.size() - 2), back, problem);
    findings.Expect(written.ends_with("\r\n") && problem.empty() && SameHeader(back, header), [&] {
        return "header written as \"" + Shown(written) + "\" does not read back: " + Shown(problem);
    });
}

// Reads the file the way a load does, line by line, from memory.
Parsed ParseInMemory(std::string_view bytes, std::vector<std::size_t> steps, Findings& findings) {
    MemoryReader file(bytes, std::move(steps));
    LineReader lines(file);
    Parsed parsed;
    std::string_view line;
    const LineReader::Result first = lines.Next(line);
    if (first != LineReader::Result::Line) {
        parsed.problem = lines.Error();
        return parsed;
    }
    if (!script_format::ParseHeaderLine(line, parsed.header, parsed.problem)) return parsed;
    CheckHeaderRoundTrip(parsed.header, findings);
    for (std::int32_t i = 1; i <= parsed.header.count; ++i) {
        const LineReader::Result next = lines.Next(line);
        if (next != LineReader::Result::Line) {
            parsed.problem = lines.Error();
            return parsed;
        }
        CheckSampleLine(line, findings);
        MouseSample sample;
        if (!script_format::ParseSampleLine(line, sample, parsed.problem)) return parsed;
        parsed.samples.push_back(sample);
    }
    parsed.loads = true;
    return parsed;
}

std::vector<MouseSample> Slots(const SampleBuffer& buffer) {
    std::vector<MouseSample> slots;
    for (std::int32_t i = 0; i <= buffer.Upper(); ++i) slots.push_back(buffer.Read(i));
    return slots;
}

std::vector<std::string> StateDifferences(const AppState& a, const AppState& b) {
    std::vector<std::string> differ;
    const auto note = [&](bool same, const char* field) {
        if (!same) differ.emplace_back(field);
    };
    note(a.SampleCount == b.SampleCount, "SampleCount");
    note(a.PlannedSamples == b.PlannedSamples, "PlannedSamples");
    note(a.CurrentIndex == b.CurrentIndex, "CurrentIndex");
    note(a.PrevLeft == b.PrevLeft && a.PrevMiddle == b.PrevMiddle && a.PrevRight == b.PrevRight, "Prev*");
    note(a.EscPressed == b.EscPressed, "EscPressed");
    note(a.Unsaved == b.Unsaved, "Unsaved");
    note(a.ScriptLoaded == b.ScriptLoaded, "ScriptLoaded");
    note(a.Resolution == b.Resolution, "Resolution");
    note(a.RecordedOn == b.RecordedOn, "RecordedOn");
    note(a.HideWindow == b.HideWindow, "HideWindow");
    note(a.PassesLeft == b.PassesLeft && a.PassesPlanned == b.PassesPlanned, "Passes*");
    return differ;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "" : " ") + part;
    return joined;
}

// The buffer of the earlier recording, handed back after each load that keeps
// it: taking a fresh one for every input would cost more than the load itself.
SampleBuffer& SpareBuffer() {
    static SampleBuffer spare;
    return spare;
}

// The state a recording of three samples leaves behind, planned for five, so
// that a load which should change nothing has something to spoil.
void SeedEarlierRecording(Program& program) {
    // A moved-from buffer keeps its upper slot but not its storage, so the spare is reset.
    program.buffer =
        SpareBuffer().Upper() == 5 ? std::exchange(SpareBuffer(), SampleBuffer()) : SampleBuffer(5);
    for (std::int32_t i = 0; i <= 5; ++i) program.buffer.Write(i) = {i * 11, -i, i == 1, i == 2, i == 3};
    AppState& state = program.state;
    state.PlannedSamples = 5;
    state.SampleCount = 3;
    state.CurrentIndex = 4;
    state.Unsaved = true;
    state.Resolution = "800 x 600";
    state.HideWindow = true;
    state.PrevMiddle = true;
    program.summary = "earlier summary";
    SetControls(program, true, true, false, false);
    program.controls.loadEnabled = true;
}

void CheckLoad(std::string_view bytes, const Parsed& expected, const std::filesystem::path& directory,
               Findings& findings) {
    {
        std::ofstream out(directory / "mouseinfo.dat", std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        findings.Expect(static_cast<bool>(out.flush()), "the script file could not be written for the load");
    }
    FakeDesktop desktop;
    desktop.SetProgramDirectory(directory.string());
    Program program(desktop);
    InitProgram(program);
    SeedEarlierRecording(program);
    struct GiveBack {
        SampleBuffer& buffer;
        ~GiveBack() {
            if (buffer.Upper() == 5) SpareBuffer() = std::move(buffer);
        }
    } giveBack{program.buffer};
    const AppState before = program.state;
    const ControlState controlsBefore = program.controls;
    const std::vector<MouseSample> slotsBefore = Slots(program.buffer);

    LoadScript(program);

    const AppState& after = program.state;
    const std::vector<MessageBoxRequest>& boxes = desktop.MessageBoxes();
    findings.Expect(program.fileWork == Program::FileWork::None,
                    "the program still counts as busy with the file");
    findings.Expect(boxes.size() <= 1,
                    [&] { return "a load showed " + std::to_string(boxes.size()) + " messages"; });
    findings.Expect(after.SampleCount < 1 || program.buffer.Contains(after.SampleCount), [&] {
        return "SampleCount " + std::to_string(after.SampleCount) + " lies beyond the buffer's upper slot " +
               std::to_string(program.buffer.Upper());
    });

    // What must be as it was: everything on a refusal, all but the header on a
    // header-only file.
    AppState unchanged = before;
    if (expected.loads) {
        unchanged.RecordedOn = expected.header.savedAt;
        unchanged.HideWindow = expected.header.hideWindow;
        unchanged.Resolution = expected.header.resolution;
        unchanged.SampleCount = expected.header.count;
    }
    if (!expected.loads || expected.header.count < 1) {
        const std::vector<std::string> changed = StateDifferences(unchanged, after);
        findings.Expect(changed.empty(), [&] {
            return "a load that should change no more than the header changed " + Joined(changed);
        });
        findings.Expect(program.controls == controlsBefore,
                        "a load that should change nothing changed the controls");
        findings.Expect(program.summary == "earlier summary",
                        "a load that should change nothing changed the summary");
        findings.Expect(Slots(program.buffer) == slotsBefore,
                        "a load that should change nothing changed the buffer");
    }

    if (!expected.loads) {
        findings.Expect(boxes.size() == 1, "a file that cannot load was refused without a message");
        if (boxes.empty()) return;
        const MessageBoxRequest& box = boxes.front();
        findings.Expect(box.icon == MessageIcon::Error && box.buttons == MessageButtons::Ok,
                        "the refusal is not an error box with an OK button");
        findings.Expect(box.text.find((directory / "mouseinfo.dat").string()) != std::string::npos,
                        [&] { return "the refusal does not name the file: " + box.text; });
        findings.Expect(box.text.find(expected.problem) != std::string::npos,
                        [&] { return "the refusal does not say \"" + expected.problem + "\": " + box.text; });
        return;
    }

    findings.Expect(boxes.empty(),
                    [&] { return "a good file was refused: " + (boxes.empty() ? "" : boxes.front().text); });
    if (expected.header.count < 1) return;
    const std::vector<std::string> changed = StateDifferences(unchanged, after);
    findings.Expect(changed == std::vector<std::string>{"Unsaved", "ScriptLoaded"}, [&] {
        return "a full load changed " + Joined(changed) + " instead of Unsaved ScriptLoaded";
    });
    findings.Expect(after.ScriptLoaded && !after.Unsaved, "a full load left the flags unset");
    findings.Expect(program.buffer.Upper() == expected.header.count, [&] {
        return "a load of " + std::to_string(expected.header.count) + " samples made a buffer up to slot " +
               std::to_string(program.buffer.Upper());
    });
    bool sameSamples = program.buffer.Upper() == expected.header.count &&
                       expected.samples.size() == static_cast<std::size_t>(expected.header.count);
    for (std::int32_t i = 1; sameSamples && i <= expected.header.count; ++i)
        sameSamples = program.buffer.Read(i) == expected.samples[static_cast<std::size_t>(i - 1)];
    findings.Expect(sameSamples, "the loaded samples differ from the file's lines");
    const ControlState& controls = program.controls;
    findings.Expect(controls.playEnabled && !controls.recordEnabled && !controls.hideEnabled &&
                        !controls.recordTimerEnabled && !controls.playTimerEnabled,
                    "after a full load the controls are not Play on, Record off, timers off");
    findings.Expect(controls.hideValue == (expected.header.hideWindow ? kChecked : kUnchecked),
                    "after a full load the check box does not show the file's hide field");
}

}  // namespace

std::string CheckScriptBytes(std::string_view bytes, const std::filesystem::path& directory) {
    Findings findings;
    // The load reads in whole blocks; reading here in small uneven pieces also
    // checks that where the reads fall changes nothing.
    const Parsed expected = ParseInMemory(bytes, {1, 2, 3, 5, 8, 13, 4096}, findings);
    CheckLoad(bytes, expected, directory, findings);
    return findings.Text();
}

}  // namespace varnolt::fuzzing
