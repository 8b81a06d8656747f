"""tools/check-layers.py on small trees written for each test.

Run: python3 -m unittest discover -s tests/tools
"""

import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "tools" / "check-layers.py"

# Every rule kept: includes down the layers, an area folder's own relative includes, a header that
# does not exist yet, GUI headers in platform/ and main.cpp, includes in comments.
CLEAN_TREE = {
    "main.cpp": '#include <gtk/gtk.h>\n#include "bridge/table.h"\n#include "platform/app.h"\n',
    "base/text.h": "#pragma once\n#include <string>\n",
    "base/json/lexer.cpp": '#include "json/scan.h"\n#include "base/text.h"\n',
    "base/json/scan.h": "#pragma once\n",
    "runtime/process.h": '#include "base/text.h"\n',
    "core/services.h": '#include "runtime/process.h"\n#include "base/text.h"\n#include "config.h"\n',
    "web/assets.cpp": '#include "base/json/scan.h"\n',
    "commands/python/env.cpp": (
        '#include "helpers.h"\n#include "commands/python/helpers.h"\n#include "core/services.h"\n'
    ),
    "commands/python/helpers.h": '#include "runtime/process.h"\n',
    "bridge/table.h": '#include "commands/python/helpers.h"\n#include "core/not_written_yet.h"\n',
    "platform/app.h": (
        "#include <gtk/gtk.h>\n#include <webkit2/webkit2.h>\n#include <glib.h>\n#include <libsoup/soup.h>\n"
        '#include "web/assets.h"\n#include "core/services.h"\n'
    ),
    "platform/CMakeLists.txt": "add_library(x app.cpp)\n",
    "core/notes.cpp": textwrap.dedent(
        """\
        // #include "commands/python/helpers.h"
        /* an old include:
        #include "platform/app.h"
        */
        #include "base/text.h"
        """
    ),
}

# (file, text, the breach it must report)
BREACHES = [
    ("base/up.cpp", '#include "core/services.h"\n', "src/base/up.cpp:1: base/ may not include core/services.h"),
    ("base/angle.cpp", "\n#include <runtime/process.h>\n",
     "src/base/angle.cpp:2: base/ may not include <runtime/process.h>"),
    ("base/after_string.cpp", 'const char* kAny = "text/*";\n#include "core/services.h"\n',
     "src/base/after_string.cpp:2: base/ may not include core/services.h"),
    ("base/gone.cpp", '#include "core/gone.h"\n', "src/base/gone.cpp:1: base/ may not include core/gone.h"),
    ("web/proc.cpp", '#include "runtime/process.h"\n',
     "src/web/proc.cpp:1: web/ may not include runtime/process.h"),
    ("core/cmd.cpp", '#include "commands/python/helpers.h"\n',
     "src/core/cmd.cpp:1: core/ may not include commands/python/helpers.h"),
    ("platform/cmd.cpp", '#include "../commands/python/helpers.h"\n',
     "src/platform/cmd.cpp:1: platform/ may not include ../commands/python/helpers.h"),
    ("commands/bridge.cpp", '#include "bridge/table.h"\n',
     "src/commands/bridge.cpp:1: commands/ may not include bridge/table.h"),
    ("core/gtk.cpp", "#include <gtk/gtk.h>\n",
     "src/core/gtk.cpp:1: core/ may not include <gtk/gtk.h> (GUI headers only in platform/)"),
    ("web/glib.h", "#include <glib-object.h>\n",
     "src/web/glib.h:1: web/ may not include <glib-object.h> (GUI headers only in platform/)"),
    ("commands/gio.cpp", "#include <gio/gio.h>\n",
     "src/commands/gio.cpp:1: commands/ may not include <gio/gio.h> (GUI headers only in platform/)"),
    ("bridge/soup.cpp", "#include <libsoup/soup.h>\n",
     "src/bridge/soup.cpp:1: bridge/ may not include <libsoup/soup.h> (GUI headers only in platform/)"),
    ("runtime/webkit.cpp", '#include "webkit2/webkit2.h"\n',
     "src/runtime/webkit.cpp:1: runtime/ may not include webkit2/webkit2.h (GUI headers only in platform/)"),
    ("lib/old.cpp", '#include "base/text.h"\n', "src/lib/old.cpp:1: lib/ is not a layer (known: "
     "base, runtime, core, web, commands, bridge, platform)"),
    ("core/uses_lib.cpp", '#include "lib/old.h"\n',
     "src/core/uses_lib.cpp:1: core/ may not include lib/old.h (lib/ is not a layer)"),
    ("stray.cpp", "int x;\n", "src/stray.cpp:1: a file at the top of src/ must be one of main.cpp"),
]


def write_tree(root, files):
    for name, text in files.items():
        path = root / "src" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def run(root):
    return subprocess.run([sys.executable, str(SCRIPT), str(root / "src")], capture_output=True, text=True)


class CheckLayersTest(unittest.TestCase):
    def test_a_tree_within_the_rules_passes_silently(self):
        with tempfile.TemporaryDirectory() as tmp:
            write_tree(Path(tmp), CLEAN_TREE)
            result = run(Path(tmp))
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))

    def test_each_breach_is_one_line_and_fails_the_check(self):
        with tempfile.TemporaryDirectory() as tmp:
            # lib/old.h gives core/uses_lib.cpp a real file under the unknown folder to name.
            breaching = {name: text for name, text, _ in BREACHES}
            write_tree(Path(tmp), CLEAN_TREE | breaching | {"lib/old.h": "#pragma once\n"})
            result = run(Path(tmp))
        expected = sorted([line for _, _, line in BREACHES] + [
            "src/lib/old.h:1: lib/ is not a layer (known: base, runtime, core, web, commands, bridge, platform)"])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(sorted(result.stdout.splitlines()), expected)

    def test_a_missing_folder_is_an_error_of_its_own(self):
        with tempfile.TemporaryDirectory() as tmp:
            result = run(Path(tmp))
        self.assertEqual(result.returncode, 2)
        self.assertIn("no folder", result.stderr)


if __name__ == "__main__":
    unittest.main()
