#!/usr/bin/env python3
"""Fails when a file of the tree at ROOT uses a part its layer may not use.

usage: layers.py ROOT [LAYERS]   (LAYERS defaults to layers.txt beside this file)

Each file belongs to a part of LAYERS (a file no part holds is an error, so a
new folder needs its row). What a file uses: the headers it includes (C and
C++), the header paths it names (Python), and, in CMake files, the targets
each target links and the sources it compiles from other folders. A use of a
part outside the row's "may use" is reported as FILE:LINE: the edge.
"""

import fnmatch
import os
import re
import sys

OUTSIDE = {".git", "tests", "docs", "samples", "scripts", ".ci", "cmake", "packaging", "node_modules"}
C_SOURCES = (".h", ".hpp", ".c", ".cc", ".cpp", ".in")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
NAMED_HEADER = re.compile(r"(?<![A-Za-z0-9_./-])((?:[A-Za-z0-9_-]+/)+[A-Za-z0-9_.-]+\.(?:h|hpp|c|cpp))(?![A-Za-z0-9_])")
CMAKE_COMMAND = re.compile(r"\b(add_library|add_executable|target_link_libraries)\s*\(([^)]*)\)", re.S)
CMAKE_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "STATIC", "SHARED", "MODULE", "OBJECT", "ALIAS", "IMPORTED",
                  "GLOBAL", "EXCLUDE_FROM_ALL", "WIN32", "MACOSX_BUNDLE", "LINK_PUBLIC", "LINK_PRIVATE"}


class Part:
    def __init__(self, name, files, targets, uses):
        self.name, self.files, self.targets, self.uses = name, files, targets, set(uses) | {name}


def read_layers(path):
    parts = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            cells = [cell.split() for cell in line.split("|")]
            if len(cells) != 4 or len(cells[0]) != 1 or not cells[1]:
                raise SystemExit(f"{path}:{number}: a row is: part | files | targets | may use")
            parts.append(Part(cells[0][0], cells[1], cells[2], cells[3]))
    names = {part.name for part in parts}
    for part in parts:
        unknown = part.uses - names
        if unknown:
            raise SystemExit(f"{path}: part {part.name} may use unknown parts {sorted(unknown)}")
    return parts


def owner(parts, path, attribute):
    for part in parts:
        if any(fnmatch.fnmatchcase(path, pattern) for pattern in getattr(part, attribute)):
            return part
    return None


def tree_files(root):
    for folder, dirs, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root)
        if rel_folder == ".":
            # Only folders are layered; the top-level files are the build's own.
            dirs[:] = sorted(d for d in dirs if d not in OUTSIDE and not d.startswith((".", "build")))
            continue
        dirs[:] = sorted(d for d in dirs if d not in OUTSIDE)
        for name in sorted(files):
            yield os.path.join(rel_folder, name).replace(os.sep, "/")


def included_path(root, including, written, quoted=True):
    """The path from the root of the header an include names; None for a system header."""
    if quoted:
        # "x.h" is looked for beside the including file first.
        beside = os.path.normpath(os.path.join(os.path.dirname(including), written)).replace(os.sep, "/")
        if os.path.exists(os.path.join(root, beside)):
            return beside
    if "/" not in written:
        return None
    if written.startswith("ostrel/"):
        for base in ("include", "ostrelmisc/include"):
            if os.path.exists(os.path.join(root, base, written)):
                return f"{base}/{written}"
        return f"include/{written}"
    return written


def uses_in_source(root, rel, text):
    """(line, used path) for each header a C/C++ or Python file includes or names."""
    for number, line in enumerate(text.splitlines(), 1):
        if rel.endswith(C_SOURCES):
            match = INCLUDE.match(line)
            if match:
                yield number, included_path(root, rel, match.group(2), match.group(1) == '"')
        elif rel.endswith(".py"):
            for match in NAMED_HEADER.finditer(line):
                yield number, included_path(root, rel, match.group(1))


def folder_of(pattern):
    """The folder a files pattern lies in ("host/" for "host/loader_set.*")."""
    fixed = re.split(r"[*?\[]", pattern)[0]
    return fixed[: fixed.rfind("/") + 1]


def cmake_tokens(arguments):
    without_comments = re.sub(r"#[^\n]*", "", arguments)
    return [token.strip('"') for token in without_comments.split()]


def as_target_name(token):
    # A name made in a loop (ostrel_format_${lower}) stands for all of them.
    return re.sub(r"\$\{[^}]*\}", "x", token)


def check_cmake(parts, rel, text, part, problems):
    for match in CMAKE_COMMAND.finditer(text):
        command, tokens = match.group(1), cmake_tokens(match.group(2))
        if not tokens:
            continue
        number = text.count("\n", 0, match.start()) + 1
        name = as_target_name(tokens[0])
        target_part = owner(parts, name, "targets") if not name.startswith("$") else None
        if command in ("add_library", "add_executable"):
            if "IMPORTED" in tokens or "ALIAS" in tokens:
                continue
            if target_part is None:
                problems.append(f"{rel}:{number}: target {tokens[0]} belongs to no part of the layers")
                continue
            if not any(rel.startswith(folder_of(pattern)) for pattern in target_part.files):
                problems.append(f"{rel}:{number}: target {tokens[0]} of {target_part.name} is made in {part.name}")
            for token in tokens[1:]:
                source = re.sub(r"^\$\{(PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR)\}/", "", token)
                if source == token:
                    continue  # a file of the target's own folder, or a generated one
                used = owner(parts, source, "files")
                if used is not None and used.name not in target_part.uses:
                    problems.append(f"{rel}:{number}: {target_part.name} may not use {used.name} "
                                    f"(target {tokens[0]} compiles {source})")
        else:
            user = target_part or part
            for token in tokens[1:]:
                if token in CMAKE_KEYWORDS or token.startswith(("$<", "-")) or re.fullmatch(r"\$\{[^}]*\}", token):
                    continue  # a keyword, a generator expression, a flag or a list of targets
                used = owner(parts, as_target_name(token), "targets")
                if used is not None and used.name not in user.uses:
                    problems.append(f"{rel}:{number}: {user.name} may not use {used.name} "
                                    f"(target {tokens[0]} links {token})")


def check(root, parts):
    problems = []
    for rel in tree_files(root):
        part = owner(parts, rel, "files")
        if part is None:
            problems.append(f"{rel}: belongs to no part of the layers")
            continue
        try:
            with open(os.path.join(root, rel), encoding="utf-8") as f:
                text = f.read()
        except UnicodeDecodeError:
            continue  # a binary file (a fuzz corpus entry) uses nothing
        if os.path.basename(rel) == "CMakeLists.txt" or rel.endswith(".cmake"):
            check_cmake(parts, rel, text, part, problems)
            continue
        for number, path in uses_in_source(root, rel, text):
            used = owner(parts, path, "files") if path else None
            if used is not None and used.name not in part.uses:
                problems.append(f"{rel}:{number}: {part.name} may not use {used.name} ({path})")
    return problems


def main(argv):
    if len(argv) not in (2, 3):
        raise SystemExit(__doc__.split("\n\n")[1])
    layers = argv[2] if len(argv) == 3 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "layers.txt")
    problems = check(argv[1], read_layers(layers))
    for problem in problems:
        print(problem)
    if problems:
        print(f"layers: {len(problems)} uses outside the layers of {layers}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
