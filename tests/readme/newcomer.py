#!/usr/bin/python3
"""What a newcomer does with README.md, run as written, in the order written,
in a fresh copy of the tree: the commands of "Getting started", the C
examples of "Using a loader from a host" and of the host library saved under
the names the text gives and built and run with their sh blocks, and every
"$ command" line of the README, whose shown output must be what it prints
(or, for a command that prints nothing and writes -o FILE, what FILE holds).

The Install, Debian package and Python sections need root or a network; the
install stage (scripts/stages/50-install.sh) and tests/python/test_readme.py
run those.

usage: newcomer.py REPOSITORY   (exit status 0 when every step did as shown)
"""

import os
import re
import shlex
import subprocess
import sys
import tempfile

SH_SECTIONS = ("Getting started", "Using a loader from a host", "Opening any family: the host library")
C_NAMES = {"Using a loader from a host": "wfm_summary.c", "Opening any family: the host library": "wfm_open_any.c"}


def sections(text):
    """(title, body) of each "## " section, in order."""
    for part in re.split(r"^## ", text, flags=re.M)[1:]:
        title, _, body = part.partition("\n")
        yield title.strip(), body


def fenced(body):
    """(language, text) of each fenced block, in order."""
    return re.findall(r"^```(\w*)\n(.*?)^```$", body, re.M | re.S)


def shown_commands(block):
    """("command", "shown output") for each "$ " line of a block without a language."""
    steps = []
    for line in block.splitlines(keepends=True):
        if line.startswith("$ "):
            steps.append([line[2:].rstrip("\n"), ""])
        elif steps:
            steps[-1][1] += line
    return steps


def script(readme):
    """The bash script of the steps, and the expected outputs it compares with."""
    lines = ["set -euo pipefail",
             # shown EXPECTED COMMAND: runs it (any status) and compares what it shows.
             'shown() { local expected=$1 command=$2 out status=0 target',
             '  out=$(mktemp); eval "$command" >"$out" || status=$?',
             '  target=$out',
             '  if [ -s "$expected" ] && [ ! -s "$out" ] && [[ $command =~ -o\\ ([^ ]+) ]]; then target=${BASH_REMATCH[1]}; fi',
             '  if ! cmp -s "$expected" "$target"; then',
             '    echo "README step \\"$command\\" (status $status) shows other output:" >&2',
             '    diff "$expected" "$target" >&2 || true; exit 1',
             '  fi',
             '  echo "ok: $command"; }']
    expected = []
    for title, body in sections(readme):
        for language, text in fenced(body):
            if language == "c" and title in C_NAMES:
                lines.append(f"cat > {C_NAMES[title]} <<'README_C_EOF'\n{text}README_C_EOF")
            elif language == "sh" and title in SH_SECTIONS:
                lines.append(text)
                lines.append(f"echo {shlex.quote('ok: the sh block of ' + title)}")
            elif language == "":
                for command, output in shown_commands(text):
                    expected.append(output)
                    lines.append(f"shown \"$EXPECTED/{len(expected) - 1}\" {shlex.quote(command)}")
    return "\n".join(lines) + "\n", expected


def main():
    repository = os.path.abspath(sys.argv[1])
    with open(os.path.join(repository, "README.md")) as f:
        text, expected = script(f.read())
    with tempfile.TemporaryDirectory(prefix="ostrel-wfm-newcomer-") as work:
        tree = os.path.join(work, "tree")
        os.mkdir(tree)
        # The files a clone holds: tracked, and new ones not ignored.
        files = subprocess.run(["git", "-C", repository, "ls-files", "-z", "-co", "--exclude-standard"],
                               check=True, capture_output=True).stdout
        subprocess.run(["tar", "-C", repository, "--null", "-T", "-", "-cf", os.path.join(work, "tree.tar")],
                       input=files, check=True)
        subprocess.run(["tar", "-C", tree, "-xf", os.path.join(work, "tree.tar")], check=True)
        outputs = os.path.join(work, "expected")
        os.mkdir(outputs)
        for n, output in enumerate(expected):
            with open(os.path.join(outputs, str(n)), "w") as f:
                f.write(output)
        env = {k: v for k, v in os.environ.items() if k not in ("OSTREL_WFM_LOADER_DIR", "PKG_CONFIG_PATH")}
        env.update(EXPECTED=outputs, PATH="/usr/local/bin:/usr/bin:/bin")
        run = subprocess.run(["bash", "-c", text], cwd=tree, env=env)
        return run.returncode


if __name__ == "__main__":
    sys.exit(main())
