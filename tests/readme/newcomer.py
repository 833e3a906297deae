#!/usr/bin/python3
"""What a newcomer does with README.md and the chapters it links, run as
written, in the order written: README.md first, then each docs/*.md file it
links, in the order of their first links (a chapter linked only from another
chapter comes after it), in a fresh copy of the tree. It runs the commands of
"Getting started", saves the C examples of the loader interface and of the
host library under the names the text gives and builds and runs them with
their sh blocks, and runs every "$ command" line, whose shown output must be
what it prints (or, for a command that prints nothing and writes -o FILE,
what FILE holds). Every docs/*.md file must be reached by a link.

The install, Debian package and Python chapters need root or a network; the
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

# The sh blocks that run: (document, "## " section) or (document, None) for all of it.
SH_BLOCKS = {("README.md", "Getting started"), ("docs/loader-api.md", None), ("docs/host-library.md", None)}
C_NAMES = {"docs/loader-api.md": "wfm_summary.c", "docs/host-library.md": "wfm_open_any.c"}
LINK = re.compile(r"\]\(([^)#\s]+\.md)(?:#[^)]*)?\)")


def documents(repository):
    """(path, text) of README.md and of each docs/*.md it links, directly or
    through another chapter, in the order of their first links."""
    order, texts = ["README.md"], {}
    for name in order:
        with open(os.path.join(repository, name)) as f:
            texts[name] = f.read()
        for target in LINK.findall(texts[name]):
            path = os.path.normpath(os.path.join(os.path.dirname(name), target))
            if path.startswith("docs" + os.sep) and path not in order:
                order.append(path)
    chapters = sorted(os.path.join("docs", n)
                      for n in os.listdir(os.path.join(repository, "docs")) if n.endswith(".md"))
    unlinked = [c for c in chapters if c not in order]
    if unlinked:
        raise SystemExit(f"newcomer: no link leads to {', '.join(unlinked)}")
    return [(name, texts[name]) for name in order]


def sections(text):
    """(title, body) of each "## " section, in order; the text before the first is titled None."""
    parts = re.split(r"^## ", text, flags=re.M)
    yield None, parts[0]
    for part in parts[1:]:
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


def script(docs):
    """The bash script of the steps of every document, and the expected outputs it compares with."""
    lines = ["set -euo pipefail",
             # shown EXPECTED COMMAND: runs it and compares what it shows; a command shown
             # with output may end with any status (check's 4), one shown without must succeed.
             'shown() { local expected=$1 command=$2 out status=0 target',
             '  out=$(mktemp); eval "$command" >"$out" || status=$?',
             '  if [ ! -s "$expected" ] && [ "$status" -ne 0 ]; then',
             '    echo "README step \\"$command\\" shows no output but ends with status $status" >&2; exit 1',
             '  fi',
             '  target=$out',
             '  if [ -s "$expected" ] && [ ! -s "$out" ] && [[ $command =~ -o\\ ([^ ]+) ]]; then target=${BASH_REMATCH[1]}; fi',
             '  if ! cmp -s "$expected" "$target"; then',
             '    echo "README step \\"$command\\" (status $status) shows other output:" >&2',
             '    diff "$expected" "$target" >&2 || true; exit 1',
             '  fi',
             '  echo "ok: $command"; }']
    expected = []
    for name, document in docs:
        for title, body in sections(document):
            for language, text in fenced(body):
                if language == "c" and name in C_NAMES:
                    lines.append(f"cat > {C_NAMES[name]} <<'README_C_EOF'\n{text}README_C_EOF")
                elif language == "sh" and ((name, title) in SH_BLOCKS or (name, None) in SH_BLOCKS):
                    lines.append(text)
                    lines.append("echo " + shlex.quote(f"ok: an sh block of {name} ({title or 'its start'})"))
                elif language == "":
                    for command, output in shown_commands(text):
                        expected.append(output)
                        lines.append(f"shown \"$EXPECTED/{len(expected) - 1}\" {shlex.quote(command)}")
    return "\n".join(lines) + "\n", expected


def main():
    repository = os.path.abspath(sys.argv[1])
    text, expected = script(documents(repository))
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
