#!/usr/bin/env python3
"""The layout check itself: small trees that break one rule each."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_layout  # noqa: E402


def tree(files: dict) -> pathlib.Path:
    root = pathlib.Path(tempfile.mkdtemp())
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return root


class LayoutCheck(unittest.TestCase):
    def test_cases(self):
        cases = [
            # (files, expected complaint or None)
            ({"transfer/receive/a.cpp": '#include "transfer/channel/b.h"\n'}, None),
            ({"transfer/channel/a.cpp": '#include "transfer/receive/b.h"\n'}, "includes transfer/receive/"),
            ({"transfer/send/a.cpp": '#include "transfer/receive/b.h"\n'}, "includes transfer/receive/"),
            ({"transfer/crypto/a.cpp": '#include "transfer/disk/b.h"\n'}, "includes transfer/disk/"),
            ({"transfer/a.cpp": '#include "core/b.h"\n'}, "is in no room"),
            ({"transfer/send/a.cpp": '#include "transfer/b.h"\n'}, "which is in no room"),
            ({"store/a.cpp": '#include "transfer/send/b.h"\n'}, "includes transfer/"),
            ({"shell/cli/a.cpp": '#include <gtk/gtk.h>\n'}, "desktop toolkit"),
            ({"shell/window/a.cpp": '#include <gtk/gtk.h>\n'}, None),
            ({"shell/window/a.cpp": '#include "shell/cli/b.h"\n'}, "includes shell/cli/"),
            ({"shell/entry/a.cpp": '#include "shell/cli/b.h"\n'}, None),
        ]
        for files, expected in cases:
            with self.subTest(files=files):
                found = list(check_layout.violations(tree(files)))
                if expected is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertIn(expected, found[0])


if __name__ == "__main__":
    unittest.main()
