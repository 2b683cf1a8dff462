#!/usr/bin/env python3
"""Runs the README's examples as shown, and checks that every path it names
exists.

An example is a fenced code block right after a line "<!-- example -->". It
reads as a terminal session: a line beginning with "$ " is a command, the lines
beginning with "> " that follow it continue that command (a here-document, or
a line ended by a backslash), and the other lines up to the next command are
what the command prints, standard error included. In an expected line "..."
stands for any text; a line of "..." alone for any number of lines. Trailing
blanks do not count.

The one code block right after a line "<!-- example setup -->" sets what
every example uses (the variables naming the trees): each example's session
runs its commands first, and they must print nothing.

Each example runs as one bash session started in a directory that stands for
the top of the source tree: it holds build and build32 (the 64-bit and the
32-bit build trees) and the source tree's top folders as symbolic links.
HOME is an empty directory of its own and TMPDIR another (where the
examples' "mktemp -d" scratch folders go); whatever a session leaves running
in its process group is killed at its end. Each example runs twice, in the
same directory with the same HOME, and must print what the README shows both
times: an example whose output depends on what an earlier run left (logs
that grow) fails. After both runs the top directory must hold only what it
held before and HOME must be empty; and when the source tree is a git work
tree, `git status` must show no new untracked file after all the examples:
they leave nothing in the tree or the home. An example that names build32/
needs the 32-bit tree, any other the 64-bit one.

Paths: every word of a code span outside the examples (a code span stays on
one line) that looks like a
relative path (it has a slash, and no placeholder such as <NAME>, no '=', no
'$') must exist: build/... and build32/... in those trees (when they are
there), anything else in the source tree. Plain-text words that begin with a
top folder of the source tree are checked the same way.

Usage: readme_examples.py --source DIR --tree64 DIR --tree32 DIR --width 64|32
With --width 64 the examples that need no 32-bit tree run, and the paths are
checked; with --width 32 only the examples that need it. Exit 0 when all
passed, 1 when one failed, 77 when nothing could run for want of a tree.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

SKIP = 77
MARKER = "<!-- example -->"
SETUP_MARKER = "<!-- example setup -->"
RUNS = 2
STEP = "@@README-EXAMPLE-STEP@@"
TOP_FOLDERS = ("platform", "agents", "kit", "probe", "discovery", "tools", "tests", "bench",
               "scripts", "cmake", ".ci")
TIMEOUT = 120


class Example:
    def __init__(self, line):
        self.line = line          # line of the README where the block starts
        self.steps = []           # (command text, [expected lines])

    def needs32(self):
        return any("build32/" in cmd for cmd, _ in self.steps)


def parse(readme_lines):
    """The set-up block (None when there is none), the examples, and the
    README's lines outside them."""
    setup = None
    examples = []
    prose = []
    i = 0
    while i < len(readme_lines):
        line = readme_lines[i]
        if line.strip() in (MARKER, SETUP_MARKER):
            marker = line.strip()
            j = i + 1
            if j >= len(readme_lines) or not readme_lines[j].startswith("```"):
                raise SystemExit(f"README.md:{i + 1}: {marker} is not followed by a code block")
            ex = Example(j + 1)
            j += 1
            while j < len(readme_lines) and not readme_lines[j].startswith("```"):
                text = readme_lines[j]
                if text.startswith("$ "):
                    ex.steps.append([text[2:], []])
                elif text.startswith("> ") or text == ">":
                    if not ex.steps or ex.steps[-1][1]:
                        raise SystemExit(f"README.md:{j + 1}: a continuation line after output")
                    ex.steps[-1][0] += "\n" + text[2:]
                else:
                    if not ex.steps:
                        raise SystemExit(f"README.md:{j + 1}: output before the first command")
                    ex.steps[-1][1].append(text)
                j += 1
            if marker == MARKER:
                examples.append(ex)
            elif setup is not None:
                raise SystemExit(f"README.md:{i + 1}: a second {SETUP_MARKER} block")
            elif examples:
                raise SystemExit(f"README.md:{i + 1}: {SETUP_MARKER} after the first example")
            else:
                setup = ex
            i = j + 1
            continue
        prose.append((i + 1, line))
        i += 1
    return setup, examples, prose


def line_pattern(expected):
    return re.compile(".*".join(re.escape(p) for p in expected.rstrip().split("...")) + r"\Z")


def matches(expected, actual):
    """Whether the actual lines match the expected ones ("..." wildcards)."""
    if not expected:
        return not actual
    head = expected[0]
    if head.strip() == "...":
        return any(matches(expected[1:], actual[k:]) for k in range(len(actual) + 1))
    if not actual or not line_pattern(head).match(actual[0].rstrip()):
        return False
    return matches(expected[1:], actual[1:])


def session_script(steps):
    # The exit status of each command survives the marker for the next one
    # ("echo $?").
    parts = ["exec 2>&1"]
    for cmd, _ in steps:
        parts.append(cmd)
        parts.append(f"__rc=$?; printf '\\n{STEP}\\n'; (exit $__rc)")
    return "\n".join(parts) + "\n"


def run_session(steps, top, home, tmp):
    """Runs the steps as one bash session in top; the output of each step, or
    None when the session timed out."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("VIRUZE_", "QEN_"))}
    env.update(HOME=home, TMPDIR=tmp, LC_ALL="C", PWD=top)
    proc = subprocess.Popen(["bash", "--noprofile", "--norc"], cwd=top, env=env,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            start_new_session=True)
    try:
        out, _ = proc.communicate(session_script(steps).encode(), timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
    return out.decode(errors="replace").split("\n" + STEP + "\n")


def check_output(ex, steps, chunks, run):
    """Whether each step printed what the README shows; says where not."""
    ok = True
    for n, (cmd, expected) in enumerate(steps):
        got = chunks[n] if n < len(chunks) else "<no output: the session ended early>"
        actual = got.split("\n") if got else []
        while actual and actual[-1] == "":
            actual.pop()
        if not matches(expected, actual):
            ok = False
            print(f"README.md:{ex.line}: run {run} of the example, command {n + 1}:\n  $ " +
                  cmd.replace("\n", "\n  > "))
            print("  expected:\n" + "".join(f"    |{e}\n" for e in expected) +
                  "  printed:\n" + "".join(f"    |{a}\n" for a in actual))
    return ok


def run_example(ex, setup, source, tree64, tree32):
    base = tempfile.mkdtemp(prefix="qen-readme-")
    try:
        top, home, tmp = (os.path.join(base, d) for d in ("top", "home", "tmp"))
        for d in (top, home, tmp):
            os.mkdir(d)
        os.chmod(base, 0o755)
        os.chmod(top, 0o755)
        os.symlink(tree64, os.path.join(top, "build"))
        if tree32:
            os.symlink(tree32, os.path.join(top, "build32"))
        for name in os.listdir(source):
            if name in TOP_FOLDERS:
                os.symlink(os.path.join(source, name), os.path.join(top, name))
        before = set(os.listdir(top))
        steps = (setup.steps if setup else []) + ex.steps
        ok = True
        for run in range(1, RUNS + 1):
            chunks = run_session(steps, top, home, tmp)
            if chunks is None:
                print(f"README.md:{ex.line}: run {run} of the example timed out after {TIMEOUT} s")
                return False
            ok = check_output(ex, steps, chunks, run) and ok
        left = sorted(set(os.listdir(top)) - before)
        if left:
            ok = False
            print(f"README.md:{ex.line}: the example left in the top of the source tree: " +
                  ", ".join(left))
        left = sorted(os.listdir(home))
        if left:
            ok = False
            print(f"README.md:{ex.line}: the example left in the home folder: " + ", ".join(left))
        return ok
    finally:
        shutil.rmtree(base, ignore_errors=True)


def untracked(source):
    """The source tree's untracked files (git status), or None when it is not
    a git work tree."""
    try:
        r = subprocess.run(["git", "-C", source, "status", "--porcelain", "--untracked-files=all"],
                           capture_output=True, text=True, timeout=TIMEOUT)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if r.returncode != 0:
        return None
    return {line[3:] for line in r.stdout.splitlines() if line.startswith("?? ")}


PLACEHOLDER = re.compile(r"[<>*$=~{}|\\]|\.\.\.")


def path_words(prose):
    """(line, word) of every relative path the README's text names."""
    in_block = False
    for lineno, line in prose:
        if line.startswith("```"):
            in_block = not in_block
            continue
        if in_block:
            continue
        for span in re.findall(r"`([^`]+)`", line):
            for word in span.split():
                yield lineno, word
        plain = re.sub(r"`[^`]+`", " ", line)
        for word in plain.split():
            word = word.strip("()[],;:.\"'")
            if word.startswith(tuple(f + "/" for f in TOP_FOLDERS)):
                yield lineno, word


def check_paths(prose, source, tree64, tree32):
    ok = True
    in_block = False
    for lineno, line in prose:
        if line.startswith("```"):
            in_block = not in_block
        elif not in_block and line.count("`") % 2:
            ok = False
            print(f"README.md:{lineno}: a code span runs over the line end (keep it on one line)")
    for lineno, word in path_words(prose):
        word = word.rstrip(".,;:)")
        if "/" not in word or word.startswith(("/", "-", "http")) or PLACEHOLDER.search(word):
            continue
        first = word.split("/")[0]
        if first == "build":
            base, rest = tree64, word[len("build/"):]
        elif first == "build32":
            base, rest = tree32, word[len("build32/"):]
        elif first.startswith("build"):
            continue  # the other trees (build-asan/, build-demo/, ...) exist only once built
        else:
            base, rest = source, word
        if base is None:
            continue
        if not os.path.exists(os.path.join(base, rest)):
            ok = False
            print(f"README.md:{lineno}: {word} does not exist")
    return ok


def tree_of(path, program):
    return path if path and os.path.exists(os.path.join(path, program)) else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--tree64", required=True)
    ap.add_argument("--tree32", required=True)
    ap.add_argument("--width", choices=("64", "32"), required=True)
    a = ap.parse_args()
    source = os.path.realpath(a.source)
    tree64 = tree_of(os.path.realpath(a.tree64), "probe/healthprobe_64")
    tree32 = tree_of(os.path.realpath(a.tree32), "probe/healthprobe_32")
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        setup, examples, prose = parse(f.read().split("\n"))
    if not examples:
        print("README.md has no examples")
        return 1
    if setup and any(expected for _, expected in setup.steps):
        print(f"README.md:{setup.line}: the set-up block shows output; it must print nothing")
        return 1
    ok = True
    ran = 0
    untracked_before = untracked(source)
    if a.width == "64":
        ok = check_paths(prose, source, tree64, tree32) and ok
        ran += 1
    for ex in examples:
        if ex.needs32() != (a.width == "32"):
            continue
        if tree64 is None or (ex.needs32() and tree32 is None):
            print(f"README.md:{ex.line}: skipped: no " +
                  ("64-bit tree" if tree64 is None else "32-bit tree"))
            continue
        ran += 1
        if run_example(ex, setup, source, tree64, tree32):
            print(f"README.md:{ex.line}: example passed ({len(ex.steps)} commands, {RUNS} runs)")
        else:
            ok = False
    untracked_after = untracked(source)
    if untracked_before is not None and untracked_after is not None:
        new = sorted(untracked_after - untracked_before)
        if new:
            ok = False
            print("the examples left new files in the source tree: " + ", ".join(new))
    if not ok:
        return 1
    return 0 if ran else SKIP


if __name__ == "__main__":
    sys.exit(main())
