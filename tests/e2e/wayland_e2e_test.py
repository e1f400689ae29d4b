#!/usr/bin/python3
"""The note keys with the program as a native Wayland client, on Weston.

usage: wayland_e2e_test.py PIROLUNE

Weston runs as a window in our Xvfb (its x11 backend): it takes the X server's layout, and
the key codes XTEST sends to its window reach the program as real Wayland key events.
Weston's headless backend does without X, but it has no seat at all, no keyboard: there the
program must still start, and is used over the accessibility bus, as a screen reader would.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import (KEYS, TIMEOUT, WRITE, Desktop, Pirolune, back_to_back, main, melody_of,
                     scratch, start, wait_for)
from keyboard import ALT_L, HOME_ROW, KEYPAD, NUMBER_ROW, SHIFT_L, Keyboard

if len(sys.argv) < 2:
    sys.exit(__doc__)
PROGRAM = os.path.abspath(sys.argv[1])
del sys.argv[1:]  # what remains belongs to unittest

WHOLE_RUN_LIMIT = 240
SOCKET = "wayland-pirolune"
SEATLESS_SOCKET = "wayland-pirolune-headless"
SIZE = (800, 600)

desktop = keyboard = None


def setUpModule():
    global desktop, keyboard
    desktop = Desktop()
    unittest.addModuleCleanup(desktop.stop)
    keyboard = Keyboard(desktop.env, TIMEOUT)
    unittest.addModuleCleanup(keyboard.close)
    keyboard.set_layout("fr")  # before Weston starts, which reads it then
    # The kiosk shell shows the one window full size and gives it the keyboard.
    start(["weston", "--backend=x11-backend.so", "--use-pixman", "--shell=kiosk-shell.so",
           f"--socket={SOCKET}", f"--width={SIZE[0]}", f"--height={SIZE[1]}", "--idle-time=0"],
          env=desktop.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for("Weston's socket",
             lambda: os.path.exists(os.path.join(desktop.env["XDG_RUNTIME_DIR"], SOCKET)))


class WaylandClient(Pirolune):
    """The program on Weston, which X knows only as Weston's window."""

    def _window(self):
        return True


class OnWayland(unittest.TestCase):
    def test_keys_by_place_and_their_names(self):
        directory = tempfile.mkdtemp(prefix="run-", dir=scratch)
        self.addCleanup(shutil.rmtree, directory, ignore_errors=True)
        env = dict(desktop.env, QT_QPA_PLATFORM="wayland", WAYLAND_DISPLAY=SOCKET)
        del env["DISPLAY"]  # a Wayland client through and through
        app = WaylandClient(PROGRAM, desktop, directory, env=env)
        self.addCleanup(app.kill)

        def hints():
            return [app.find("push button", name).description for name in KEYS]

        self.assertEqual(hints()[0], "ド (Q, 1)")
        # X gives the keys to the window under the pointer, which is Weston's.
        keyboard.move_pointer(SIZE[0] // 2, SIZE[1] // 2)
        shown = ""
        for row in (HOME_ROW, NUMBER_ROW, KEYPAD):
            for code in row:
                keyboard.press(code)
            shown += "".join(KEYS)
            wait_for(f"the note display to show {shown!r}",
                     lambda: app.text(app.melody_box) == shown)

        # Weston passes a layout switch on as a new keymap; the names follow.
        keyboard.set_layout("us")
        wait_for("the US names", lambda: hints()[0] == "ド (A, 1)")
        self.assertEqual(hints()[7], "ド↑ (K, 8)")

        # Two layouts in one keymap, as GNOME and KDE have them: the layout in use comes
        # with the modifiers, to the client that has the focus.
        keyboard.set_layout("us,fr", option="grp:alt_shift_toggle")
        keyboard.press(ALT_L, SHIFT_L)
        wait_for("the AZERTY names after Alt+Shift", lambda: hints()[0] == "ド (Q, 1)")
        keyboard.press(ALT_L, SHIFT_L)
        wait_for("the US names after Alt+Shift", lambda: hints()[0] == "ド (A, 1)")

    def test_a_compositor_without_a_seat(self):
        from desktop import Atspi
        start(["weston", "--backend=headless-backend.so", "--shell=kiosk-shell.so",
               f"--socket={SEATLESS_SOCKET}", "--idle-time=0"],
              env=desktop.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the headless Weston's socket", lambda: os.path.exists(
            os.path.join(desktop.env["XDG_RUNTIME_DIR"], SEATLESS_SOCKET)))
        directory = tempfile.mkdtemp(prefix="run-", dir=scratch)
        self.addCleanup(shutil.rmtree, directory, ignore_errors=True)
        env = dict(desktop.env, QT_QPA_PLATFORM="wayland", WAYLAND_DISPLAY=SEATLESS_SOCKET)
        del env["DISPLAY"]
        app = WaylandClient(PROGRAM, desktop, directory, env=env)
        self.addCleanup(app.kill)
        self.assertTrue(app.running())

        # No layout is told: the keys printed A S D F G H J K.
        buttons = [app.find("push button", name) for name in KEYS]
        self.assertEqual([b.description for b in buttons][::7], ["ド (A, 1)", "ド↑ (K, 8)"])
        shown = ""
        for index in (0, 4, 7):
            Atspi.Action.do_action(buttons[index], 0)
            shown += KEYS[index]
            wait_for(f"the note display to show {shown!r}",
                     lambda: app.text(app.melody_box) == shown)
        Atspi.Action.do_action(app.find("menu item", WRITE, root=app.find("menu bar")), 0)
        import mido
        midi = wait_for("test.mid", lambda: os.path.exists(app.output) and mido.MidiFile(
            app.output))
        self.assertEqual(melody_of(midi)[1], back_to_back([0, 4, 7], 16))


if __name__ == "__main__":
    main(WHOLE_RUN_LIMIT)
