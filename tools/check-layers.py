#!/usr/bin/env python3
"""Checks that the C++ code under src/ keeps to its layers.

Usage: tools/check-layers.py [SRC_DIR]   (default: the src/ beside tools/)

Each folder directly under src/ is a layer. A file may include its own layer and the layers listed
for it below; a file at the top of src/ must be one of ROOT_FILES. GUI toolkit headers may only be
included where GUI_ALLOWED says. One line per breach, "file:line: message"; exit status 1 on any.
"""

import re
import sys
from pathlib import Path

# layer -> the layers it may include besides itself.
LAYERS = {
    "base": [],
    "runtime": ["base"],
    "core": ["base", "runtime"],
    "web": ["base"],
    "commands": ["base", "runtime", "core"],
    "bridge": ["base", "runtime", "core", "commands"],
    "platform": ["base", "runtime", "core", "web"],
}
# Files at the top of src/; they may include anything.
ROOT_FILES = {"main.cpp"}
# GTK, GDK, GLib/GObject/GIO, WebKitGTK (and its JavaScriptCore), libsoup: by the include's path.
GUI_HEADER = re.compile(
    r"^(gtk|gdk|gdk-pixbuf|glib|glib-object|gobject|gio|gmodule|webkit2?|jsc|JavaScriptCore|libsoup|soup)"
    r"(/|\.h$|-[\d.]+/)"
)
GUI_ALLOWED = {"platform"}  # layers; ROOT_FILES may include them too

CPP_SUFFIXES = {".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".cxx", ".inc", ".ipp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
LITERAL = re.compile(r"'(\\.|[^'\\])*'|\"(\\.|[^\"\\])*\"")


def include_lines(text):
    """(line number, delimiter, path) of each #include outside block comments."""
    in_comment = False
    for number, line in enumerate(text.splitlines(), 1):
        if in_comment:
            end = line.find("*/")
            if end < 0:
                continue
            line, in_comment = line[end + 2 :], False
        match = INCLUDE.match(line)
        if match:
            yield number, match.group(1), match.group(2)
            continue
        # Does a block comment stay open past this line? ("text/*" in a string or a // comment opens none.)
        code = LITERAL.sub("", line).split("//")[0]
        while (start := code.find("/*")) >= 0:
            end = code.find("*/", start + 2)
            if end < 0:
                in_comment = True
                break
            code = code[end + 2 :]


def layer_of_include(src, including_file, delimiter, path):
    """The folder under src/ that an include names, or None when it is no file of ours in a folder."""
    candidates = [src / path]
    if delimiter == '"':
        candidates.insert(0, including_file.parent / path)
    for candidate in candidates:
        if candidate.is_file():
            try:
                parts = candidate.resolve().relative_to(src.resolve()).parts
            except ValueError:
                return None
            return parts[0] if len(parts) > 1 else None
    # Not on disk (generated, or not written yet): judged by its first folder when that is a layer.
    parts = Path(path).parts
    return parts[0] if delimiter == '"' and len(parts) > 1 and parts[0] in LAYERS else None


def check(src):
    breaches = []
    shown_root = src.parent
    for file in sorted(p for p in src.rglob("*") if p.is_file()):
        rel = file.relative_to(src)
        shown = file.relative_to(shown_root)
        is_cpp = file.suffix in CPP_SUFFIXES
        if len(rel.parts) == 1:
            if not is_cpp:
                continue
            if rel.name not in ROOT_FILES:
                allowed = ", ".join(sorted(ROOT_FILES))
                breaches.append(f"{shown}:1: a file at the top of src/ must be one of {allowed}")
                continue
            layer = None
        else:
            layer = rel.parts[0]
            if layer not in LAYERS:
                breaches.append(f"{shown}:1: {layer}/ is not a layer (known: {', '.join(LAYERS)})")
                continue
        if not is_cpp:
            continue
        text = file.read_text(encoding="utf-8", errors="replace")
        for number, delimiter, path in include_lines(text):
            shown_include = f"<{path}>" if delimiter == "<" else path
            if GUI_HEADER.match(path):
                if layer is not None and layer not in GUI_ALLOWED:
                    where = " and ".join(f"{name}/" for name in sorted(GUI_ALLOWED))
                    breaches.append(
                        f"{shown}:{number}: {layer}/ may not include {shown_include} (GUI headers only in {where})"
                    )
                continue
            if layer is None:
                continue
            target = layer_of_include(src, file, delimiter, path)
            if target is None or target == layer:
                continue
            if target not in LAYERS:
                breaches.append(
                    f"{shown}:{number}: {layer}/ may not include {shown_include} ({target}/ is not a layer)"
                )
            elif target not in LAYERS[layer]:
                breaches.append(f"{shown}:{number}: {layer}/ may not include {shown_include}")
    return breaches


def main(argv):
    src = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent / "src"
    if not src.is_dir():
        print(f"check-layers: no folder {src}", file=sys.stderr)
        return 2
    breaches = check(src)
    for line in breaches:
        print(line)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
