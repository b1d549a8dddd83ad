"""The program's texts as core/text/texts_zh.h defines them, so the scenarios compare
against the same bytes the program shows in Chinese; `en` holds the English
ones, from core/text/texts_en.h, and `zh_hant` the Traditional Chinese ones, from
core/text/texts_zh_hant.h."""

import os
import re
import types

_CORE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "core", "text")
_DEFINITION = re.compile(r'inline constexpr const char\* (k\w+) =\s*((?:"(?:[^"\\]|\\.)*"\s*)+);')


def _table(name):
    with open(os.path.join(_CORE, name), encoding="utf-8") as f:
        return {key: "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', literals))
                for key, literals in _DEFINITION.findall(f.read())}


globals().update(_table("texts_zh.h"))
en = types.SimpleNamespace(**_table("texts_en.h"))
zh_hant = types.SimpleNamespace(**_table("texts_zh_hant.h"))
