#!/usr/bin/python3
"""links.py finds the links a move of a chapter leaves behind, and only those."""

import os
import tempfile
import unittest

from links import broken_links


class BrokenLinks(unittest.TestCase):
    def tree(self, files):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        for name, text in files.items():
            path = os.path.join(folder.name, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        return folder.name

    def test_each_kind_of_link(self):
        chapter = "# Tool `export`\n\n## Speed: 2×\n\n## Speed: 2×\n\n[back](../README.md#getting-started)\n"
        cases = [  # (README.md's text, the broken links reported)
            ("[x](docs/a.md) [y](docs/a.md#tool-export) [z](docs/a.md#speed-2-1) [w](docs)", []),
            ("[x](#getting-started) ![p](docs/a.md) [u](https://example.invalid/x#y)", []),
            ("```\n[in a fence](gone.md)\n```\n", []),
            ("[x](docs/b.md)", ["README.md: docs/b.md: no such file in the tree"]),
            ("[x](docs/a.md#speed)", ["README.md: docs/a.md#speed: no heading #speed"]),
            ("[x](#nowhere)", ["README.md: #nowhere: no heading #nowhere"]),
            ("[x](../outside.md)", ["README.md: ../outside.md: no such file in the tree"]),
        ]
        for readme, expected in cases:
            with self.subTest(readme):
                root = self.tree({"README.md": "## Getting started\n" + readme, "docs/a.md": chapter})
                self.assertEqual(broken_links(root), expected)

    def test_a_chapter_that_links_back_to_a_moved_heading(self):
        root = self.tree({"README.md": "# Top\n", "docs/a.md": "[back](../README.md#getting-started)\n"})
        self.assertEqual(broken_links(root), ["docs/a.md: ../README.md#getting-started: no heading #getting-started"])


if __name__ == "__main__":
    unittest.main()
