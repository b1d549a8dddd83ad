#!/usr/bin/env python3
"""Checks that no include runs up the layers:

  core/                 includes nothing of the project outside core/, and no toolkit;
                        its code names no Win32 or X11 constant (each front end
                        translates its system's codes into the core's own words);
                        its files live in rooms, each of which includes only
                        itself and the rooms before it in ROOMS; core/command/
                        is a front end without a window: of the program room it
                        includes only the one way in and the plain data it
                        reads, and it never names the hold
  linux/, windows/      include core/ and their own folder; only linux/ includes
                        Qt or X11, only windows/ includes the Win32 headers;
                        they never name the program's hold nor include the
                        handlers behind the door: every event comes in through
                        core's one way in (core/program/window_events.h)
  tests/, bench/        sit on top; only their Linux parts use Qt or X11, only
                        their Windows parts the Win32 headers

  check.py ROOT         prints each breach and fails on any
  check.py --self-test  shows that the check catches a wrong include
"""
import pathlib
import re
import sys
import tempfile
import unittest

SOURCES = (".h", ".hpp", ".c", ".cpp", ".rc")
SCANNED = ("core", "linux", "windows", "tests", "bench")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
WIN32_HEADERS = {
    "windows.h", "winuser.h", "commctrl.h", "shellapi.h", "shlobj.h", "shlwapi.h", "mmsystem.h",
    "timeapi.h", "objbase.h", "knownfolders.h", "wtsapi32.h", "dwmapi.h", "shellscalingapi.h",
}
# Names of Win32 and X11 constants and types, as code would spell them.
PLATFORM_NAME = re.compile(
    r"\b(?:(?:VK|MOUSEEVENTF|KEYEVENTF|INPUT|WM|MB|SM|SW|WS|BST|BM|ID[A-Z]?|XK|XI|RIDEV|MOD)_[A-Za-z0-9_]+"
    r"|Button[1-5](?:Mask)?|(?:Key|Button)(?:Press|Release)(?:Mask)?"
    r"|HWND|HINSTANCE|DWORD|WPARAM|LPARAM|LRESULT|KeySym)\b"
)
# core/'s rooms, lowest first: each includes only itself and those before it.
ROOMS = ("text", "ports", "engine", "script", "program", "command")
# The handlers behind the one way in, which a front end never calls itself.
BEHIND_THE_DOOR = {"core/program/controller.h", "core/program/player.h", "core/program/recorder.h"}
# What core/command/ sees of the program room: the one way in, and the plain
# data it reads for its progress line and its status.
COMMAND_SEES = {
    "core/program/window_events.h", "core/program/program.h", "core/program/app_state.h",
    "core/program/controls.h",
}
# The engine runner's hold on the program, which only the core takes.
HOLD_NAME = re.compile(r"\b(?:Hold|HoldProgram)\b")
COMMENT_OR_TEXT = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def platform_names(text):
    """The Win32 and X11 names that code (not its comments or texts) uses."""
    code = COMMENT_OR_TEXT.sub(" ", text)
    code = re.sub(r"^\s*#\s*include[^\n]*", " ", code, flags=re.M)
    return sorted(set(PLATFORM_NAME.findall(code)))


def hold_names(text):
    """The names of the program's hold that code (not its comments or texts) uses."""
    return sorted(set(HOLD_NAME.findall(COMMENT_OR_TEXT.sub(" ", text))))


# The folders of tests and benchmarks that drive one program's desktop.
LINUX_PARTS = ("linux/", "tests/e2e_linux/", "tests/wayland/", "bench/linux/")
WINDOWS_PARTS = ("windows/", "tests/wine/", "bench/win32/")


def toolkit(header):
    name = header.lower()
    if name.startswith(("qt", "x11/")) or re.match(r"^q[A-Z]", header):
        return "linux"
    if name in WIN32_HEADERS:
        return "windows"
    return None


def breaches(root):
    root = pathlib.Path(root)
    found = []
    for folder in SCANNED:
        for path in sorted((root / folder).rglob("*")):
            # A source CMake configures (varnolt.rc.in) is checked as the source it becomes.
            if pathlib.Path(path.name.removesuffix(".in")).suffix not in SOURCES or not path.is_file():
                continue
            where = path.relative_to(root).as_posix()
            layer = where.split("/")[0]
            text = path.read_text(encoding="utf-8", errors="replace")
            room = where.split("/")[1] if layer == "core" and where.count("/") >= 2 else None
            if layer == "core" and room not in ROOMS:
                found.append(f"{where}: lies in no room of core/ ({', '.join(ROOMS)})")
            if layer == "core":
                for name in platform_names(text):
                    found.append(f"{where}: names {name}, a constant of one system's own")
            if layer in ("linux", "windows") or room == "command":
                for name in hold_names(text):
                    found.append(f"{where}: names {name}: a front end comes in through core/program/window_events.h")
            for quote, header in INCLUDE.findall(text):
                kind = toolkit(header) if quote == "<" else None
                if kind == "linux" and not where.startswith(LINUX_PARTS):
                    found.append(f"{where}: <{header}> belongs to linux/")
                if kind == "windows" and not where.startswith(WINDOWS_PARTS):
                    found.append(f"{where}: <{header}> belongs to windows/")
                if quote != '"':
                    continue
                top = header.split("/")[0]
                if not (root / top).is_dir() or top not in SCANNED:
                    continue
                if layer == "core" and top != "core":
                    found.append(f'{where}: "{header}" runs up out of core/')
                if layer in ("linux", "windows") and top not in ("core", layer):
                    found.append(f'{where}: "{header}" is not of core/ or {layer}/')
                if layer in ("linux", "windows") and header in BEHIND_THE_DOOR:
                    found.append(f'{where}: "{header}" lies behind the one way in (core/program/window_events.h)')
                if room == "command" and header.startswith("core/program/") and header not in COMMAND_SEES:
                    found.append(f'{where}: "{header}" lies behind the one way in (core/program/window_events.h)')
                if room in ROOMS and top == "core":
                    other = header.split("/")[1] if header.count("/") >= 2 else None
                    if other not in ROOMS or ROOMS.index(other) > ROOMS.index(room):
                        found.append(f'{where}: "{header}" runs up from core/{room}/')
    return found


class SelfTest(unittest.TestCase):
    CASES = [
        # (file, its text, breaches expected)
        ("core/text/a.h", '#include "core/text/b.h"\n#include <vector>\n', 0),
        ("core/text/a.h", '#include "linux/qt_desktop.h"\n', 1),
        ("core/text/a.cpp", '#include "tests/fake/fake_desktop.h"\n', 1),
        ("core/text/a.cpp", "#include <QtCore/QString>\n", 1),
        ("core/text/a.cpp", "#include <X11/Xlib.h>\n", 1),
        ("core/text/a.cpp", "#  include <windows.h>\n", 1),
        ("linux/a.cpp", '#include "core/text/b.h"\n#include <X11/Xlib.h>\n#include <QWidget>\n', 0),
        ("linux/a.cpp", '#include "windows/win32_api.h"\n', 1),
        ("linux/a.cpp", "#include <windows.h>\n", 1),
        ("windows/a.cpp", '#include "core/text/b.h"\n#include <windows.h>\n', 0),
        ("windows/a.cpp", "#include <QtWidgets/QWidget>\n", 1),
        ("tests/a_test.cpp", '#include "linux/x11_wayland.h"\n#include "core/text/b.h"\n', 0),
        ("tests/a_test.cpp", "#include <X11/Xlib.h>\n", 1),
        ("tests/wine/a.cpp", '#include "windows/win32_api.h"\n#include <windows.h>\n', 0),
        ("bench/linux/a.c", "#include <X11/Xlib.h>\n", 0),
        # The core speaks its own words: no system's constant in its code.
        ("core/text/a.h", "inline constexpr int VK_ESCAPE = 27;\n", 1),
        ("core/text/a.cpp", "void F(D& d) { d.MouseEvent(MOUSEEVENTF_LEFTDOWN); }\n", 1),
        ("core/text/a.cpp", "unsigned m = Button1Mask;\nlong k = XK_Escape;\n", 2),
        ("core/text/a.h", "void Show(HWND owner);\n", 1),
        ("core/text/a.h", "enum class Key { Escape, LeftButton };\nKeyState ReadKey(Key key);\n", 0),
        ("core/text/a.cpp", '// Windows answers WM_QUERYENDSESSION first.\nconst char* t = "VK_ESCAPE";\n', 0),
        ("linux/a.cpp", "unsigned m = Button1Mask;\n", 0),
        ("windows/a.cpp", "int k = VK_ESCAPE;\n", 0),
        # A front end never takes the program's hold itself.
        ("linux/a.cpp", "void F(EngineRunner& r) { const auto held = r.HoldProgram(); }\n", 1),
        ("windows/a.cpp", "std::optional<EngineRunner::Hold> held;\n", 1),
        ("linux/a.cpp", "void F(WindowEvents& e) { e.RecordClicked(); }  // Hold nothing here\n", 0),
        ("windows/a.cpp", "const EngineRunner::Unhold dialog(runner_);\n", 0),
        ("tests/a_test.cpp", "const auto hold = runner.HoldProgram();\n", 0),
        ("core/text/a.cpp", "const auto held = runner_.HoldProgram();\n", 0),
    ]

    CASES += [
        # The rooms: down or level is fine, up or out of any room is not.
        ("core/program/a.cpp", '#include "core/script/b.h"\n#include "core/program/c.h"\n', 0),
        ("core/script/a.cpp", '#include "core/program/recovery.h"\n', 1),
        ("core/text/a.h", '#include "core/ports/clock.h"\n', 1),
        ("core/engine/a.cpp", '#include "core/b.h"\n', 1),
        ("core/a.h", "int x;\n", 1),
        # The handlers lie behind the door.
        ("linux/a.cpp", '#include "core/program/window_events.h"\n', 0),
        ("linux/a.cpp", '#include "core/program/controller.h"\n', 1),
        ("windows/a.cpp", '#include "core/program/player.h"\n#include "core/program/recorder.h"\n', 2),
        ("tests/a_test.cpp", '#include "core/program/player.h"\n', 0),
        # The command line is a front end too: the door and the plain data, no handler, no hold.
        ("core/command/a.cpp", '#include "core/program/window_events.h"\n#include "core/program/program.h"\n', 0),
        ("core/command/a.cpp", '#include "core/program/app_state.h"\n#include "core/program/controls.h"\n', 0),
        ("core/command/a.cpp", '#include "core/program/player.h"\n#include "core/program/save_and_load.h"\n', 2),
        ("core/command/a.h", '#include "core/program/engine_binding.h"\n', 1),
        ("core/command/a.cpp", "template <typename W> auto Held(W w) { const auto h = runner_.HoldProgram(); }\n", 1),
        ("core/command/a.cpp", "std::optional<EngineRunner::Hold> held;\n", 1),
        ("core/command/a.cpp", "// Takes no Hold: WindowEvents does.\nevents_.RecordClicked();\n", 0),
        ("core/program/a.cpp", '#include "core/program/player.h"\nconst auto held = runner_.HoldProgram();\n', 0),
    ]

    def test_each_case(self):
        for name, text, expected in self.CASES:
            with self.subTest(name=name, text=text), tempfile.TemporaryDirectory() as root:
                for folder in SCANNED:
                    (pathlib.Path(root) / folder).mkdir()
                path = pathlib.Path(root) / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text)
                self.assertEqual(len(breaches(root)), expected, breaches(root))


def main():
    if sys.argv[1:] == ["--self-test"]:
        return 0 if unittest.main(argv=[sys.argv[0]], exit=False).result.wasSuccessful() else 1
    root = sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2]
    found = breaches(root)
    for line in found:
        print(line)
    print(f"{len(found)} breaches of the layers")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
