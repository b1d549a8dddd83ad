#!/usr/bin/env python3
"""Environment variables in the MSI that wixl builds.

wixl knows no <Environment> element (it stops at one). The installer's source
names them as WiX does, inside their components; wixl gets the source without
them, and their rows of the Environment table, with the two standard actions
that write and remove them, go into the database after, through msibuild.

    msi_environment.py take WXS OUT_WXS ROWS   writes OUT_WXS without the
                                               Environment elements, and ROWS,
                                               their table rows
    msi_environment.py add MSI ROWS            adds the rows and the actions

An element's attributes turn into a row as WiX turns them: Action "set" is
"=" before the name, "create" "+", "remove" "!"; Permanent="no" adds "-"
(removed with the component), System="yes" "*" (the machine's, not the
user's); Part "last" puts "[~]" and the separator before the value, "first"
after it.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

WIX = "{http://schemas.microsoft.com/wix/2006/wi}"
ELEMENT = re.compile(r"[ \t]*<Environment\b[^>]*/>[ \t]*\n?")
# Where Windows Installer's own sequence places them.
ACTIONS = {"RemoveEnvironmentStrings": 3300, "WriteEnvironmentStrings": 5200}


def row(element, component):
    a = element.attrib
    flags = {"set": "=", "create": "+", "remove": "!"}[a.get("Action", "set")]
    if a.get("Permanent", "no") == "no":
        flags += "-"
    if a.get("System", "no") == "yes":
        flags += "*"
    value = a.get("Value", "")
    separator = a.get("Separator", ";")
    part = a.get("Part", "all")
    if part == "last":
        value = "[~]" + separator + value
    elif part == "first":
        value = value + separator + "[~]"
    elif part != "all":
        raise ValueError(f"Environment {a['Id']}: Part {part!r}")
    return [a["Id"], flags + a["Name"], value, component]


def take(wxs, out_wxs, rows_file):
    with open(wxs, encoding="utf-8") as f:
        source = f.read()
    rows = []
    for component in ElementTree.fromstring(source.encode("utf-8")).iter(WIX + "Component"):
        rows += [row(e, component.attrib["Id"]) for e in component.findall(WIX + "Environment")]
    stripped, count = ELEMENT.subn("", source)
    if count != len(rows):
        print(f"msi_environment.py: {count} Environment elements, {len(rows)} inside components", file=sys.stderr)
        return 1
    with open(out_wxs, "w", encoding="utf-8") as f:
        f.write(stripped)
    with open(rows_file, "w", encoding="utf-8") as f:
        json.dump(rows, f, indent=1)
    return 0


def idt(columns, types, key, rows):
    lines = ["\t".join(columns), "\t".join(types), "\t".join(key)]
    lines += ["\t".join(str(cell) for cell in r) for r in rows]
    return ("\r\n".join(lines) + "\r\n").encode("utf-8")


def add(msi, rows_file):
    with open(rows_file, encoding="utf-8") as f:
        rows = json.load(f)
    if not rows:
        return 0
    msi = os.path.abspath(msi)
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "Environment.idt"), "wb") as f:
            f.write(idt(["Environment", "Name", "Value", "Component_"], ["s72", "l255", "L255", "s72"],
                        ["Environment", "Environment"], rows))
        sequence = subprocess.run(["msiinfo", "export", msi, "InstallExecuteSequence"], capture_output=True,
                                  check=True).stdout
        present = {line.split(b"\t")[0].decode() for line in sequence.splitlines()[3:]}
        missing = [name for name in ACTIONS if name not in present]
        if not sequence.endswith(b"\r\n"):
            sequence += b"\r\n"
        sequence += b"".join(f"{name}\t\t{ACTIONS[name]}\r\n".encode() for name in missing)
        with open(os.path.join(folder, "InstallExecuteSequence.idt"), "wb") as f:
            f.write(sequence)
        subprocess.run(["msibuild", msi, "-i", "Environment.idt", "-i", "InstallExecuteSequence.idt"], cwd=folder,
                       check=True)
    return 0


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "take":
        return take(*sys.argv[2:])
    if len(sys.argv) == 4 and sys.argv[1] == "add":
        return add(*sys.argv[2:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
