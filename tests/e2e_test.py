#!/usr/bin/python3
"""Drives the real program in its own X server the way a person would, then reads what it wrote.

usage: e2e_test.py PIROLUNE

Input goes in as real X events (xdotool clicks and keys). The accessibility bus (AT-SPI) is only
used to see: where a widget is, what a text box shows, whether a message box is open. Each
scenario starts the program in a fresh directory; mido, not our own reader, checks test.mid.
"""
import ctypes
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

import mido

if len(sys.argv) < 2:
    sys.exit(__doc__)
PROGRAM = os.path.abspath(sys.argv[1])
del sys.argv[1:]  # what remains belongs to unittest

KEYS = ["ド", "レ", "ミ", "ファ", "ソ", "ラ", "シ", "ド↑"]
KEY_NOTES = [60, 62, 64, 65, 67, 69, 71, 72]
LENGTHS = {"16分音符": 4, "8分音符": 8, "4分音符": 16, "2分音符": 32, "全音符": 64}
WRITE, CLEAR = "MIDIファイル作成", "クリア"

# Generous, because a sanitizer build on a busy two-core machine is many times slower; a
# passing run never waits this long, since every wait polls for the thing it needs.
TIMEOUT = 60

# A hung test must still end well inside CTest's limit, and end everything it started.
WHOLE_RUN_LIMIT = 240

pyatspi = Atspi = None  # imported once the session bus exists, since they connect on import

# Whatever happens, the end of this script ends these process groups and removes this
# directory, which holds every directory that a test or the programs it starts write to.
started = []
scratch = tempfile.mkdtemp(prefix="pirolune-e2e-")


def wait_for(what, probe, timeout=TIMEOUT):
    """Calls probe until it returns something true, and returns that; fails after timeout."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            result = probe()
            if result:
                return result
        except Exception as error:  # the accessibility bus may not be ready yet
            last_error = error
        time.sleep(0.05)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}"
                         + (f" (last error: {last_error})" if last_error else ""))


def run(*args):
    subprocess.run(args, check=True, stdin=subprocess.DEVNULL, timeout=TIMEOUT)


def start(args, **options):
    """Starts a process in a process group of its own, so that it can be ended with all it started."""
    process = subprocess.Popen(args, stdin=subprocess.DEVNULL, start_new_session=True, **options)
    started.append(process)
    return process


def stop_group(process):
    """Ends a process and everything it started (each runs in its own process group)."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(timeout=10)
        except ProcessLookupError:
            pass
    # Helpers that the bus started on demand stay in the group after their parent ends.
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class Desktop:
    """An X server and a session bus of our own, so that parallel test runs never meet."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="desktop-", dir=scratch)  # private: mode 0700
        self.processes = []
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self):
        # Xvfb picks a free display itself and writes its number once it accepts clients.
        read_end, write_end = os.pipe()
        self.processes.append(start(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x700x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.close(write_end)
        display = self._read_line(read_end, "Xvfb to report its display")

        self.env = dict(os.environ, DISPLAY=f":{display}", XDG_RUNTIME_DIR=self.home,
                        HOME=self.home, QT_QPA_PLATFORM="xcb",
                        QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        for name in ("WAYLAND_DISPLAY", "XAUTHORITY", "AT_SPI_BUS_ADDRESS"):
            self.env.pop(name, None)  # they would lead to somebody else's desktop

        read_end, write_end = os.pipe()
        self.processes.append(start(
            ["dbus-daemon", "--session", "--nofork", "--nosyslog", f"--print-address={write_end}"],
            pass_fds=[write_end], env=self.env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.close(write_end)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self._read_line(read_end, "the session bus")

        # This process reads the accessibility tree, so it has to find the same buses.
        os.environ.update(self.env)
        global pyatspi, Atspi
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ImportWarning)  # noise from the bindings' importer
            import pyatspi
            from gi.repository import Atspi
        Atspi.set_timeout(10000, 30000)  # milliseconds; a slow build answers late, not never

    def _read_line(self, fd, what):
        """Reads one line that a child writes to fd, failing if it never comes."""
        data = b""
        deadline = time.monotonic() + TIMEOUT
        try:
            while not data.endswith(b"\n"):
                if not select.select([fd], [], [], max(0, deadline - time.monotonic()))[0]:
                    raise AssertionError(f"timed out waiting for {what}")
                chunk = os.read(fd, 256)
                if not chunk:
                    raise AssertionError(f"no answer from {what}")
                data += chunk
        finally:
            os.close(fd)
        return data.decode().strip()

    def stop(self):
        for process in reversed(self.processes):
            stop_group(process)
        shutil.rmtree(self.home, ignore_errors=True)


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def close_window(window):
    """Asks a window to close, as a window manager does for its close button.

    No window manager runs under Xvfb and xdotool can only destroy windows, so this sends
    the WM_DELETE_WINDOW client message itself through Xlib.
    """
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                               ctypes.c_long, ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the X display to close the window")
    try:
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", False)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", False)
        event.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, window, False, 0, ctypes.byref(event))
    finally:
        x11.XCloseDisplay(display)  # also flushes the event out


class Pirolune:
    """The program, running in its own directory, seen through its accessibility tree."""

    def __init__(self, desktop, directory):
        self.directory = directory
        self.output = os.path.join(directory, "test.mid")
        self.process = start([PROGRAM], cwd=directory, env=desktop.env)
        try:
            self.window = wait_for("the window to be shown", self._window)
            self.app = wait_for("the program on the accessibility bus", self._find_app)
            self.frame = wait_for("the main window's accessible", lambda: self._child(
                self.app, "frame", "Pirolune"))
            self.melody_box, self.path_box = self._text_boxes()
            self.combo = self.find("combo box")
        except BaseException:
            self.kill()
            raise

    def _window(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                str(self.process.pid), "--name", "^Pirolune$"],
                               capture_output=True, text=True, timeout=TIMEOUT,
                               stdin=subprocess.DEVNULL).stdout.split()
        return int(found[0]) if found else None

    def _find_app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == self.process.pid:
                return app
        return None

    @staticmethod
    def _child(parent, role, name=None):
        for i in range(parent.childCount):
            child = parent.getChildAtIndex(i)
            if child is not None and child.getRoleName() == role and name in (None, child.name):
                return child
        return None

    def find(self, role, name=None, root=None):
        found = pyatspi.findDescendant(
            root or self.frame,
            lambda a: a.getRoleName() == role and name in (None, a.name))
        if found is None:
            raise AssertionError(f"no {role} {name!r} in the window")
        return found

    def find_all(self, role, root):
        return pyatspi.findAllDescendants(root, lambda a: a.getRoleName() == role)

    def _text_boxes(self):
        # The melody box is the multi-line one; the output path sits in a one-line box.
        boxes = self.find_all("text", root=self.frame)
        multi = [b for b in boxes if b.getState().contains(pyatspi.STATE_MULTI_LINE)]
        single = [b for b in boxes if not b.getState().contains(pyatspi.STATE_MULTI_LINE)]
        if len(multi) != 1 or len(single) != 1:
            raise AssertionError(f"expected one multi-line and one one-line text box, "
                                 f"found {len(multi)} and {len(single)}")
        return multi[0], single[0]

    # --- what a person does -------------------------------------------------------------

    def click(self, accessible):
        extents = Atspi.Component.get_extents(accessible, Atspi.CoordType.SCREEN)
        if extents.width <= 0 or extents.height <= 0:
            raise AssertionError(f"{accessible.name!r} is not on screen")
        run("xdotool", "mousemove", str(extents.x + extents.width // 2),
            str(extents.y + extents.height // 2), "click", "1")

    def key(self, *keys):
        run("xdotool", "key", "--delay", "50", *keys)

    def press_keys(self, indices):
        """Clicks piano keys one by one, each time waiting until the melody box shows it."""
        shown = self.text(self.melody_box)
        for index in indices:
            self.click(self.find("push button", KEYS[index]))
            shown += KEYS[index]
            wait_for(f"the melody box to show {shown!r}",
                     lambda: self.text(self.melody_box) == shown)

    def choose_length(self, name):
        button = self.find("radio button", name)
        self.click(button)
        wait_for(f"{name!r} to be selected",
                 lambda: button.getState().contains(pyatspi.STATE_CHECKED))

    def choose_instrument(self, downs):
        """Opens the instrument list with a click and moves down it with the keyboard."""
        self.click(self.combo)
        popup = self.find("list", root=self.combo)
        wait_for("the instrument list to open",
                 lambda: popup.getState().contains(pyatspi.STATE_SHOWING))
        self.key(*["Down"] * downs, "Return")
        wait_for("the instrument list to close",
                 lambda: not popup.getState().contains(pyatspi.STATE_SHOWING))

    def menu(self, command):
        self.click(self.find("menu item", command, root=self.find("menu bar")))

    def write(self):
        """Chooses the write command and returns the file it wrote."""
        if os.path.isfile(self.output):
            os.remove(self.output)  # so that waiting sees the new file, not the old one
        self.menu(WRITE)
        # A file cut short fails to parse, so a parsed file is the whole of it.
        return wait_for("test.mid to be written", lambda: mido.MidiFile(self.output))

    def clear(self):
        self.menu(CLEAR)
        wait_for("the melody box to empty", lambda: self.text(self.melody_box) == "")

    def close(self):
        close_window(self.window)
        try:
            return self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end when its window was closed")

    # --- what a person sees -------------------------------------------------------------

    @staticmethod
    def text(accessible):
        return Atspi.Text.get_text(accessible, 0, -1)

    def instrument(self):
        return self.combo.name

    def message_box(self):
        """The open message box, or None."""
        return self._child(self.app, "alert") or self._child(self.app, "dialog")

    @staticmethod
    def colour(accessible):
        """The colour most of a widget's strongly coloured pixels have, from a screenshot."""
        e = Atspi.Component.get_extents(accessible, Atspi.CoordType.SCREEN)
        pixels = subprocess.run(
            ["import", "-window", "root", "-crop", f"{e.width}x{e.height}+{e.x}+{e.y}",
             "-depth", "8", "rgb:-"], check=True, capture_output=True, timeout=TIMEOUT,
            stdin=subprocess.DEVNULL).stdout
        counts = {"red": 0, "yellow": 0, "blue": 0}
        for i in range(0, len(pixels) - 2, 3):
            r, g, b = pixels[i], pixels[i + 1], pixels[i + 2]
            if r > 180 and g < 100 and b < 100:
                counts["red"] += 1
            elif r > 180 and g > 150 and b < 100:
                counts["yellow"] += 1
            elif b > 150 and r < 100:
                counts["blue"] += 1
        return max(counts, key=counts.get) if max(counts.values()) else None

    def running(self):
        return self.process.poll() is None

    def kill(self):
        stop_group(self.process)


def check_note_event(message):
    if (message.channel, message.velocity) != (0, 127):
        raise AssertionError(f"expected channel 1 and velocity 127: {message}")


def melody_of(midi):
    """What a MIDI file holds, in absolute ticks: (programs, notes, end of track).

    notes are (on tick, off tick, pitch); every event is also checked for channel and velocity.
    """
    programs, ons, notes, end = [], {}, [], None
    now = 0
    for message in midi.tracks[0]:
        now += message.time
        if message.type == "program_change":
            programs.append((now, message.program))
        elif message.type == "note_on":
            check_note_event(message)
            ons[message.note] = now
        elif message.type == "note_off":
            check_note_event(message)
            notes.append((ons.pop(message.note), now, message.note))
        elif message.type == "end_of_track":
            end = now
        else:
            raise AssertionError(f"unexpected message {message}")
    if ons:
        raise AssertionError(f"notes never released: {ons}")
    return programs, notes, end


def back_to_back(keys, ticks):
    return [(i * ticks, (i + 1) * ticks, KEY_NOTES[k]) for i, k in enumerate(keys)]


desktop = None


def setUpModule():
    global desktop
    desktop = Desktop()
    unittest.addModuleCleanup(desktop.stop)


class EndToEnd(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="run-", dir=scratch)
        self.addCleanup(shutil.rmtree, self.directory, ignore_errors=True)
        self.app = Pirolune(desktop, self.directory)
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


def interrupt(signum, frame):
    raise KeyboardInterrupt(f"stopped by signal {signum}; the time limit is {WHOLE_RUN_LIMIT} s")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, interrupt)
    signal.signal(signal.SIGALRM, interrupt)
    signal.alarm(WHOLE_RUN_LIMIT)
    try:
        unittest.main(verbosity=2)
    finally:
        for process in reversed(started):
            stop_group(process)
        shutil.rmtree(scratch, ignore_errors=True)
