#!/usr/bin/python3
"""Drives the real program in its own X server the way a person would, then reads what it wrote.

usage: e2e_test.py PIROLUNE

Each scenario starts the program in a fresh directory; mido, not our own reader, checks test.mid.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import mido

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import (KEYS, LENGTHS, WRITE, Desktop, Pirolune, back_to_back, main, melody_of,
                     run, scratch, wait_for)

if len(sys.argv) < 2:
    sys.exit(__doc__)
PROGRAM = os.path.abspath(sys.argv[1])
del sys.argv[1:]  # what remains belongs to unittest

# A hung test must still end well inside CTest's limit, and end everything it started.
WHOLE_RUN_LIMIT = 240

desktop = None


def setUpModule():
    global desktop
    desktop = Desktop()
    unittest.addModuleCleanup(desktop.stop)


class EndToEnd(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="run-", dir=scratch)
        self.addCleanup(shutil.rmtree, self.directory, ignore_errors=True)
        self.app = Pirolune(PROGRAM, desktop, self.directory)
        self.addCleanup(self.app.kill)

    def assertMelody(self, midi, program, keys, ticks):
        self.assertEqual((midi.type, midi.ticks_per_beat, len(midi.tracks)), (1, 16, 1),
                         "format 1, 16 ticks per quarter, one track")
        programs, notes, end = melody_of(midi)
        self.assertEqual(programs, [(0, program)], "one program change at the start")
        self.assertEqual(notes, back_to_back(keys, ticks), "notes, back to back")
        self.assertEqual(end, (len(keys) + 1) * ticks if keys else 0, "end of track")

    def test_keys_written_as_quarter_notes_with_the_first_instrument(self):
        self.assertEqual(self.app.text(self.app.path_box),
                         os.path.join(os.path.realpath(self.directory), "test.mid"))
        keys = [0, 2, 4, 7]
        self.app.press_keys(keys)
        self.assertMelody(self.app.write(), 0, keys, 16)

        # Closing the window ends the program, which leaves only its file behind.
        self.assertEqual(self.app.close(), 0, "exit status after closing the window")
        self.assertEqual(os.listdir(self.directory), ["test.mid"])

    def test_window_icon_in_every_size(self):
        # The icon is given once the window is on the screen: it must still come, whole.
        window = self.app._window()
        self.assertIsNotNone(window)

        def sizes():
            shown = subprocess.run(["xprop", "-id", str(window), "_NET_WM_ICON"],
                                   capture_output=True, text=True, timeout=10,
                                   stdin=subprocess.DEVNULL).stdout
            return re.findall(r"Icon \((\d+) x (\d+)\)", shown)

        self.assertEqual(wait_for("the window icon", sizes),
                         [(n, n) for n in ("16", "32", "64", "128")])

    def test_length_and_instrument_then_clear(self):
        keys = [1, 3, 5, 6, 0]
        self.app.press_keys(keys)
        for length, ticks in LENGTHS.items():
            with self.subTest(length=length):
                self.app.choose_length(length)
                self.assertMelody(self.app.write(), 0, keys, ticks)

        self.app.choose_instrument(5)  # five down from the first: program 5
        wait_for("ElectricPiano2 to be chosen", lambda: self.app.instrument() == "ElectricPiano2")
        self.app.choose_length("8分音符")
        self.assertMelody(self.app.write(), 5, keys, 8)

        # Clear forgets the melody and the instrument, but the length stays as chosen.
        self.app.clear()
        wait_for("the first instrument to come back",
                 lambda: self.app.instrument() == "AcousticGrandPiano")
        self.assertEqual(os.path.getsize(self.app.write().filename), 29, "size of an empty melody")
        self.assertMelody(mido.MidiFile(self.app.output), 0, [], 8)
        self.app.press_keys([7])
        self.assertMelody(self.app.write(), 0, [7], 8)

    def test_keyboard_entry_and_undo(self):
        """Notes typed as real key presses, taken back with Ctrl+Z and brought back."""
        app = self.app
        app.click(app.melody_box)  # a person clicks into the window before typing
        steps = [  # (keys typed, what the note display shows afterwards)
            (["a", "s", "d"], "ドレミ"),
            (["shift+f"], "ドレミファ"),        # Shift makes no difference
            (["KP_5", "7"], "ドレミファソシ"),   # the keypad and the number row
            (["ctrl+z"], "ドレミファソ"),
            (["ctrl+z", "ctrl+z"], "ドレミ"),
            (["ctrl+shift+z"], "ドレミファ"),
            (["ctrl+y"], "ドレミファソ"),
            (["ctrl+z", "k"], "ドレミファド↑"),  # a note after an undo ends the redo
            (["ctrl+shift+z", "ctrl+a", "l"], "ドレミファド↑"),
        ]
        for keys, shown in steps:
            app.key(*keys)
            wait_for(f"the note display to show {shown!r} after {keys}",
                     lambda: app.text(app.melody_box) == shown)

        # Held down, a key enters one note, however long the keyboard repeats it.
        run("xdotool", "keydown", "g")
        time.sleep(0.8)
        run("xdotool", "keyup", "g")
        wait_for("the held key's one note", lambda: app.text(app.melody_box) == "ドレミファド↑ソ")

        # Typed with the path box focused, a key is a note and the box stays as it was.
        path = app.text(app.path_box)
        app.click(app.path_box)
        app.key("h")
        wait_for("ラ typed in the path box", lambda: app.text(app.melody_box) == "ドレミファド↑ソラ")
        self.assertEqual(app.text(app.path_box), path)
        self.assertMelody(app.write(), 0, [0, 1, 2, 3, 7, 4, 5], 16)

    def test_file_that_cannot_be_created(self):
        keys = [4, 4, 2]
        self.app.press_keys(keys)
        os.mkdir(self.app.output)  # a directory where the file should go
        self.app.menu(WRITE)
        box = wait_for("the error message box", self.app.message_box)
        self.assertEqual(box.name, "エラー", "title of the message box")
        labels = self.app.find_all("label", root=box)
        self.assertEqual([label.name for label in labels], ["ファイルが作成出来ません。"])
        self.assertEqual(self.app.colour(self.app.find("image", root=box)), "red",
                         "a stop icon is red; a warning would be yellow, a notice blue")
        buttons = self.app.find_all("push button", root=box)
        self.assertEqual([button.name for button in buttons], ["OK"])

        # While the box is open the window behind it takes no input: this key must be lost.
        self.app.click(self.app.find("push button", KEYS[7]))
        self.app.click(buttons[0])
        wait_for("the message box to close", lambda: self.app.message_box() is None)
        self.assertTrue(self.app.running(), "the program ended after the error")
        self.assertTrue(os.path.isdir(self.app.output), "the directory was replaced")
        self.assertEqual(self.app.text(self.app.melody_box), "ソソミ")

        # The melody survived: once the way is free, the same notes are written.
        os.rmdir(self.app.output)
        self.app.press_keys([0])
        self.assertMelody(self.app.write(), 0, keys + [0], 16)


if __name__ == "__main__":
    main(WHOLE_RUN_LIMIT)
