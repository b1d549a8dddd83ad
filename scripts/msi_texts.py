#!/usr/bin/env python3
"""Texts beyond code page 1252 in the MSI that wixl builds.

wixl writes every string of the database in code page 1252 and cannot be told
another (Product/@Codepage reaches only the summary): a Chinese character
ends it. So the installer's source goes to wixl with each such text replaced
by a stand-in, and the texts take their places after, through msibuild, in a
database whose code page is then UTF-8 (65001).

    msi_texts.py stand-ins WXS OUT_WXS TEXTS   writes OUT_WXS, each text beyond
                                               ASCII a stand-in, and TEXTS, what
                                               each stands for
    msi_texts.py restore MSI TEXTS             puts the texts in place of their
                                               stand-ins in MSI
"""

import json
import os
import re
import subprocess
import sys
import tempfile

STAND_IN = "varnolt-text-{}"
FOUND = re.compile(rb"varnolt-text-[0-9]+")
ATTRIBUTE = re.compile(r'="([^"]*)"')


def stand_ins(wxs, out_wxs, texts_file):
    with open(wxs, encoding="utf-8") as f:
        source = f.read()
    texts = {}

    def replace(match):
        value = match.group(1)
        if value.isascii():
            return match.group(0)
        name = STAND_IN.format(len(texts) + 1)
        texts[name] = value
        return f'="{name}"'

    with open(out_wxs, "w", encoding="utf-8") as f:
        f.write(ATTRIBUTE.sub(replace, source))
    with open(texts_file, "w", encoding="utf-8") as f:
        json.dump(texts, f, ensure_ascii=False, indent=1, sort_keys=True)


def restore(msi, texts_file):
    with open(texts_file, encoding="utf-8") as f:
        texts = json.load(f)
    if not texts:
        return 0
    msi = os.path.abspath(msi)
    tables = subprocess.run(["msiinfo", "tables", msi], capture_output=True, text=True, check=True).stdout.split()
    left = set(texts)
    with tempfile.TemporaryDirectory() as folder:
        # A database in UTF-8: Windows Installer takes any code page that
        # IsValidCodePage knows ("Code Page Handling (Windows Installer)").
        imports = ["_ForceCodepage.idt"]
        with open(os.path.join(folder, "_ForceCodepage.idt"), "wb") as f:
            f.write(b"\r\n\r\n65001\t_ForceCodepage\r\n")
        for table in tables:
            if table.startswith("_"):
                continue
            # In the scratch folder: a table of streams (Icon) leaves them beside it.
            exported = subprocess.run(["msiinfo", "export", msi, table], capture_output=True, check=True,
                                      cwd=folder).stdout

            def text(match):
                name = match.group(0).decode()
                left.discard(name)
                return texts[name].encode("utf-8")

            changed = FOUND.sub(text, exported)
            if changed != exported:
                with open(os.path.join(folder, f"{table}.idt"), "wb") as f:
                    f.write(changed)
                imports.append(f"{table}.idt")
        if left:
            print(f"msi_texts.py: not found in {msi}: {sorted(left)}", file=sys.stderr)
            return 1
        command = ["msibuild", msi]
        for name in imports:
            command += ["-i", name]
        subprocess.run(command, cwd=folder, check=True)
    return 0


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "stand-ins":
        stand_ins(*sys.argv[2:])
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "restore":
        return restore(*sys.argv[2:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
