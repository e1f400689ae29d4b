"""The real program in a real X server, for the end-to-end tests: an X server and a session
bus of their own, the program driven by xdotool as a person would, seen through AT-SPI.

Input goes in as real X events (xdotool clicks and keys). The accessibility bus (AT-SPI) is only
used to see: where a widget is, what a text box shows, whether a message box is open.
"""
import ctypes
import os
import shutil
import signal
import subprocess
import tempfile
import time
import warnings

import processes
from processes import read_line, stop_group

KEYS = ["ド", "レ", "ミ", "ファ", "ソ", "ラ", "シ", "ド↑"]
KEY_NOTES = [60, 62, 64, 65, 67, 69, 71, 72]
LENGTHS = {"16分音符": 4, "8分音符": 8, "4分音符": 16, "2分音符": 32, "全音符": 64}
WRITE, CLEAR = "MIDIファイル作成", "クリア"

# Generous, because a sanitizer build on a busy two-core machine is many times slower; a
# passing run never waits this long, since every wait polls for the thing it needs.
TIMEOUT = 60

pyatspi = Atspi = None  # imported once the session bus exists, since they connect on import

# Whatever happens, the end of a test script ends these process groups (end_all) and
# removes this directory, which holds every directory that a test or the programs it starts
# write to. A script that was handed over to another user is given one that user owns.
started = []
scratch = os.environ.pop(processes.SCRATCH_VARIABLE, None) or tempfile.mkdtemp(
    prefix="pirolune-e2e-")


def main(limit):
    """Runs the script's tests, and ends all they started, also when the run is stopped or
    runs past limit seconds (a hung test must end well inside CTest's limit)."""
    import unittest

    def interrupt(signum, frame):
        raise KeyboardInterrupt(f"stopped by signal {signum}; the time limit is {limit} s")

    signal.signal(signal.SIGTERM, interrupt)
    signal.signal(signal.SIGALRM, interrupt)
    signal.alarm(limit)
    try:
        unittest.main(verbosity=2)
    finally:
        end_all()


def end_all():
    for process in reversed(started):
        stop_group(process)
    shutil.rmtree(scratch, ignore_errors=True)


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
    """Starts a process in a process group of its own, so that it can be ended with all it
    started, and so that the guard ends it if this script is killed."""
    processes.remove_at_end(scratch)
    process = processes.start_watched(args, stdin=subprocess.DEVNULL, **options)
    started.append(process)
    return process


class Desktop:
    """An X server and a session bus of our own, so that parallel test runs never meet."""

    def __init__(self, screen="800x700"):
        self.screen = screen
        processes.remove_at_end(scratch)  # and marks os.environ before self.env is made of it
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
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{self.screen}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.close(write_end)
        display = read_line(read_end, "Xvfb to report its display", TIMEOUT)

        self.env = dict(os.environ, DISPLAY=f":{display}", XDG_RUNTIME_DIR=self.home,
                        HOME=self.home, QT_QPA_PLATFORM="xcb",
                        QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        for name in ("WAYLAND_DISPLAY", "XAUTHORITY", "AT_SPI_BUS_ADDRESS", "XDG_STATE_HOME"):
            self.env.pop(name, None)  # they would lead to somebody else's desktop or melodies
        # Nor may the program reach the machine's own sound: by default it finds no server
        # (libpulse would also try a system-wide one); a test with sound names its own.
        for name in [name for name in self.env if name.startswith(("PULSE_", "PIPEWIRE_"))]:
            del self.env[name]
        self.env["PULSE_SERVER"] = "unix:" + os.path.join(self.home, "no-sound-server")

        read_end, write_end = os.pipe()
        self.processes.append(start(
            ["dbus-daemon", "--session", "--nofork", "--nosyslog", f"--print-address={write_end}"],
            pass_fds=[write_end], env=self.env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.close(write_end)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = read_line(read_end, "the session bus", TIMEOUT)

        # This process reads the accessibility tree, so it has to find the same buses.
        os.environ.update(self.env)
        global pyatspi, Atspi
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ImportWarning)  # noise from the bindings' importer
            import pyatspi
            from gi.repository import Atspi
        Atspi.set_timeout(10000, 30000)  # milliseconds; a slow build answers late, not never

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

    def __init__(self, program, desktop, directory, env=None, args=(), state=None, **options):
        """state is the folder (XDG_STATE_HOME) where the program keeps unsaved melodies: each
        start has one of its own unless the test gives one here, so that no start is asked
        about a melody that an earlier one left. An XDG_STATE_HOME in env (an input method's
        home has one) does not count."""
        self.directory = directory
        self.output = os.path.join(directory, "test.mid")
        env = dict(env or desktop.env)
        env["XDG_STATE_HOME"] = self.state = state or tempfile.mkdtemp(prefix="state-",
                                                                       dir=scratch)
        self.process = start([program, *args], cwd=directory, env=env, **options)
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
        found = self.visible_windows("^Pirolune$")
        return found[0] if found else None

    def visible_windows(self, name=""):
        """The program's X windows on screen (pop-up menus among them), by name."""
        return [int(window) for window in subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid), "--name", name],
            capture_output=True, text=True, timeout=TIMEOUT,
            stdin=subprocess.DEVNULL).stdout.split()]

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

    def right_click(self, accessible):
        x, y = self.centre(accessible)
        run("xdotool", "mousemove", str(x), str(y), "click", "3")

    @staticmethod
    def centre(accessible):
        extents = Atspi.Component.get_extents(accessible, Atspi.CoordType.SCREEN)
        return extents.x + extents.width // 2, extents.y + extents.height // 2

    def type_text(self, text):
        run("xdotool", "type", "--delay", "30", text)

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
        import mido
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

    def checked(self, role, name):
        return self.find(role, name).getState().contains(pyatspi.STATE_CHECKED)

    def top_level(self, role, name=None):
        """The program's open window of this role (and name), such as a dialog, or None."""
        return self._child(self.app, role, name)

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
