#!/usr/bin/env bash
# Lints the C++ files changed since a base: clang-format (the root's .clang-format), clang-tidy (the
# root's .clang-tidy, with clang's thread-safety check) and the layer check. Exit status 1 when any of them finds something.
#
#   tools/lint-cpp.sh BUILD_DIR     BUILD_DIR holds compile_commands.json (any configured build)
#
# The base, the first that applies:
#   1. $VELMIR_LINT_BASE (any commit, e.g. origin/main or HEAD~3);
#   2. the merge-base of HEAD with origin/main, else with main: the change a branch makes, and on main
#      itself (a fresh clone) only what is not committed yet;
#   3. HEAD, with neither: what is not committed yet.
# "Changed" means changed between the base and the working tree (uncommitted edits included), not
# deleted. clang-format checks such files under src/ tests/ tools/ bench/ fuzz/; clang-tidy checks such
# .cpp files under src/ and every .cpp file under src/ that includes, directly or not, a changed header
# under src/ (all of src/ is about 7 CPU-minutes: 2-3 minutes on 8 shared cores).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -ne 1 ]]; then
  echo "usage: tools/lint-cpp.sh BUILD_DIR" >&2
  exit 2
fi
build=$1
if [[ ! -f $build/compile_commands.json ]]; then
  echo "lint-cpp: no $build/compile_commands.json (configure that build with cmake first)" >&2
  exit 2
fi
format=clang-format-14
tidy=clang-tidy-14
for tool in "$format" "$tidy"; do
  command -v "$tool" >/dev/null || { echo "lint-cpp: $tool is missing (tools/install-deps.sh installs it)" >&2; exit 2; }
done

if [[ -n ${VELMIR_LINT_BASE:-} ]]; then
  base=$(git rev-parse --verify --quiet "$VELMIR_LINT_BASE^{commit}") ||
    { echo "lint-cpp: VELMIR_LINT_BASE=$VELMIR_LINT_BASE is no commit" >&2; exit 2; }
elif base=$(git merge-base HEAD origin/main 2>/dev/null) || base=$(git merge-base HEAD main 2>/dev/null); then
  :
else
  base=$(git rev-parse HEAD)
fi
echo "lint-cpp: changes since $(git rev-parse --short "$base")"

changed=()
while IFS= read -r -d '' f; do
  [[ -f $f ]] && changed+=("$f")
done < <(git diff -z --name-only --no-renames --diff-filter=d "$base" -- \
  'src/*.h' 'src/*.cpp' 'tests/*.h' 'tests/*.cpp' 'tools/*.h' 'tools/*.cpp' \
  'bench/*.h' 'bench/*.cpp' 'fuzz/*.h' 'fuzz/*.cpp')

status=0

if ((${#changed[@]})); then
  echo "lint-cpp: clang-format on ${#changed[@]} file(s)"
  "$format" --dry-run -Werror --style=file "${changed[@]}" || status=1
fi

# The .cpp files under src/ to tidy: the changed ones and those reaching a changed header, as long as
# the build compiles them (a file it does not compile has no flags to be tidied with).
mapfile -t to_tidy < <(python3 - "$build/compile_commands.json" "${changed[@]}" <<'EOF'
import json, os, re, sys
from pathlib import Path

src = Path("src").resolve()
compiled = {str(Path(e["directory"], e["file"]).resolve()) for e in json.load(open(sys.argv[1]))}
changed = {Path(f).resolve() for f in sys.argv[2:] if f.startswith("src/")}
include = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
included_by = {}  # header -> the files that include it
for f in src.rglob("*"):
    if f.suffix not in (".h", ".cpp") or not f.is_file():
        continue
    for name in include.findall(f.read_text(errors="replace")):
        for candidate in (f.parent / name, src / name):
            if candidate.is_file():
                included_by.setdefault(candidate.resolve(), set()).add(f.resolve())
                break
reached, todo = set(changed), list(changed)
while todo:
    for user in included_by.get(todo.pop(), ()):
        if user not in reached:
            reached.add(user)
            todo.append(user)
for f in sorted(reached):
    if f.suffix == ".cpp" and str(f) in compiled:
        print(os.path.relpath(f))
EOF
)

if ((${#to_tidy[@]})); then
  echo "lint-cpp: clang-tidy on ${#to_tidy[@]} file(s)"
  # One file per clang-tidy, all cores busy; each file's findings printed together.
  # -Wno-error: a build configured with -Werror would turn the compiler's own warnings into errors.
  # -Wthread-safety: clang's check of the locks of base/mutex.h, which a GCC build cannot make; the
  # clang build of tools/test.sh makes it over every file.
  printf '%s\0' "${to_tidy[@]}" |
    xargs -0 -n1 -P"$(nproc)" sh -c \
      'out=$("$0" -p "$1" --quiet --warnings-as-errors="*" --checks="clang-diagnostic-thread-safety*" \
             --extra-arg=-Wno-error --extra-arg=-Wthread-safety "$2" 2>&1); rc=$?
       [ $rc -eq 0 ] || printf "%s\n" "$out"; exit $rc' "$tidy" "$build" ||
    status=1
fi

echo "lint-cpp: layer check"
python3 tools/check-layers.py || status=1

exit $status
