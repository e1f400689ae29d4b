#!/usr/bin/python3
"""Writing an audio file from the real program in its own X server, as a person would.

usage: audio_e2e_test.py PIROLUNE

The note display's menu and the key open the save dialog; the progress dialog shows how far
the work is and cancels it; the window takes keys while the file is written; closing the
window while it is written ends the program at once. python3-soundfile, not our own code,
reads what was written. No sound server is needed, and none is given.
"""
import os
import shutil
import sys
import tempfile
import time
import unittest

import soundfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import KEYS, Desktop, Pirolune, main, run, scratch, wait_for

if len(sys.argv) < 2:
    sys.exit(__doc__)
PROGRAM = os.path.abspath(sys.argv[1])
del sys.argv[1:]  # what remains belongs to unittest

WHOLE_RUN_LIMIT = 280
COMMAND = "音声ファイル作成…"
TITLE = "音声ファイル作成"
# Whole notes typed on the note keys: over half an hour of sound, many seconds of work.
LONG = 1200
# Down presses from the top of the note display's menu to the command.
MENU_DOWNS = 5

desktop = None


def setUpModule():
    global desktop
    desktop = Desktop()
    unittest.addModuleCleanup(desktop.stop)


def descendants(root, role, depth=6):
    """What findAllDescendants finds, but past the empty children of a file dialog's views."""
    found = []
    for i in range(root.childCount if depth else 0):
        child = root.getChildAtIndex(i)
        if child is None:
            continue
        if child.getRoleName() == role:
            found.append(child)
        if child.getRoleName() not in ("list", "tree", "table"):
            found += descendants(child, role, depth - 1)
    return found


class AudioEndToEnd(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="run-", dir=scratch)
        self.addCleanup(shutil.rmtree, self.directory, ignore_errors=True)
        self.app = Pirolune(PROGRAM, desktop, self.directory)
        self.addCleanup(self.app.kill)
        self.wav = os.path.join(self.directory, "test.wav")

    def dialog(self, name=TITLE):
        return self.app._child(self.app.app, "dialog", name)

    def save_dialog(self):
        """The save dialog: the dialog of that title that has a file name box."""
        dialog = self.dialog()
        return dialog if dialog is not None and self.app._child(dialog, "text") else None

    def progress_dialog(self):
        dialog = self.dialog()
        return dialog if dialog is not None and self.app._child(dialog, "progress bar") else None

    def type_long_melody(self):
        self.app.choose_length("全音符")
        self.app.click(self.app.melody_box)
        run("xdotool", "type", "--delay", "3", "asdfghjk" * (LONG // 8))
        wait_for(f"{LONG} notes in the note display",
                 lambda: len(self.app.text(self.app.melody_box)) >= LONG)

    def ask_with_key(self):
        self.app.click(self.app.melody_box)
        self.app.key("ctrl+shift+e")
        return wait_for("the save dialog", self.save_dialog)

    def temporaries(self):
        return [name for name in os.listdir(self.directory) if name not in ("test.wav",)]

    def test_menu_item_dialog_and_file(self):
        keys = [0, 2, 4, 7]
        self.app.press_keys(keys)
        self.app.choose_length("8分音符")

        # The note display's own menu, opened with the right button and walked with the
        # arrow keys. Qt does not show a popup menu over AT-SPI, so its items are reached by
        # their place: after Select All, 再生, 開く… and コピーを保存… (Copy is disabled with
        # nothing selected).
        extents = self.app.melody_box.get_extents(0)
        run("xdotool", "mousemove", str(extents.x + 20), str(extents.y + 20), "click", "3")
        time.sleep(0.5)
        self.app.key(*["Down"] * MENU_DOWNS, "Return")

        dialog = wait_for("the save dialog", self.save_dialog)
        self.assertEqual(self.app.text(self.app._child(dialog, "text")), "test.wav")
        self.app.key("Return")
        wait_for("test.wav", lambda: os.path.isfile(self.wav) and not self.progress_dialog())
        wait_for("the temporary to go", lambda: self.temporaries() == [])

        samples, rate = soundfile.read(self.wav)
        self.assertEqual((rate, samples.shape[1]), (44100, 2))
        loud = (abs(samples).max(axis=1) > 1e-3).nonzero()[0]
        self.assertLess(loud[0], 0.01 * rate, "the first note starts at once")
        self.assertGreater(loud[-1], len(keys) * 0.25 * rate, "the release after the last note")
        self.assertGreater(loud[-1], len(samples) - 2, "the file ends as the sound dies away")

    def test_progress_cancel_and_keys_while_writing(self):
        self.app.press_keys([0])
        self.ask_with_key()
        self.app.key("Return")
        wait_for("a first test.wav", lambda: os.path.isfile(self.wav) and not self.progress_dialog())
        with open(self.wav, "rb") as file:
            earlier = file.read()

        self.type_long_melody()
        typed = self.app.text(self.app.melody_box)
        self.ask_with_key()
        self.app.key("Return")
        # The file is there: the dialog asks before replacing it.
        yes = wait_for("the question before replacing", lambda: [
            button for button in descendants(self.app.app, "push button")
            if button.name == "はい(Y)"])
        self.app.click(yes[0])

        progress = wait_for("the progress dialog", self.progress_dialog)
        labels = wait_for("time left", lambda: [
            label.name for label in descendants(progress, "label")
            if "残り約" in label.name])
        self.assertIn("test.wav", labels[0])

        # The window is still usable: a key click enters a note meanwhile.
        self.app.click(self.app.find("push button", KEYS[4]))
        wait_for("a note entered while writing",
                 lambda: self.app.text(self.app.melody_box) == typed + KEYS[4])
        self.assertIsNotNone(self.progress_dialog(), "the work ended before it was cancelled")

        cancel = [b for b in descendants(progress, "push button") if b.name == "キャンセル"][0]
        self.app.click(cancel)
        wait_for("the progress dialog to close", lambda: self.progress_dialog() is None,
                 timeout=10)
        wait_for("the temporary to go", lambda: self.temporaries() == [])
        with open(self.wav, "rb") as file:
            self.assertEqual(file.read(), earlier, "the earlier file changed")
        time.sleep(0.3)
        self.assertIsNone(self.app.message_box(), "cancel shows nothing")
        self.assertTrue(self.app.running())

    def test_closing_the_window_while_writing(self):
        self.type_long_melody()
        self.ask_with_key()
        self.app.key("Return")
        wait_for("the progress dialog", self.progress_dialog)
        begun = time.monotonic()
        self.assertEqual(self.app.close(), 0, "exit status after closing the window")
        self.assertLess(time.monotonic() - begun, 10, "the program did not end promptly")
        self.assertEqual(os.listdir(self.directory), [], "a temporary was left")


if __name__ == "__main__":
    main(WHOLE_RUN_LIMIT)
