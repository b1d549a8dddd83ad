"""The program's texts as core/texts.h defines them, so the scenarios compare
against the same bytes the program shows."""

import os
import re

_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "core", "texts.h")
_DEFINITION = re.compile(r'inline constexpr const char\* (k\w+) =\s*((?:"(?:[^"\\]|\\.)*"\s*)+);')

with open(_HEADER, encoding="utf-8") as _f:
    for _name, _literals in _DEFINITION.findall(_f.read()):
        globals()[_name] = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', _literals))
