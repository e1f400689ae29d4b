"""Real sound servers for the end-to-end tests, and ears to listen to them.

PulseAudioServer and PipeWireServer each run a server stack of their own with one null sink,
"out", the default sink at 44100 Hz. A program started with server.client_env() plays into that
sink and nowhere else, so tests can run side by side and never reach the machine's own audio.
Recorder records the sink's monitor; best_note and onsets tell what it heard. HangingServer is
a socket that accepts and never answers, as a wedged server does.

    with PulseAudioServer(scratch) as server, Recorder(server) as recorder:
        begin = recorder.index_at(time.monotonic())
        ... start a program with env=server.client_env(desktop_env), make it play ...
        first = recorder.wait_for_sound(begin)
        ... wait for the melody to end ...
        played = recorder.samples(first)
        notes = [best_note(played[i + 882:i + 8820]) for i in onsets(played)]

Every wait is bounded, and stop() ends whatever a server started, even a helper that left its
process group, since each server process carries a marker in its environment.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import uuid

import numpy

import processes
from processes import marked_processes, wait_for

RATE = 44100

# Generous, because a sanitizer build on a busy two-core machine is many times slower; a
# passing run never waits this long, since every wait polls for the thing it needs.
TIMEOUT = 30

# sockaddr_un holds 108 bytes with the closing zero; the longest socket we put in a runtime
# directory is pulse/native.
SOCKET_PATH_MAX = 107
LONGEST_SOCKET = "/pulse/native"

MARKER_VARIABLE = "PIROLUNE_SOUND_SERVER"

# What could lead a server to another session, or make it keep state outside its own home.
FOREIGN_TO_SERVER = ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_STATE_HOME",
                     "XDG_DATA_HOME", "XDG_CACHE_HOME")


def _without_sound(environment):
    """environment without the variables that choose a sound server, sink or stream."""
    return {name: value for name, value in environment.items()
            if not name.startswith(("PULSE_", "PIPEWIRE_", "JACK_"))}


def _wait(what, probe, timeout=TIMEOUT):
    return wait_for(what, probe, timeout, interval=0.01)


def _short_directory(parent, name):
    """A new private directory parent/name, or one in the system's temporary directory when
    that path is too long for the sockets it will hold, or has characters that a D-Bus address
    would need escaped.

    Returns (path, whether its owner must remove it itself).
    """
    path = os.path.join(os.path.abspath(parent), name)
    safe = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/_-.")
    if len(path) + len(LONGEST_SOCKET) <= SOCKET_PATH_MAX and set(path) <= safe:
        os.mkdir(path, mode=0o700)
        return path, False
    path = tempfile.mkdtemp(prefix=f"pirolune-{name}-")
    processes.remove_at_end(path)
    return path, True


def _listening(path):
    """Whether a server accepts connections on the Unix socket at path. A server that was
    killed leaves its socket file behind, so that the file alone says nothing."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        try:
            probe.connect(path)
        except OSError:
            return False
    return True


def _end_group(process):
    """SIGKILLs a process started in a session of its own, with all that stayed in its group."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    try:
        process.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"process {process.pid} did not end after SIGKILL")
    processes.forget_group(process)


def _marked_processes(marker):
    """Pids of the live processes that a server started, found by the marker they carry."""
    return marked_processes(f"{MARKER_VARIABLE}={marker}".encode())


class _Server:
    """What both stacks share. A subclass lists its processes in _parts()."""
    name = None

    def __init__(self, scratch_dir):
        processes.guard()  # before server_env is made of os.environ, so that it has the mark
        self.directory = tempfile.mkdtemp(prefix=f"{self.name}-", dir=scratch_dir)
        self.home = os.path.join(self.directory, "home")
        self.config = os.path.join(self.home, ".config")
        os.makedirs(self.config, mode=0o700)
        self.runtime, self._remove_runtime = _short_directory(self.directory, "run")
        self.socket = os.path.join(self.runtime, "pulse", "native")
        self.log = os.path.join(self.directory, "log")  # what the servers print
        self._marker = uuid.uuid4().hex
        self._processes = {}  # part -> Popen, in start order

        # Neither the cookie nor the client.conf of the user's home: libpulse creates a cookie
        # file where there is none, and a client.conf could allow autospawning a daemon.
        client_conf = os.path.join(self.directory, "client.conf")
        with open(client_conf, "w") as conf:
            conf.write("autospawn = no\n")
        self.env = {
            "PULSE_SERVER": f"unix:{self.socket}",
            "PULSE_COOKIE": os.path.join(self.directory, "cookie"),
            "PULSE_CLIENTCONFIG": client_conf,
            # Native PipeWire clients (ALSA's pipewire plugin, say) look here rather than in
            # the machine's runtime directory; under PulseAudio they find nothing.
            "PIPEWIRE_RUNTIME_DIR": self.runtime,
        }
        self.server_env = {name: value for name, value in _without_sound(os.environ).items()
                           if name not in FOREIGN_TO_SERVER}
        self.server_env.update(HOME=self.home, XDG_CONFIG_HOME=self.config,
                               XDG_RUNTIME_DIR=self.runtime, **{MARKER_VARIABLE: self._marker})

    def client_env(self, base=None):
        """The environment for a client of this server: base (os.environ by default) without
        the variables that choose a sound server, sink or stream, and with env."""
        return dict(_without_sound(os.environ if base is None else base), **self.env)

    def __enter__(self):
        try:
            self.start()
            self.wait_ready()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        """Starts every part of the stack that is not running. The socket path stays the same,
        so a client that reconnects after kill() finds the new server."""
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)  # stop() may have removed it
        for part, args, ready in self._parts():
            process = self._processes.get(part)
            if process is None or process.poll() is not None:
                with open(self.log, "ab") as log:
                    self._processes[part] = processes.start_watched(
                        args, env=self.server_env, stdin=subprocess.DEVNULL, stdout=log,
                        stderr=log)
            if ready:  # the next part needs this one
                _wait(f"{self.name}'s {part} to be ready",
                      lambda: not self._check_running() and ready())

    def _check_running(self):
        for part, process in self._processes.items():
            if process.poll() is not None:
                raise AssertionError(f"{self.name}'s {part} ended with status "
                                     f"{process.returncode}; see {self.log}")

    def wait_ready(self, timeout=TIMEOUT):
        """Waits until the server answers, with "out" as its default sink."""
        def ready():
            self._check_running()
            info = self.pactl("info")
            return info is not None and "Default Sink: out\n" in info
        _wait(f"{self.name} to answer with sink out as default", ready, timeout)

    def pactl(self, *args, timeout=5):
        """pactl's output for args, run against this server; None if it fails or hangs."""
        try:
            done = subprocess.run(["pactl", *args], env=self.client_env(), capture_output=True,
                                  text=True, timeout=timeout, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            return None
        return done.stdout if done.returncode == 0 else None

    def wait_for_stream(self, pid, timeout=TIMEOUT):
        """Waits until process pid has a playback stream linked to the sink out.

        A program drops what it is asked to play before its stream is ready, and a server
        may take a while to link a new stream: PipeWire waits for WirePlumber to link it,
        which on a busy machine can take over a second. So a test waits for this after
        starting the program, and after the server came back, before it listens."""
        def linked():
            self._check_running()
            sinks = (self.pactl("list", "short", "sinks") or "").splitlines()
            out = next((line.split("\t")[0] for line in sinks
                        if line.split("\t")[1:2] == ["out"]), None)
            streams = (self.pactl("list", "sink-inputs") or "").split("Sink Input #")[1:]
            return out is not None and any(
                f'application.process.id = "{pid}"' in stream
                and re.search(rf"^\s*Sink: {out}$", stream, re.MULTILINE) for stream in streams)
        wait_for(f"a stream of process {pid} on sink out", linked, timeout, interval=0.05)

    def wake_sink(self):
        """Makes the sink render now rather than at the end of the block it is in."""

    def _kill(self, parts):
        for part in parts:
            if part in self._processes:
                _end_group(self._processes.pop(part))

    def stop(self):
        """Ends everything the stack started, and removes the runtime directory if it is not
        in scratch_dir. All else stays in scratch_dir (the log too) for the caller to remove."""
        self._kill(reversed(list(self._processes)))
        for pid in _marked_processes(self._marker):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        _wait(f"the processes that {self.name} started to end",
              lambda: not _marked_processes(self._marker), timeout=10)
        if self._remove_runtime:
            shutil.rmtree(self.runtime, ignore_errors=True)


class PulseAudioServer(_Server):
    """A PulseAudio daemon of its own with the null sink "out" as its default sink.

    With sink=False it has no sink at all, as on a headless or remote desktop: only the
    native protocol, and no module that would make a fallback sink. add_sink() adds "out"
    later, as plugging in a device would."""
    name = "pulseaudio"

    def __init__(self, scratch_dir, sink=True):
        super().__init__(scratch_dir)
        self._sink = sink
        self._script = os.path.join(self.directory, "default.pa")
        with open(self._script, "w") as script:
            script.write("load-module module-native-protocol-unix auth-anonymous=1\n")
            if sink:
                script.write("load-module module-null-sink sink_name=out rate=44100\n"
                             "set-default-sink out\n")

    def wait_ready(self, timeout=TIMEOUT):
        if self._sink:
            return super().wait_ready(timeout)

        def answers():
            self._check_running()
            info = self.pactl("info")
            return info is not None and "Default Sink: (null)\n" in info
        _wait(f"{self.name} to answer without a sink", answers, timeout)
        assert self.pactl("list", "short", "sinks") == "", "a sink came from somewhere"

    def add_sink(self):
        if self.pactl("load-module", "module-null-sink", "sink_name=out", "rate=44100") is None:
            raise AssertionError(f"the null sink could not be loaded; see {self.log}")
        self.pactl("set-default-sink", "out")
        self._sink = True
        self.wait_ready()

    def _parts(self):
        return [("daemon", ["pulseaudio", "-n", "-F", self._script, "--daemonize=no",
                            "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no",
                            "--realtime=no", "--high-priority=no", "--log-target=stderr"],
                 None)]

    def kill(self):
        """SIGKILLs the daemon, as a crash would; start() brings it back."""
        self._kill(["daemon"])

    def wake_sink(self):
        # An idle null sink renders 2 s at a time, and only after that block sees that a new
        # monitor stream asked for 10 ms: parec's first samples would come up to 2 s late.
        # Leaving suspend restarts its clock.
        self.pactl("suspend-sink", "out", "1")
        self.pactl("suspend-sink", "out", "0")


class PipeWireServer(_Server):
    """PipeWire, WirePlumber and pipewire-pulse on a session bus of their own, with the null
    sink "out" as the default sink and the graph at 44100 Hz."""
    name = "pipewire"

    def __init__(self, scratch_dir):
        super().__init__(scratch_dir)
        self.bus = os.path.join(self.runtime, "bus")
        self.server_env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={self.bus}"
        # Without a sink of our own, WirePlumber makes a dummy one the default.
        conf_d = os.path.join(self.config, "pipewire", "pipewire.conf.d")
        os.makedirs(conf_d)
        with open(os.path.join(conf_d, "out.conf"), "w") as conf:
            conf.write("""\
context.properties = {
    default.clock.rate = 44100
    default.clock.allowed-rates = [ 44100 ]
}
context.objects = [
    { factory = adapter
        args = {
            factory.name = support.null-audio-sink
            node.name = "out"
            node.description = "out"
            media.class = "Audio/Sink"
            audio.position = [ FL FR ]
            audio.rate = 44100
            priority.session = 2000
        }
    }
]
""")

    def _parts(self):
        pipewire_socket = os.path.join(self.runtime, "pipewire-0")
        # Each part waits for the one before it to serve: a WirePlumber that finds no
        # PipeWire yet gives up, and a pipewire-pulse without WirePlumber still answers, with
        # out as its default sink, but links no stream, so that parec would wait for ever.
        return [
            ("bus", ["dbus-daemon", "--session", "--nofork", "--nosyslog",
                     f"--address=unix:path={self.bus}"], lambda: _listening(self.bus)),
            ("pipewire", ["pipewire"], lambda: _listening(pipewire_socket)),
            ("wireplumber", ["wireplumber"], self._session_manager_ready),
            ("pipewire-pulse", ["pipewire-pulse"], None),
        ]

    def _session_manager_ready(self):
        """Whether WirePlumber has made out the default sink, which it does once it manages
        the graph."""
        try:
            done = subprocess.run(["pw-metadata", "-n", "default", "0", "default.audio.sink"],
                                  env=self.server_env, capture_output=True, text=True,
                                  timeout=5, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            return False
        return done.returncode == 0 and '"name":"out"' in done.stdout

    def kill(self, pulse_only=False):
        """SIGKILLs pipewire, wireplumber and pipewire-pulse, as a crash of the sound service
        would, or only pipewire-pulse; the bus stays. start() brings them back."""
        self._kill(["pipewire-pulse"] if pulse_only else
                   ["pipewire-pulse", "wireplumber", "pipewire"])


class HangingServer:
    """A socket that accepts connections and never answers, as a wedged server does.

    connections counts the clients that connected; they stay connected until stop().
    """

    def __init__(self, scratch_dir):
        self.directory, self._remove_directory = _short_directory(
            tempfile.mkdtemp(prefix="hanging-", dir=scratch_dir), "run")
        self.socket = os.path.join(self.directory, "pulse", "native")
        os.mkdir(os.path.dirname(self.socket))
        self.env = {"PULSE_SERVER": f"unix:{self.socket}",
                    "PULSE_COOKIE": os.path.join(self.directory, "cookie"),
                    "PIPEWIRE_RUNTIME_DIR": self.directory}
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._listener.bind(self.socket)
        self._listener.listen(16)
        self._accepted = []
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def client_env(self, base=None):
        return dict(_without_sound(os.environ if base is None else base), **self.env)

    @property
    def connections(self):
        return len(self._accepted)

    def _accept(self):
        while True:
            try:
                connection, _ = self._listener.accept()
            except OSError:  # stop() shut the listener
                return
            self._accepted.append(connection)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        # shutdown wakes the thread blocked in accept; close alone would not.
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()
        self._thread.join(timeout=TIMEOUT)
        for connection in self._accepted:
            connection.close()
        if self._remove_directory:
            shutil.rmtree(self.directory, ignore_errors=True)
        elif os.path.exists(self.socket):
            os.unlink(self.socket)


class Recorder:
    """Records what reaches the server's sink "out", from its monitor, as mono at 44100 Hz.

    Indices count samples from the start of the recording. An arrival time is taken when this
    process reads a block, so it runs late: time_of() is an upper bound for when a sample was
    made, and index_at() a lower bound for where a sound made at a given time can appear.
    Counting samples back from an arrival would run early instead, since a null sink renders
    ahead of real time (PulseAudio's by up to about 40 ms).

    A recording ends with its server: after kill(), parec ends, and once the server is back a
    new Recorder is needed.
    """

    def __init__(self, server):
        self.server = server
        self._buffer = numpy.zeros(RATE * 10, dtype=numpy.int16)
        self._count = 0
        self._ends = []  # the sample count after each block
        self._arrivals = []  # time.monotonic() when each block was read
        self._lock = threading.Lock()
        self._process = self._thread = None
        self._ended = threading.Event()

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self, timeout=TIMEOUT):
        """Starts parec and returns once samples flow."""
        self._process = processes.start_watched(
            ["parec", "-d", "out.monitor", "--rate=44100", "--channels=1", "--format=s16le",
             "--raw", "--latency-msec=10"],
            env=self.server.client_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()
        try:
            deadline = woken = time.monotonic()
            deadline += timeout
            while not self.now():
                if self._ended.is_set():
                    raise AssertionError("parec ended before recording anything: "
                                         + self._process.stderr.read().decode(errors="replace"))
                self.server._check_running()  # a server that died would keep parec waiting
                if time.monotonic() >= deadline:
                    raise AssertionError(f"timed out after {timeout} s waiting for parec; see "
                                         f"{self.server.log}")
                if time.monotonic() - woken > 0.05:
                    self.server.wake_sink()
                    woken = time.monotonic()
                time.sleep(0.005)
        except BaseException:
            self.stop()
            raise

    def _read(self):
        odd = b""  # a read may end inside a sample
        fd = self._process.stdout.fileno()
        while True:
            data = os.read(fd, 65536)
            arrival = time.monotonic()
            if not data:
                break
            data = odd + data
            whole = len(data) // 2 * 2
            odd = data[whole:]
            block = numpy.frombuffer(data[:whole], dtype="<i2")
            with self._lock:
                if self._count + len(block) > len(self._buffer):
                    self._buffer = numpy.concatenate(
                        [self._buffer, numpy.zeros(len(self._buffer) + len(block), numpy.int16)])
                self._buffer[self._count:self._count + len(block)] = block
                self._count += len(block)
                self._ends.append(self._count)
                self._arrivals.append(arrival)
        self._ended.set()

    def running(self):
        """Whether parec still records; it ends when the server goes away."""
        return not self._ended.is_set()

    def stop(self):
        if self._process is not None:
            _end_group(self._process)
            self._thread.join(timeout=TIMEOUT)
            self._process.stdout.close()
            self._process.stderr.close()
            self._process = None

    def now(self):
        """The number of samples recorded so far: the index that the next sample will have."""
        with self._lock:
            return self._count

    def samples(self, start=0, end=None):
        """The recording, or samples start..end of it, as floats in -1..1."""
        with self._lock:
            chosen = self._buffer[:self._count][start:end].copy()
        return chosen / 32768.0

    def wait_for_sound(self, after_index, threshold=0.01, timeout=10):
        """The index of the first sample at or after after_index whose magnitude exceeds
        threshold, waiting up to timeout seconds for it; None if none came (or parec ended)."""
        deadline = time.monotonic() + timeout
        position = after_index
        while True:
            ended = self._ended.is_set()
            end = self.now()
            if end > position:
                loud = numpy.flatnonzero(numpy.abs(self.samples(position, end)) > threshold)
                if len(loud):
                    return position + int(loud[0])
                position = end
            if ended or time.monotonic() >= deadline:
                return None
            time.sleep(0.005)

    def silent_since(self, index, threshold=0.01):
        """Whether no sample from index up to now() exceeds threshold."""
        return not numpy.any(numpy.abs(self.samples(index)) > threshold)

    def time_of(self, index):
        """When the block holding sample index arrived: an upper bound for when that sample
        was made. None if it has not arrived yet."""
        with self._lock:
            block = numpy.searchsorted(self._ends, index, side="right")
            return self._arrivals[block] if block < len(self._arrivals) else None

    def index_at(self, moment):
        """The number of samples that had arrived by monotonic time moment: a sound made at
        that moment or later can only appear at this index or after it."""
        with self._lock:
            blocks = numpy.searchsorted(self._arrivals, moment, side="right")
            return self._ends[blocks - 1] if blocks else 0


# --- what was played ----------------------------------------------------------------------


def frequency(midi_note):
    return 440.0 * 2 ** ((midi_note - 69) / 12)


def _spectrum(segment):
    """Magnitude spectrum and bin width, zero-padded to bins well under a Hz apart."""
    segment = numpy.asarray(segment, dtype=numpy.float64)
    size = max(1 << 16, 1 << int(len(segment) - 1).bit_length())
    return numpy.abs(numpy.fft.rfft(segment * numpy.hanning(len(segment)), size)), RATE / size


def _peak(spectrum, bin_width, hz):
    """The strongest bin within a quarter tone of hz."""
    band = spectrum[int(hz * 2 ** (-1 / 24) / bin_width):int(hz * 2 ** (1 / 24) / bin_width) + 2]
    return band.max() if len(band) else 0.0


# Where a candidate's spectrum should be empty, as fractions of its frequency past each
# harmonic: a candidate an octave, a fifth or a fourth above the note played meets the note's
# own partials there, while all its harmonics are among the note's too.
BETWEEN = (1 / 4, 1 / 3, 1 / 2, 2 / 3, 3 / 4)


def _score(spectrum, bin_width, midi_note, harmonics):
    f0 = frequency(midi_note)
    total = 0.0
    for k in range(1, harmonics + 1):
        # Lower partials weigh more, so that one pure partial is its own note rather than
        # the second harmonic of the note an octave below.
        total += (_peak(spectrum, bin_width, k * f0)
                  - max(_peak(spectrum, bin_width, (k - 1 + r) * f0) for r in BETWEEN)) / k ** 0.5
    return total / (spectrum.max() + 1e-12)


def note_score(segment, midi_note, harmonics=6):
    """How much segment (samples at 44100 Hz) sounds like midi_note, in units of its strongest
    partial: higher is likelier.

    Sums the note's first harmonics, since the strongest partial is often not the fundamental
    (TimGM6mb's piano at C4 peaks at its second), less the strongest partial found between each
    two, which a candidate too high by an octave, a fifth or a fourth meets.
    """
    return _score(*_spectrum(segment), midi_note, harmonics)


def best_note(segment, candidates=(60, 62, 64, 65, 67, 69, 71, 72), harmonics=6):
    """The candidate MIDI note that segment sounds most like.

    A segment of 100-200 ms from just after the onset works. It fails for instruments that
    sound in another octave than they are played (celesta, glockenspiel, Guitar Harmonics),
    organs whose stops add the octave below, bells, timpani and sound effects.
    """
    spectrum, bin_width = _spectrum(segment)
    return max(candidates, key=lambda note: _score(spectrum, bin_width, note, harmonics))


def struck_note(samples, onset, candidates=(60, 62, 64, 65, 67, 69, 71, 72), harmonics=6):
    """The candidate that a key struck at onset added to what already rang: the spectrum just
    after the onset less the one just before it, so that a note that rings on from before
    (as a SoundFont with a long piano release lets it) does not pass for the new one."""
    after, bin_width = _spectrum(samples[onset + RATE // 50:onset + RATE * 9 // 50])
    before = samples[max(0, onset - RATE * 8 // 50):max(0, onset - RATE // 100)]
    if len(before) > RATE // 50:
        rang, _ = _spectrum(before)
        after = numpy.clip(after - rang * (len(samples[onset + RATE // 50:onset + RATE * 9 // 50])
                                           / len(before)), 0, None)
    return max(candidates, key=lambda note: _score(after, bin_width, note, harmonics))


FRAME = RATE // 100  # 10 ms hops
WINDOW = 2048  # 46 ms, enough to tell semitones apart at C4
LOWEST, HIGHEST = 24, 108  # the semitone bands that onsets() compares, as MIDI notes


def _semitone_bands(samples):
    """Magnitude in each semitone band, for a window starting at every 10 ms hop."""
    count = len(samples) // FRAME
    padded = numpy.concatenate([samples, numpy.zeros(WINDOW)])
    windows = numpy.lib.stride_tricks.sliding_window_view(padded, WINDOW)[::FRAME][:count]
    spectra = numpy.abs(numpy.fft.rfft(windows * numpy.hanning(WINDOW), axis=1))
    hz = numpy.fft.rfftfreq(WINDOW, 1 / RATE)
    with numpy.errstate(divide="ignore"):
        band = numpy.round(69 + 12 * numpy.log2(hz / 440)) - LOWEST
    inside = (band >= 0) & (band <= HIGHEST - LOWEST)
    to_bands = numpy.zeros((len(hz), HIGHEST - LOWEST + 1))
    to_bands[numpy.flatnonzero(inside), band[inside].astype(int)] = 1
    return spectra @ to_bands


def onsets(samples, threshold=0.01, min_gap_seconds=0.1, novelty=0.4):
    """Sample indices where notes start in a recording of notes played back to back.

    Compares the spectrum, in semitone bands, of the 40 ms before each 10 ms hop with that of
    the 40 ms after it: a note starts where much of what sounds after is new. That holds for an
    attack out of silence or out of a decaying note, and for a new pitch with no dip in
    loudness. novelty is the share of the sound after that must be new, threshold the sample
    magnitude under which all counts as silence; of onsets closer than min_gap_seconds, the
    stronger stays. A note repeated without a new attack (a flute, strings) cannot be told
    from one long note, nor can slow attacks (strings, pads) be placed well.
    """
    samples = numpy.asarray(samples, dtype=numpy.float64)
    count = len(samples) // FRAME
    if count == 0:
        return []
    bands = _semitone_bands(samples)
    # Windows that end before hop i, and windows that start just after it.
    padded = numpy.concatenate([numpy.zeros((8, bands.shape[1])), bands,
                                numpy.zeros((8, bands.shape[1]))])
    before = sum(padded[8 + shift:8 + shift + count] for shift in range(-8, -4)) / 4
    after = sum(padded[8 + shift:8 + shift + count] for shift in range(1, 5)) / 4
    new = numpy.maximum(after - before, 0).sum(axis=1) / (after.sum(axis=1) + 1e-12)

    magnitude = numpy.abs(numpy.concatenate([samples, numpy.zeros(4 * FRAME)]))
    frame_peak = magnitude[:(count + 4) * FRAME].reshape(count + 4, FRAME).max(axis=1)
    loud_after = numpy.lib.stride_tricks.sliding_window_view(frame_peak, 4)[:count].max(axis=1)

    found = []
    for i in range(count):
        if new[i] < novelty or loud_after[i] <= threshold \
                or new[i] < new[max(0, i - 5):i + 6].max():
            continue
        if found and (i - found[-1]) * FRAME < min_gap_seconds * RATE:
            if new[i] > new[found[-1]]:
                found[-1] = i
            continue
        found.append(i)
    return [_attack(samples, i, threshold) for i in found]


def _attack(samples, hop, threshold):
    """Where the note that onsets() found at hop starts.

    The share of new sound stays high over several hops around an attack, and peaks early
    for a note struck again, so this looks from 50 ms before the hop to 60 ms after it: out of
    silence, for the first loud sample; else for the sharpest rise, in 2.5 ms steps, of the
    power of the sound's slope (an attack is rich in high partials, a decaying note is not).
    A new pitch without a new attack keeps the hop.
    """
    start, end = max(0, (hop - 5) * FRAME), min(len(samples), (hop + 6) * FRAME)
    piece = samples[start:end]
    loud = numpy.flatnonzero(numpy.abs(piece) > threshold)
    if len(loud) and not numpy.any(
            numpy.abs(samples[max(0, start - 3 * FRAME):start]) > threshold):
        return start + int(loud[0])
    step = RATE // 400
    slope = numpy.diff(piece, prepend=piece[:1])
    steps = len(slope) // step
    power = (slope[:steps * step].reshape(steps, step) ** 2).mean(axis=1) + 1e-12
    rises = [(power[k:k + 4].mean() / power[k - 4:k].mean(), k) for k in range(4, steps - 3)]
    rise, k = max(rises, default=(0, 0))
    return start + k * step if rise >= 2 else hop * FRAME
