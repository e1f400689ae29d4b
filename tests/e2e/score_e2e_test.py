#!/usr/bin/python3
"""The score window of the real program in its own X server, driven as a person would: opened
with Ctrl+Shift+M, following the melody, the playback mark, keys typed into it, its print
dialog and its sheet files. What the window shows is read back from a screenshot by the
reader of score pictures, and the sheet files from their pages.

usage: score_e2e_test.py PIROLUNE

The playback runs into a PulseAudio server of the test's own with a null sink.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from desktop import (KEY_NOTES, TIMEOUT, Desktop, Pirolune, main, run, scratch,  # noqa: E402
                     wait_for)
from score_reader import mismatch, read_score  # noqa: E402
from sound_servers import PulseAudioServer  # noqa: E402

if len(sys.argv) < 2:
    sys.exit(__doc__)
PROGRAM = os.path.abspath(sys.argv[1])
del sys.argv[1:]  # what remains belongs to unittest

WHOLE_RUN_LIMIT = 240

# The colour the score marks the sounding note with, and how near a pixel must come to it.
MARK = (255, 214, 102)
MARK_TOLERANCE = 24

desktop = None
server = None


def setUpModule():
    global desktop, server
    desktop = Desktop("1400x800")  # room for both windows side by side
    unittest.addModuleCleanup(desktop.stop)
    server = PulseAudioServer(scratch)
    unittest.addModuleCleanup(server.stop)
    server.start()
    server.wait_ready()


def melody(keys, ticks=16):
    return [(KEY_NOTES[k], ticks) for k in keys]


class ScoreWindow(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="run-", dir=scratch)
        self.addCleanup(shutil.rmtree, self.directory, ignore_errors=True)
        self.pictures = tempfile.mkdtemp(prefix="pictures-", dir=scratch)
        self.addCleanup(shutil.rmtree, self.pictures, ignore_errors=True)
        self.app = Pirolune(PROGRAM, desktop, self.directory, env=server.client_env(desktop.env))
        self.addCleanup(self.app.kill)
        self.shots = 0

    def open_score(self):
        """Ctrl+Shift+M from the path box, then the window set beside the main one: nothing
        manages windows here, and both would stand at the top left."""
        app = self.app
        app.click(app.path_box)
        app.key("ctrl+shift+m")
        self.frame = wait_for("the score window", lambda: app.top_level("frame", "楽譜"))
        # xdotool's search by name does not match Japanese names: the window is found by
        # its size, which the accessible frame tells.
        window = wait_for("the score window on screen", lambda: self.x_window_of(self.frame))
        run("xdotool", "windowmove", str(window), "460", "0", "windowsize", str(window),
            "940", "790")
        self.view = wait_for("the score", lambda: app.find("filler", "楽譜", root=self.frame))
        wait_for("the score beside the main window", lambda: app.centre(self.view)[0] > 460)
        return self.view

    def x_window_of(self, frame):
        extents = frame.get_extents(0)
        for window in self.app.visible_windows():
            geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                                      capture_output=True, text=True, timeout=TIMEOUT).stdout
            if f"WIDTH={extents.width}\nHEIGHT={extents.height}" in geometry:
                return window
        return None

    def picture(self):
        """A screenshot of the score as it stands on the screen, as a PNG's path."""
        self.shots += 1
        path = os.path.join(self.pictures, f"score-{self.shots}.png")
        extents = self.view.get_extents(0)
        run("import", "-window", "root", "-crop",
            f"{extents.width}x{extents.height}+{extents.x}+{extents.y}", path)
        return path

    def assertShows(self, expected, description):
        """The score reads back as expected, and says so to a screen reader; waits for it."""
        wait_for(f"the description {description!r}",
                 lambda: self.view.description == description)
        last = [None]

        def reads_back():
            last[0] = mismatch(expected, read_score([self.picture()]))
            return last[0] is None
        try:
            wait_for("the score to show the melody", reads_back, timeout=10)
        except AssertionError:
            self.fail(f"the score window shows another melody: {last[0]}")

    def mark(self):
        """The columns of the score's pixels that have the playback mark's colour."""
        with Image.open(self.picture()) as image:
            pixels = numpy.asarray(image.convert("RGB"), dtype=numpy.int16)
        near = (numpy.abs(pixels - numpy.array(MARK)) <= MARK_TOLERANCE).all(axis=2)
        return near.nonzero()[1]

    def marked_column(self):
        """Where the mark stands across the score, or None when there is none."""
        columns = self.mark()
        return round(columns.mean()) if len(columns) > 20 else None

    def test_follows_keys_undo_clear_length_and_instrument(self):
        app = self.app
        app.press_keys([0, 2])
        self.open_score()
        self.assertShows(melody([0, 2]), "4分音符、音符2個、1小節")

        app.press_keys([4, 7, 5])
        self.assertShows(melody([0, 2, 4, 7, 5]), "4分音符、音符5個、2小節")

        # Undo and redo typed into the score window itself.
        app.click(self.view)
        app.key("ctrl+z")
        self.assertShows(melody([0, 2, 4, 7]), "4分音符、音符4個、1小節")
        app.key("ctrl+shift+z")
        self.assertShows(melody([0, 2, 4, 7, 5]), "4分音符、音符5個、2小節")

        app.choose_length("8分音符")
        self.assertShows(melody([0, 2, 4, 7, 5], 8), "8分音符、音符5個、1小節")

        # The instrument's name before the first system changes; the notes stay.
        before = self.picture()
        app.choose_instrument(40)
        wait_for("Violin to be chosen", lambda: app.instrument() == "Violin")
        wait_for("the name to change", lambda: subprocess.run(
            ["compare", "-metric", "AE", before, self.picture(), "null:"],
            capture_output=True, timeout=TIMEOUT).returncode == 1)
        self.assertShows(melody([0, 2, 4, 7, 5], 8), "8分音符、音符5個、1小節")

        app.clear()
        self.assertShows([], "8分音符、音符0個、0小節")
        app.press_keys([3])
        self.assertShows(melody([3], 8), "8分音符、音符1個、1小節")

    def test_keys_typed_into_the_score_and_the_playback_mark(self):
        app = self.app
        self.open_score()
        app.click(self.view)
        app.key("a", "d", "g", "k", "j", "h", "f", "s")
        typed = [0, 2, 4, 7, 6, 5, 3, 1]
        wait_for("the keys in the note display",
                 lambda: app.text(app.melody_box) == "ドミソド↑シラファレ")
        self.assertShows(melody(typed), "4分音符、音符8個、2小節")
        self.assertEqual(len(self.mark()), 0, "a mark with nothing playing")

        # Space in the score window plays; the mark moves along the notes as they sound.
        # Half notes, a second each, leave a busy machine the time to see three of them.
        app.choose_length("2分音符")
        app.click(self.view)
        app.key("space")
        seen = set()
        wait_for("the mark on three notes", lambda: seen.add(self.marked_column())
                 or len(seen - {None}) >= 3)
        app.key("Escape")
        wait_for("the mark to go once stopped", lambda: len(self.mark()) == 0)
        self.assertShows(melody(typed, 32), "2分音符、音符8個、4小節")

    def test_print_dialog_from_both_windows(self):
        app = self.app
        app.press_keys([0])
        self.open_score()
        for where in (self.view, app.melody_box):
            with self.subTest(where=where.name):
                app.click(where)
                app.key("ctrl+p")
                dialog = wait_for("the print dialog", lambda: app.top_level("dialog", "印刷"))
                buttons = [button.name for button in app.find_all("push button", root=dialog)]
                self.assertIn("キャンセル", buttons, "Qt's own texts in Japanese")
                app.key("Escape")
                wait_for("the print dialog to close",
                         lambda: app.top_level("dialog", "印刷") is None)
        self.assertEqual(os.listdir(self.directory), [])

    def test_sheet_files_from_the_dialog(self):
        app = self.app
        keys = [0, 4, 7, 5, 3]
        app.press_keys(keys)
        self.open_score()
        self.assertShows(melody(keys), "4分音符、音符5個、2小節")

        def create(name=None):
            app.click(app.find("menu item", "楽譜ファイル作成…", root=self.frame))
            dialog = wait_for("the sheet dialog", lambda: app.top_level("dialog", "楽譜ファイル作成"))
            if name:
                app.key("ctrl+a")
                app.type_text(name)
            app.key("Return")
            wait_for("the dialog to close",
                     lambda: app.top_level("dialog", "楽譜ファイル作成") is None)
            return dialog

        create()  # test.pdf, as proposed
        pdf = os.path.join(self.directory, "test.pdf")
        wait_for("test.pdf", lambda: os.path.isfile(pdf))
        run("pdftoppm", "-r", "150", "-png", pdf, os.path.join(self.pictures, "page"))
        pages = sorted(os.path.join(self.pictures, name) for name in os.listdir(self.pictures)
                       if name.startswith("page"))
        self.assertIsNone(mismatch(melody(keys), read_score(pages)))

        create("sheet.png")
        png = os.path.join(self.directory, "sheet.png")
        wait_for("sheet.png", lambda: os.path.isfile(png))
        self.assertIsNone(mismatch(melody(keys), read_score([png])))
        self.assertEqual(sorted(os.listdir(self.directory)), ["sheet.png", "test.pdf"])

        # The program ends with the main window, the score window open or not.
        self.assertEqual(app.close(), 0, "exit status after closing the main window")


if __name__ == "__main__":
    main(WHOLE_RUN_LIMIT)
