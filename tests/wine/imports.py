#!/usr/bin/env python3
"""Checks that varnolt.exe (or varnolt.com) starts on every system its manifest names (Windows 7,
8, 8.1, 10 and 11): it imports only DLLs that Windows 7 has, and none of the
functions that came later, which the program looks up at run time instead.

  imports.py EXE [OBJDUMP]   prints the imports and fails on any breach
"""
import re
import subprocess
import sys

WINDOWS_7_DLLS = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll",
    "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "uxtheme.dll", "winmm.dll", "ws2_32.dll",
}
# Functions newer than Windows 7 that the program uses, or that a build could
# pick up by accident; each must come from GetProcAddress.
LATER_FUNCTIONS = {
    # Windows 8
    "SetProcessInformation", "GetSystemTimePreciseAsFileTime", "CreateFile2",
    # Windows 8.1 (shcore.dll)
    "GetDpiForMonitor", "SetProcessDpiAwareness", "GetProcessDpiAwareness",
    # Windows 10 1607 and 1703
    "GetDpiForWindow", "GetDpiForSystem", "AdjustWindowRectExForDpi", "GetSystemMetricsForDpi",
    "SystemParametersInfoForDpi", "EnableNonClientDpiScaling", "SetThreadDpiAwarenessContext",
    "GetThreadDpiAwarenessContext", "SetProcessDpiAwarenessContext", "GetWindowDpiAwarenessContext",
    "AreDpiAwarenessContextsEqual", "SetDialogDpiChangeBehavior", "SetDialogControlDpiChangeBehavior",
    "SetThreadDescription", "GetTempPath2W",
}


def imports(exe, objdump):
    text = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
    table = text[text.index("The Import Tables"):]
    found, dll = {}, None
    for line in table.splitlines():
        named = re.match(r"\s*DLL Name:\s*(\S+)", line)
        if named:
            dll = named.group(1).lower()
            found[dll] = []
            continue
        entry = re.match(r"\s+[0-9a-f]+\s+[0-9]+\s+(\w+)\s*$", line)
        if entry and dll:
            found[dll].append(entry.group(1))
        if line.startswith("The Export Tables") or line.startswith("PE File Base Relocations"):
            break
    return found


def main():
    exe = sys.argv[1]
    objdump = sys.argv[2] if len(sys.argv) > 2 else "x86_64-w64-mingw32-objdump"
    found = imports(exe, objdump)
    breaches = [f"{dll} is not a DLL of Windows 7" for dll in found if dll not in WINDOWS_7_DLLS]
    breaches += [f"{dll}!{name} came after Windows 7" for dll, names in found.items() for name in names
                 if name in LATER_FUNCTIONS]
    print(f"imports of {exe}: " + ", ".join(f"{dll} ({len(names)})" for dll, names in sorted(found.items())))
    for breach in breaches:
        print(f"FAIL {breach}")
    if not found:
        print("FAIL no import table found")
        return 1
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
