#!/usr/bin/python3
"""The note keys on other keyboard layouts, switched with setxkbmap as a user would: keys
typed by their place (XTEST), the tool tips read as a screen reader reads them (AT-SPI).

usage: layouts_e2e_test.py PIROLUNE
"""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import KEYS, TIMEOUT, Desktop, Pirolune, main, scratch, wait_for
from keyboard import ALT_L, CAPS_LOCK, HOME_ROW, KEYPAD, NUMBER_ROW, SHIFT_L, Keyboard

if len(sys.argv) < 2:
    sys.exit(__doc__)
PROGRAM = os.path.abspath(sys.argv[1])
del sys.argv[1:]  # what remains belongs to unittest

WHOLE_RUN_LIMIT = 240

SCALE = "".join(KEYS)
desktop = keyboard = None


def setUpModule():
    global desktop, keyboard
    desktop = Desktop()
    unittest.addModuleCleanup(desktop.stop)
    keyboard = Keyboard(desktop.env, TIMEOUT)
    unittest.addModuleCleanup(keyboard.close)


def hints(app):
    """The description of each piano key, ド to ド↑, as AT-SPI gives it."""
    return [app.find("push button", name).description for name in KEYS]


def hints_of(row, digits):
    return [f"{key} ({letter}, {digit})" for key, letter, digit in zip(KEYS, row, digits)]


class Layouts(unittest.TestCase):
    def start(self):
        directory = tempfile.mkdtemp(prefix="run-", dir=scratch)
        self.addCleanup(shutil.rmtree, directory, ignore_errors=True)
        app = Pirolune(PROGRAM, desktop, directory)
        self.addCleanup(app.kill)
        app.click(app.melody_box)  # a person clicks into the window before typing
        return app

    def type_and_see(self, app, codes, shown, shift=False):
        for code in codes:
            keyboard.press(*([SHIFT_L, code] if shift else [code]))
        wait_for(f"the note display to show {shown!r}", lambda: app.text(app.melody_box) == shown)

    def test_rows_by_place_on_each_layout(self):
        layouts = [  # (layout, variant, how it prints the home row)
            ("fr", "", "QSDFGHJK"),
            ("de", "", "ASDFGHJK"),
            ("us", "dvorak", "AOEUIDHT"),
        ]
        for layout, variant, row in layouts:
            with self.subTest(layout=layout, variant=variant):
                keyboard.set_layout(layout, variant)
                app = self.start()
                self.assertEqual(hints(app), hints_of(row, "12345678"))
                self.type_and_see(app, HOME_ROW, SCALE)
                self.type_and_see(app, NUMBER_ROW, SCALE * 2)
                self.type_and_see(app, KEYPAD, SCALE * 3)
                # Shift changes what the keys print, not what they enter.
                self.type_and_see(app, HOME_ROW[:2] + NUMBER_ROW[:2], SCALE * 3 + "ドレドレ",
                                  shift=True)
                # So does Caps Lock, which on AZERTY turns the number row into digits.
                keyboard.press(CAPS_LOCK)
                self.type_and_see(app, HOME_ROW[2:3] + NUMBER_ROW[2:3], SCALE * 3 + "ドレドレミミ")
                keyboard.press(CAPS_LOCK)
                # The key that prints A on AZERTY, or S on Dvorak, sits outside the row: only
                # the note after them comes.
                self.type_and_see(app, [24, 47, HOME_ROW[3]], SCALE * 3 + "ドレドレミミファ")
                app.kill()

    def test_names_follow_a_switch_while_running(self):
        keyboard.set_layout("us")
        app = self.start()
        us, azerty = hints_of("ASDFGHJK", "12345678"), hints_of("QSDFGHJK", "12345678")
        self.assertEqual(hints(app), us)

        keyboard.set_layout("fr")
        wait_for("the AZERTY names", lambda: hints(app) == azerty)
        self.type_and_see(app, HOME_ROW[:1], "ド")

        # Two layouts, switched with Alt+Shift: the same keymap, another group.
        keyboard.set_layout("us,fr", option="grp:alt_shift_toggle")
        wait_for("the US names again", lambda: hints(app) == us)
        keyboard.press(ALT_L, SHIFT_L)
        wait_for("the AZERTY names after Alt+Shift", lambda: hints(app) == azerty)
        keyboard.press(ALT_L, SHIFT_L)
        wait_for("the US names after Alt+Shift", lambda: hints(app) == us)
        self.type_and_see(app, HOME_ROW[7:], "ドド↑")


if __name__ == "__main__":
    main(WHOLE_RUN_LIMIT)
