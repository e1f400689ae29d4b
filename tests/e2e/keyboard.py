"""Keys sent by their place on the keyboard, and the X server's layout switched, as a person
with another keyboard would have it.

xdotool sends keys by symbol, so it cannot say "the key under the left little finger";
XTEST takes X key codes (evdev codes plus 8), which are places. One X connection stays open
for as long as the Keyboard lives, because Xvfb forgets its layout when its last client
leaves.
"""
import subprocess

from Xlib import X, display as xdisplay
from Xlib.ext import xtest

# X key codes of the note keys, ド to ド↑.
HOME_ROW = list(range(38, 46))
NUMBER_ROW = list(range(10, 18))
KEYPAD = [87, 88, 89, 83, 84, 85, 79, 80]
SHIFT_L, ALT_L, CAPS_LOCK = 50, 64, 66


class Keyboard:
    def __init__(self, env, timeout):
        self.env = env
        self.timeout = timeout
        self.display = xdisplay.Display(env["DISPLAY"])

    def close(self):
        self.display.close()

    def set_layout(self, layout, variant="", option="", model="pc105"):
        args = ["setxkbmap", "-display", self.env["DISPLAY"], "-model", model,
                "-layout", layout, "-variant", variant]
        if option:
            args += ["-option", "", "-option", option]
        subprocess.run(args, check=True, env=self.env, stdin=subprocess.DEVNULL,
                       timeout=self.timeout)

    def press(self, *codes):
        """Presses the keys in order and lets them go in reverse, as a chord (Shift+key)."""
        for code in codes:
            xtest.fake_input(self.display, X.KeyPress, code)
        for code in reversed(codes):
            xtest.fake_input(self.display, X.KeyRelease, code)
        self.display.sync()

    def move_pointer(self, x, y):
        xtest.fake_input(self.display, X.MotionNotify, x=x, y=y)
        self.display.sync()
