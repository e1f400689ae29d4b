#!/usr/bin/python3
"""The window icon's PNG files are the SVG as tools/window-icons renders it now: the same
sizes, and pixels that a fresh render matches, so that an edit of the SVG cannot leave the
window showing the old icon.

usage: window_icon_test.py SOURCE_DIR
"""
import os
import subprocess
import sys
import tempfile
import unittest

from PIL import Image, ImageChops

if len(sys.argv) < 2:
    sys.exit(__doc__)
SOURCE = os.path.abspath(sys.argv[1])
del sys.argv[1:]

COMMITTED = os.path.join(SOURCE, "packaging", "window-icon")
# Room for a later librsvg's rounding at the edges; a moved or recoloured shape is far off.
TOLERANCE = 8


class WindowIconTest(unittest.TestCase):
    def test_committed_files_are_a_fresh_render(self):
        with tempfile.TemporaryDirectory() as fresh:
            subprocess.run([os.path.join(SOURCE, "tools", "window-icons"), fresh], check=True)
            names = sorted(os.listdir(fresh))
            self.assertEqual(sorted(os.listdir(COMMITTED)), names)
            for name in names:
                with self.subTest(name), Image.open(os.path.join(COMMITTED, name)) as kept, \
                        Image.open(os.path.join(fresh, name)) as made:
                    size = int(name.removesuffix(".png"))
                    self.assertEqual(kept.size, (size, size))
                    self.assertEqual(kept.mode, "RGBA")
                    difference = ImageChops.difference(kept, made.convert("RGBA"))
                    worst = max(high for _, high in difference.getextrema())
                    self.assertLessEqual(worst, TOLERANCE,
                                         f"{name} differs from the SVG; run tools/window-icons")


if __name__ == "__main__":
    unittest.main()
