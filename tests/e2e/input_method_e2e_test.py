#!/usr/bin/python3
"""Note keys typed under a Japanese input method, as our users type: IBus or Fcitx5 with
Mozc in hiragana, proven on before the program starts.

usage: input_method_e2e_test.py PIROLUNE IM_PROBE ibus|fcitx5

Mozc refuses to run as root, so when started as root the script runs itself as nobody, and
everything it starts (X server, buses, input method, program) is nobody's.
"""
import os
import sys

sys.dont_write_bytecode = True  # the imports below still run as root, in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import input_methods  # noqa: E402

if len(sys.argv) < 4 or sys.argv[3] not in ("ibus", "fcitx5"):
    sys.exit(__doc__)
input_methods.run_as_unprivileged_if_root()

import shutil  # noqa: E402
import tempfile  # noqa: E402
import unittest  # noqa: E402

from desktop import (KEYS, TIMEOUT, Desktop, Pirolune, back_to_back, main,  # noqa: E402
                     melody_of, scratch, wait_for)
from keyboard import HOME_ROW, NUMBER_ROW, Keyboard  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
PROBE = os.path.abspath(sys.argv[2])
METHOD = input_methods.IBusMozc if sys.argv[3] == "ibus" else input_methods.Fcitx5Mozc
del sys.argv[1:]  # what remains belongs to unittest

WHOLE_RUN_LIMIT = 240

desktop = None
method = None


def setUpModule():
    global desktop, method
    desktop = Desktop()
    unittest.addModuleCleanup(desktop.stop)
    home = tempfile.mkdtemp(prefix="input-method-", dir=scratch)
    # On the desktop's own bus, where the program also finds the accessibility bus we read.
    method = METHOD(home, desktop.env, session_bus=desktop.env["DBUS_SESSION_BUS_ADDRESS"])
    unittest.addModuleCleanup(method.stop)
    # Without this, a pass would prove nothing: an input method that is off lets every key
    # through, as if there were none.
    method.prove_on(PROBE)


class UnderAnInputMethod(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="run-", dir=scratch)
        self.addCleanup(shutil.rmtree, self.directory, ignore_errors=True)
        self.app = Pirolune(PROGRAM, desktop, self.directory, env=method.env)
        self.addCleanup(self.app.kill)

    def test_note_keys_in_both_boxes_and_the_instrument_list(self):
        app = self.app
        path = app.text(app.path_box)

        # Typed into the note display: notes, and no composition.
        app.click(app.melody_box)
        app.key("a", "s", "d")
        wait_for("ドレミ typed into the note display", lambda: app.text(app.melody_box) == "ドレミ")

        # Typed into the path box: notes, and its text stays as it was.
        app.click(app.path_box)
        app.key("f", "g", "k")
        wait_for("ファソド↑ typed into the path box",
                 lambda: app.text(app.melody_box) == "ドレミファソド↑")

        # Leaving a box is where an input method commits what it composed in it.
        app.click(app.melody_box)
        app.key("ctrl+z", "j")
        wait_for("シ after an undo", lambda: app.text(app.melody_box) == "ドレミファソシ")
        app.click(app.path_box)
        app.click(app.melody_box)
        self.assertEqual(app.text(app.path_box), path, "the path box took text")
        self.assertEqual(app.text(app.melody_box), "ドレミファソシ", "the note display took text")

        # The instrument list still searches by letter and enters no note. It is reached with
        # the mouse, as Mozc may take Tab.
        app.choose_instrument(0)
        app.key("v", "i", "o")
        wait_for("Violin found by its letters", lambda: app.instrument() == "Violin")
        self.assertEqual(app.text(app.melody_box), "ドレミファソシ")

        programs, notes, _ = melody_of(app.write())
        self.assertEqual(notes, back_to_back([0, 1, 2, 3, 4, 6], 16),
                         "the file holds the melody shown")
        self.assertEqual(programs, [(0, 40)], "Violin")
        self.assertEqual(app.close(), 0, "exit status")

    def test_keys_by_place_on_japanese_and_french_keyboards(self):
        keyboard = Keyboard(desktop.env, TIMEOUT)
        self.addCleanup(keyboard.close)
        self.addCleanup(keyboard.set_layout, "us")  # what the other tests type on
        app = self.app
        app.click(app.melody_box)
        shown = ""
        for model, layout, first in (("jp106", "jp", "ド (A, 1)"), ("pc105", "fr", "ド (Q, 1)")):
            keyboard.set_layout(layout, model=model)
            wait_for(f"the names on {layout}",
                     lambda: app.find("push button", KEYS[0]).description == first)
            for code in HOME_ROW + NUMBER_ROW:
                keyboard.press(code)
            shown += "".join(KEYS) * 2
            wait_for(f"the scale twice on {layout}", lambda: app.text(app.melody_box) == shown)

    def test_open_and_save_copy_keys(self):
        """Ctrl+O and Ctrl+Shift+S reach the window, from either read-only box, and do not
        go to the input method."""
        app = self.app
        for box in (app.melody_box, app.path_box):
            for keys, title in ((["ctrl+o"], "開く"), (["ctrl+shift+s"], "コピーを保存")):
                with self.subTest(keys=keys, box=box.name):
                    app.click(box)
                    app.key(*keys)
                    wait_for(f"the dialog {title}", lambda: app.top_level("dialog", title))
                    app.key("Escape")
                    wait_for(f"the dialog {title} to close",
                             lambda: app.top_level("dialog", title) is None)
        self.assertEqual(app.text(app.melody_box), "", "a key entered a note")

    def test_audio_file_key_in_both_boxes(self):
        """Ctrl+Shift+E opens the audio file's save dialog; the input method does not take it."""
        app = self.app
        app.press_keys([0])
        for box in (app.melody_box, app.path_box):
            app.click(box)
            app.key("ctrl+shift+e")
            dialog = wait_for("the audio file's save dialog",
                              lambda: app._child(app.app, "dialog", "音声ファイル作成"))
            app.key("Escape")
            wait_for("the save dialog to close",
                     lambda: app._child(app.app, "dialog", "音声ファイル作成") is None)
            self.assertIsNotNone(dialog)
        self.assertEqual(app.text(app.melody_box), "ド", "the key entered a note")
        self.assertEqual(os.listdir(self.directory), [], "cancelling the dialog wrote a file")

    def test_keys_in_the_score_window(self):
        """The note keys, undo, Ctrl+P and Ctrl+O typed into the score window."""
        app = self.app
        app.click(app.melody_box)
        app.key("ctrl+shift+m")
        frame = wait_for("the score window", lambda: app.top_level("frame", "楽譜"))
        score = wait_for("the score", lambda: app.find("filler", "楽譜", root=frame))
        app.click(score)
        app.key("a", "g", "k", "ctrl+z", "j")
        wait_for("ドソシ typed into the score", lambda: app.text(app.melody_box) == "ドソシ")
        wait_for("the score to follow", lambda: score.description == "4分音符、音符3個、1小節")
        for keys, title in ((["ctrl+p"], "印刷"), (["ctrl+o"], "開く")):
            with self.subTest(keys=keys):
                app.click(score)
                app.key(*keys)
                wait_for(f"the dialog {title}", lambda: app.top_level("dialog", title))
                app.key("Escape")
                wait_for(f"the dialog {title} to close",
                         lambda: app.top_level("dialog", title) is None)
        self.assertEqual(app.text(app.melody_box), "ドソシ", "a command key entered a note")


if __name__ == "__main__":
    main(WHOLE_RUN_LIMIT)
