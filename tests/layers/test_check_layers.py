"""The layer check against small source trees with planted faults."""

import tempfile
import unittest
from pathlib import Path

from check_layers import check

LAYERS = ["core", "app", "ui", "main"]
LINKS = {"core": {"core"}, "app": {"app", "core"}, "ui": {"ui", "app", "core"},
         "main": {"main", "ui", "app", "core"}}


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.plant_tree()

    def plant_tree(self):
        """A fresh tree that keeps its layers, in a folder removed after the test."""
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.src = Path(folder.name) / "src"
        for layer in LAYERS:
            (self.src / layer).mkdir(parents=True)
        self.write("core/text.h", "#pragma once\n")
        self.write("app/client.h", '#include "core/text.h"\n')
        self.write("ui/window.cpp", '#include "app/client.h"\n#include "ui/window.h"\n')
        self.write("main/main.cpp", '#include "ui/window.h"\n#include "version.h"\n')

    def write(self, name, text):
        (self.src / name).write_text(text)

    def test_a_tree_that_keeps_its_layers_passes(self):
        self.assertEqual(check(self.src, LAYERS, LINKS), [])

    def test_each_planted_fault_is_reported_with_its_line(self):
        cases = [
            ("an include upwards", "app/client.cpp", '#include "core/text.h"\n#include "ui/window.h"\n',
             LINKS, "src/app/client.cpp:2: app includes ui, a layer above it"),
            ("an include of the top", "core/text.cpp", '  #  include "main/main.h"\n',
             LINKS, "src/core/text.cpp:1: core includes main, a layer above it"),
            ("a link not declared", "ui/bar.cpp", '#include "core/text.h"\n',
             dict(LINKS, ui={"ui", "app"}), "src/ui/bar.cpp:1: ui includes core but does not link it"),
            ("a folder that is no layer", "extra/thing.cpp", '#include "core/text.h"\n',
             LINKS, "src/extra/ is no layer"),
        ]
        for name, file, text, links, expected in cases:
            with self.subTest(name):
                self.plant_tree()
                (self.src / file).parent.mkdir(exist_ok=True)
                self.write(file, text)
                failures = check(self.src, LAYERS, links)
                self.assertEqual(len(failures), 1, failures)
                self.assertTrue(failures[0].startswith(expected), failures[0])

    def test_includes_of_other_kinds_are_no_arrows(self):
        # System headers, headers of src/ itself and a folder's own headers.
        self.write("core/more.cpp", '#include <ui/window.h>\n#include "source_tree.h"\n'
                                   '#include "core/text.h"\n// #include "ui/window.h"\n')
        self.assertEqual(check(self.src, LAYERS, LINKS), [])


if __name__ == "__main__":
    unittest.main()
