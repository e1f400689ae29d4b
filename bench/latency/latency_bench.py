#!/usr/bin/python3
"""From a click on a key to its sound, and the CPU a silent window costs: ours beside the
plainest Qt program that sounds FluidSynth on a click (sounding_baseline), in one run.

Run it by hand from the build directory, where CMake puts a launcher that names both programs:

    bench/latency/latency_bench [--clicks 20] [--idle 10] [--servers pulseaudio pipewire]
                                [--cores 0,1 --load 2]

or directly: /usr/bin/python3 latency_bench.py PROGRAM BASELINE [options].
It needs xvfb, xdotool, libxtst6, pulseaudio and pulseaudio-utils (parec, pactl),
python3-numpy, and for PipeWire pipewire, wireplumber, pipewire-pulse and dbus-daemon. It
takes about two minutes a server.

For each server it starts the stack with one null sink "out", an X server, and both programs,
which take turns; parec records the sink's monitor. A click is an XTest button press and
release at the key's centre; its time is taken when the X server has the release, which is
when the key is clicked. Its sound starts at the first sample louder than about -54 dB. The
time of that sample is given twice: when its block reached parec ("arrival", an upper bound
for when it was made), and counted back from that arrival by the samples after it
("counted", which runs early by up to the sink's own latency, since a null sink renders
ahead). Both programs are measured the same way on the same server, so their difference
holds either way.

Each round is: ours after more than 2 s of silence, when its stream rests ("ours cold"); ours
again at once after that note has died away, its stream still running ("ours"); ours while its
last note still rings, faded below -40 dB, as when keys come quickly ("ours ringing", whose
start is where the sound first grows three times past that tail, which is later in the attack);
then the baseline, whose stream never rests, after silence and while ringing ("base ringing",
found the same way). IQR is the spread of the middle half of the arrivals. At the end each
program strikes one note and then sits silent while its CPU time is read from /proc.

Ours reports each time its stream runs dry, and the count is printed. --cores runs everything
(servers, programs, recorder) on those cores only, and --load adds that many busy loops on
them, as a busy two-core machine would be.
"""
import argparse
import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import numpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import sound_servers  # noqa: E402  the end-to-end tests' sound servers and recorder

RATE = 44100
LOUD = 64  # of 32767: about -54 dB
LOUD_LEVEL = (LOUD - 0.5) / 32768  # the same, as the recorder's samples in -1..1
TAIL_LEVEL = 0.01  # -40 dB: a note that has faded this far still rings
RISE = 3  # a new note's start is where the sound first grows this many times past the tail
TIMEOUT = 20
KEY_CENTRE = (232 + 41 // 2, 40 + 113 // 2)  # the ソ key, in the window's client area
CLIENT_HEIGHT = 500  # the client area's height; the menu bar is on top of it


def wait_for(what, probe, timeout=TIMEOUT, interval=0.01):
    deadline = time.monotonic() + timeout
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() > deadline:
            raise SystemExit(f"latency_bench: timed out waiting for {what}")
        time.sleep(interval)


def start(args, env, log, **options):
    return subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                            start_new_session=True, **options)


def end(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def base_env():
    foreign = ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")
    env = {k: v for k, v in os.environ.items()
           if k not in foreign and not k.startswith(("PULSE_", "PIPEWIRE_"))}
    # With a display and no session bus, libdbus would launch a bus of its own for each
    # program, and that bus would outlive the run; a bus that does not exist launches none.
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus"
    return env


def streams(server):
    """{process id: corked} of the playback streams on the server."""
    found = {}
    for block in (server.pactl("list", "sink-inputs") or "").split("Sink Input #")[1:]:
        pid = re.search(r'application\.process\.id = "(\d+)"', block)
        corked = re.search(r"Corked: (\w+)", block)
        if pid and corked:
            found[int(pid.group(1))] = corked.group(1) == "yes"
    return found


class Recorder(sound_servers.Recorder):
    """The end-to-end tests' recorder of the sink's monitor, with what this benchmark asks."""

    def __init__(self, server):
        super().__init__(server)
        self.start(TIMEOUT)

    def quiet_for(self, seconds, level=LOUD_LEVEL):
        """Whether nothing louder than level has arrived in the last seconds of the recording."""
        since = self.now() - int(seconds * RATE)
        return since >= 0 and self.silent_since(since, level)

    def loudest_for(self, seconds):
        """The largest magnitude in the last seconds of the recording."""
        return float(numpy.abs(self.samples(max(0, self.now() - int(seconds * RATE)))).max())

    def onset_after(self, t, timeout=2.0, level=LOUD_LEVEL):
        """(arrival, counted) times of the first sample louder than level in a block that
        arrived after t."""
        loud = self.wait_for_sound(self.index_at(t), level, timeout)
        if loud is None:
            return None
        arrival = self.time_of(loud)
        with self._lock:
            block_end = self._ends[numpy.searchsorted(self._ends, loud, side="right")]
        return arrival, arrival - (block_end - loud) / RATE


class XTest:
    """Clicks through the XTest extension, as a pointer would."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for name in ("XSync", "XCloseDisplay"):
            getattr(self.x11, name).argtypes = [ctypes.c_void_p] + (
                [ctypes.c_int] if name == "XSync" else [])
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise SystemExit(f"latency_bench: cannot open display {display}")

    def click(self, x, y):
        """Returns the time at which the X server had the release."""
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, True, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, False, 0)
        self.x11.XSync(self.display, 0)
        return time.monotonic()

    def close(self):
        self.x11.XCloseDisplay(self.display)


class XServer:
    def __init__(self, log):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=[write], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
            start_new_session=True)
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise SystemExit("latency_bench: Xvfb did not start")
        self.display = f":{number}"

    def stop(self):
        end(self.process)


class Program:
    """One of the two programs, its window placed at left on the screen."""

    def __init__(self, name, path, server, xserver, directory, left, log, extra_env=None):
        self.name = name
        env = dict(server.client_env(base_env()), DISPLAY=xserver.display, QT_QPA_PLATFORM="xcb",
                   XDG_RUNTIME_DIR=directory, XDG_STATE_HOME=directory, **(extra_env or {}))
        self.display_env = dict(base_env(), DISPLAY=xserver.display)
        self.process = start([path], env, log, cwd=directory)
        window = wait_for(f"{name}'s window", self._window, interval=0.05)
        subprocess.run(["xdotool", "windowmove", window, str(left), "0"], env=self.display_env,
                       check=True)

        def placed():
            out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                                 env=self.display_env, capture_output=True, text=True).stdout
            g = dict(line.split("=", 1) for line in out.split())
            return g if int(g["X"]) == left else None
        g = placed() or wait_for(f"{name}'s window to move", placed)
        top = int(g["Y"]) + int(g["HEIGHT"]) - CLIENT_HEIGHT
        self.key = (int(g["X"]) + KEY_CENTRE[0], top + KEY_CENTRE[1])

    def _window(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                              str(self.process.pid)], env=self.display_env,
                             capture_output=True, text=True).stdout.split()
        return out[0] if out else None

    @property
    def pid(self):
        return self.process.pid

    def cpu_seconds(self):
        with open(f"/proc/{self.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        end(self.process)


def median(values):
    return float(numpy.median(values)) if values else float("nan")


def spread(values):
    """The middle half of values, as the distance from the first quartile to the third."""
    if not values:
        return float("nan")
    low, high = numpy.percentile(values, [25, 75])
    return float(high - low)


def run_server(kind, args, root):
    directory = tempfile.mkdtemp(prefix=kind.name[:2] + "-", dir=root)
    log = open(os.path.join(directory, "programs.log"), "ab")
    server = kind(directory)
    xserver = recorder = xtest = None
    programs = []
    try:
        server.start()
        server.wait_ready()
        recorder = Recorder(server)
        xserver = XServer(log)
        xtest = XTest(xserver.display)
        # Ours says on stderr each time its stream ran dry.
        ours = Program("ours", args.program, server, xserver, directory, 0, log,
                       {"PIROLUNE_REPORT_UNDERRUNS": "1"})
        programs.append(ours)
        base = Program("baseline", args.baseline, server, xserver, directory, 600, log)
        programs.append(base)
        # Ours reaches the server once its font is loaded; then its stream shows, corked.
        wait_for("both streams", lambda: {ours.pid, base.pid} <= streams(server).keys(),
                 interval=0.05)

        def sound(program, quiet, corked=None, ringing=False):
            """Clicks program's key after quiet s of silence, or while its last note still rings
            faintly; returns (arrival, counted) ms."""
            level = LOUD_LEVEL
            if ringing:
                wait_for("a fading note", lambda: recorder.quiet_for(0.03, TAIL_LEVEL),
                         timeout=30, interval=0.002)
                tail = recorder.loudest_for(0.03)
                if tail < LOUD_LEVEL:
                    print("  (skipped a click: the last note had died away)", file=sys.stderr)
                    return None
                level = RISE * tail
            else:
                wait_for("silence", lambda: recorder.quiet_for(quiet), timeout=30,
                         interval=0.005)
            if corked is not None:
                state = streams(server).get(ours.pid)
                if state != corked:
                    print(f"  (skipped a click: ours's stream {'running' if corked else 'resting'})",
                          file=sys.stderr)
                    return None
            t = xtest.click(*program.key)
            onset = recorder.onset_after(t, level=level)
            if onset is None:
                print(f"  ({program.name}: no sound within 2 s of a click)", file=sys.stderr)
                return None
            return tuple((o - t) * 1000 for o in onset)

        # One unmeasured note each: the first note of a program loads its samples.
        sound(ours, 0.2)
        sound(base, 0.2)
        results = {"ours cold": [], "ours": [], "ours ringing": [], "baseline": [],
                   "base ringing": []}
        for _ in range(args.clicks):
            for label, program, quiet, corked, ringing in (
                    ("ours cold", ours, 2.2, True, False),
                    ("ours", ours, 0.1, False, False),
                    (None, ours, 0.1, False, False),  # the note that rings on
                    ("ours ringing", ours, 0, False, True),
                    ("baseline", base, 0.1, None, False),
                    (None, base, 0.1, None, False),
                    ("base ringing", base, 0, None, True)):
                r = sound(program, quiet, corked, ringing)
                if r and label:
                    results[label].append(r)

        # One note each, then silence: CPU while nothing sounds.
        sound(ours, 0.2)
        sound(base, 0.2)
        wait_for("silence", lambda: recorder.quiet_for(1.5), timeout=30)
        before = {p.name: p.cpu_seconds() for p in programs}
        t0 = time.monotonic()
        time.sleep(args.idle)
        elapsed = time.monotonic() - t0
        idle = {p.name: (p.cpu_seconds() - before[p.name]) / elapsed * 100 for p in programs}
        resting = streams(server).get(ours.pid)

        log.flush()
        with open(log.name, errors="replace") as said:
            underruns = sum(line.startswith("pirolune: underrun") for line in said)

        print(f"\n{kind.name}: click to first sound, medians (ms)")
        print(f"  {'':12} {'clicks':>6} {'arrival':>8} {'counted':>8} {'IQR':>6}")
        for label, values in results.items():
            print(f"  {label:12} {len(values):6} {median([v[0] for v in values]):8.1f} "
                  f"{median([v[1] for v in values]):8.1f} {spread([v[0] for v in values]):6.1f}")
        # A start found over a ringing tail is found later in the attack: compare like with like.
        for label, base_label in (("ours", "baseline"), ("ours cold", "baseline"),
                                  ("ours ringing", "base ringing")):
            d_arrival = median([v[0] for v in results[label]]) - median(
                [v[0] for v in results[base_label]])
            d_counted = median([v[1] for v in results[label]]) - median(
                [v[1] for v in results[base_label]])
            print(f"  {label} - {base_label}: {d_arrival:+.1f} ms by arrival, {d_counted:+.1f} "
                  f"ms counted (aim <= 0 ms)")
        cold = median([v[0] for v in results["ours cold"]])
        print(f"  ours after {2.2:.1f} s of silence: {cold:.1f} ms by arrival (aim <= 100 ms)")
        print(f"{kind.name}: CPU while silent over {elapsed:.1f} s, % of one core")
        print(f"  ours {idle['ours']:.2f} % (aim <= 1 %; its stream "
              f"{'rests' if resting else 'RUNS'}), baseline {idle['baseline']:.2f} %")
        print(f"{kind.name}: underruns of ours over the run: {underruns} (aim 0)")
    finally:
        for program in reversed(programs):
            program.stop()
        if xtest:
            xtest.close()
        if xserver:
            xserver.stop()
        if recorder:
            recorder.stop()
        server.stop()
        log.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program")
    parser.add_argument("baseline")
    parser.add_argument("--clicks", type=int, default=20, help="measured clicks a kind")
    parser.add_argument("--idle", type=float, default=10, help="seconds of silence for CPU")
    parser.add_argument("--servers", nargs="+", choices=["pulseaudio", "pipewire"],
                        default=["pulseaudio", "pipewire"])
    parser.add_argument("--keep", action="store_true", help="keep the logs' directory")
    parser.add_argument("--cores", help="run everything on these cores only, as 0,1")
    parser.add_argument("--load", type=int, default=0,
                        help="busy loops to run beside, on the same cores")
    args = parser.parse_args()
    sys.stdout.reconfigure(line_buffering=True)
    if args.cores:  # what this starts inherits it: servers, programs, recorder, busy loops
        os.sched_setaffinity(0, {int(core) for core in args.cores.split(",")})
    # Ended by a signal, it still stops all it started; a busy loop ends with this process.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("latency_bench: terminated"))
    spin = "import os\nparent = os.getppid()\nwhile os.getppid() == parent: pass"
    busy = [subprocess.Popen([sys.executable, "-c", spin], start_new_session=True)
            for _ in range(args.load)]
    if busy:
        print(f"with {len(busy)} busy loops on cores "
              f"{sorted(os.sched_getaffinity(0))}")
    root = tempfile.mkdtemp(prefix="lat-")
    try:
        for name in args.servers:
            run_server({"pulseaudio": sound_servers.PulseAudioServer,
                        "pipewire": sound_servers.PipeWireServer}[name], args, root)
    finally:
        for loop in busy:
            end(loop)
        if args.keep:
            print(f"logs in {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
