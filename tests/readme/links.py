#!/usr/bin/python3
"""Every relative link of the Markdown pages (README.md, HACKING.md, docs/*.md,
python/README.md) leads to a file or folder of the tree, and every #anchor to
a heading of its page, as the hosting site names headings. Chapters move
between files; a link left behind is the fault this finds.

usage: links.py REPOSITORY   (exit status 0 when every link resolves)
"""

import glob
import os
import re
import sys

LINK = re.compile(r"!?\[(?:[^\]\[]|\[[^\]]*\])*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^```.*?^```$", re.M | re.S)


def pages(repository):
    names = ["README.md", "HACKING.md", "python/README.md"] + sorted(
        os.path.relpath(p, repository) for p in glob.glob(os.path.join(repository, "docs", "*.md")))
    return [n for n in names if os.path.exists(os.path.join(repository, n))]


def anchors(text):
    """The anchors of a page's headings: lower case, punctuation dropped, spaces as
    hyphens, and -1, -2 ... after a repeated one."""
    seen, result = {}, set()
    for heading in re.findall(r"^#{1,6} (.+)$", FENCE.sub("", text), re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        result.add(slug if count == 0 else f"{slug}-{count}")
    return result


def broken_links(repository):
    texts = {}

    def text_of(path):
        if path not in texts:
            with open(path, encoding="utf-8") as f:
                texts[path] = f.read()
        return texts[path]

    broken = []
    for name in pages(repository):
        page = os.path.join(repository, name)
        for target in LINK.findall(FENCE.sub("", text_of(page))):
            if re.match(r"^[a-z]+:", target):
                continue  # a URL: not a file of the tree
            path, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not os.path.exists(resolved) or not resolved.startswith(os.path.abspath(repository) + os.sep):
                broken.append(f"{name}: {target}: no such file in the tree")
            elif anchor and (not resolved.endswith(".md") or anchor not in anchors(text_of(resolved))):
                broken.append(f"{name}: {target}: no heading #{anchor}")
    return broken


def main():
    broken = broken_links(os.path.abspath(sys.argv[1]))
    for line in broken:
        print(line, file=sys.stderr)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
