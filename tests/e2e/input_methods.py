"""Japanese input methods for tests: IBus or Fcitx5, each with Mozc in hiragana.

Our users type with one of these on, and Mozc takes letters into a composition whenever the
focused widget says it accepts input-method text. A keyboard test therefore runs with one on,
and proves it is on before trusting a pass.

Mozc refuses to run as root, and then every key passes through untouched, so a test run as
root would prove nothing. The input method's buses also refuse other users, so the daemons,
the program and whatever reads the accessibility tree all run as one unprivileged user. The
simplest way there is for the whole test script to be that user: it calls
run_as_unprivileged_if_root() before it creates or starts anything, and so its X server, its
buses and its scratch directories are all nobody's. Since the checkout and the build may be
closed to nobody (a clone in root's home), the script runs from a copy in a scratch directory
of nobody's, with copies of the files its arguments name; it writes only there.

    sys.dont_write_bytecode = True  # this import runs as root, in the source tree
    import input_methods
    input_methods.run_as_unprivileged_if_root()
    ...
    method = input_methods.Fcitx5Mozc(home_dir, desktop.env)  # or IBusMozc
    try:
        method.prove_on(IM_PROBE)   # fails unless k a gives the preedit か
        program = subprocess.Popen([PROGRAM], env=method.env)
        ...                         # wait until its window has the focus
        method.activate()
        ...                         # type
    finally:
        method.stop()               # also ends the program, if it still runs

A test that reads the accessibility tree passes session_bus=desktop.env[
"DBUS_SESSION_BUS_ADDRESS"], so that the program finds the reader's accessibility bus.
"""
import glob
import os
import pwd
import re
import secrets
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import processes
from processes import marked_processes, read_line, stop_group
from processes import wait_for as _wait_for

UNPRIVILEGED_USER, UNPRIVILEGED_GROUP = "nobody", "nogroup"
SETPRIV = "/usr/bin/setpriv"

# Generous, because a busy two-core machine is slow to start daemons; a passing run never
# waits this long, since every wait polls for the thing it needs.
TIMEOUT = 60

# Every process an input method starts carries this in its environment. What leaves its
# process group (Mozc restarts its server double-forked, the bus starts helpers on demand)
# can only be found by what it inherited.
MARK = "PIROLUNE_TEST_INPUT_METHOD"

# Mozc under IBus reads its engine list from this file as well, so it has to be complete:
# a file that only turned the composition on would leave IBus with no Mozc engine at all.
MOZC_IBUS_CONFIG = """\
engines {
  name : "mozc-jp"
  longname : "Mozc"
  layout : "default"
  layout_variant : ""
  layout_option : ""
  rank : 80
}
active_on_launch: True
"""

FCITX5_CONFIG = """\
[Behavior]
ActiveByDefault=True
ShareInputState=All
"""

FCITX5_PROFILE = """\
[Groups/0]
Name=Default
Default Layout=us
DefaultIM=mozc

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=mozc
Layout=

[GroupOrder]
0=Default
"""

FCITX5_MOZC_CONFIG = "InitialMode=Hiragana\n"


def run_as_unprivileged_if_root(argv=None, realtime_audio=False):
    """Re-executes the running script as nobody if it runs as root, and returns otherwise.

    The script keeps its process ID, so whoever started it (CTest) can still signal it and
    sees its exit status. Root's home and runtime directory are closed to nobody; they are
    dropped from the environment rather than left to fail later. So may the checkout and the
    build be: nobody runs a copy of the scripts beside this module, and gets copies of the
    files that the arguments name, all in a scratch directory of its own, which desktop.py
    takes as its scratch directory and removes at the end. With realtime_audio, nobody may
    run a sound server's audio in real time, as a desktop user's server does.
    """
    if os.geteuid() != 0:
        return
    argv = sys.argv if argv is None else argv
    user = pwd.getpwnam(UNPRIVILEGED_USER)
    scratch = tempfile.mkdtemp(prefix="pirolune-e2e-")
    scripts = os.path.join(scratch, "scripts")
    os.mkdir(scripts)
    here = os.path.dirname(os.path.abspath(__file__))
    for name in os.listdir(here):
        if name.endswith(".py"):
            shutil.copy(os.path.join(here, name), scripts)
    script = os.path.join(scripts, os.path.basename(argv[0]))
    shutil.copy(argv[0], script)
    args = []
    for i, arg in enumerate(argv[1:]):
        if os.path.isfile(arg):
            copy = os.path.join(scratch, "files", str(i), os.path.basename(arg))
            os.makedirs(os.path.dirname(copy))
            shutil.copy2(arg, copy)  # with its mode, so that a program stays executable
            arg = copy
        args.append(arg)
    for parent, directories, files in os.walk(scratch):
        for name in [parent] + [os.path.join(parent, name) for name in directories + files]:
            os.chown(name, user.pw_uid, user.pw_gid)

    env = dict(os.environ, HOME=user.pw_dir, USER=UNPRIVILEGED_USER, LOGNAME=UNPRIVILEGED_USER,
               TMPDIR=scratch, **{processes.SCRATCH_VARIABLE: scratch})
    env.pop("XDG_RUNTIME_DIR", None)
    # A desktop user's sound server runs its audio in real time, by the limits Debian's
    # pipewire package gives its group or through RTKit, as root's does anyway. nobody has
    # neither, and root here may not raise the limits, so nobody keeps the one capability
    # that stands for them; without it nobody's server is starved on a busy machine and
    # drops what a test plays. It opens no file that the user could not.
    capabilities = ["--inh-caps=+sys_nice", "--ambient-caps=+sys_nice"] if realtime_audio else []
    os.chdir(scratch)  # the one CTest gave is root's
    sys.stdout.flush()
    sys.stderr.flush()
    os.execve(SETPRIV, [SETPRIV, f"--reuid={UNPRIVILEGED_USER}",
                        f"--regid={UNPRIVILEGED_GROUP}", "--clear-groups", *capabilities, "--",
                        sys.executable, "-B", script, *args], env)


def die_with_parent():
    """Run in a child before it starts: ends it if this process is killed without cleaning up,
    as CTest does at its time limit."""
    processes.die_with_parent()


def wait_for(what, probe, timeout=TIMEOUT):
    return _wait_for(what, probe, timeout)


def end_marked(entry, timeout=10):
    """Ends every process carrying entry: asks first, then kills what is left."""
    deadline = time.monotonic() + timeout
    sent = signal.SIGTERM
    while pids := marked_processes(entry):
        if time.monotonic() > deadline:
            if sent == signal.SIGKILL:
                raise AssertionError(f"processes {pids} outlived SIGKILL")
            sent, deadline = signal.SIGKILL, time.monotonic() + timeout
        for pid in pids:
            try:
                os.kill(pid, sent)
            except ProcessLookupError:
                pass
        time.sleep(0.05)


def tail(path, lines=15):
    try:
        with open(path, errors="replace") as log:
            return "".join(log.readlines()[-lines:])
    except OSError:
        return ""


class Probe:
    """The probe program under an input method: what its focused line edit receives."""

    def __init__(self, path, env):
        self.process = processes.start_watched([path], env=env, stdin=subprocess.DEVNULL,
                                               stdout=subprocess.PIPE)
        self.lines = []
        self._buffer = b""

    def wait_for_line(self, *wanted, timeout=TIMEOUT):
        """Reads lines until one of wanted comes, and returns it; None if the probe ends first
        or time runs out."""
        deadline = time.monotonic() + timeout
        while not (found := next((line for line in self.lines if line in wanted), None)):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                return None
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                return None
            self._buffer += chunk
            *done, self._buffer = self._buffer.split(b"\n")
            self.lines += [line.decode() for line in done]
        return found

    def stop(self):
        stop_group(self.process)
        self.process.stdout.close()


class InputMethod:
    """One input method with Mozc, running as this process's user with its own session bus.

    home_dir is an empty directory of ours that becomes HOME and holds the XDG directories,
    the configuration and the daemons' logs; the caller removes it after stop(). display_env
    is the environment to start from: it names the X display. With session_bus (an address)
    the input method joins that bus instead of starting one of its own.

    env is what the program needs to use the input method: QT_IM_MODULE, the bus, HOME and
    the XDG directories, and the mark by which stop() finds everything left over.
    """

    name = None
    log_name = None

    def __init__(self, home_dir, display_env, session_bus=None):
        if os.geteuid() == 0:
            raise AssertionError("Mozc refuses to run as root, and every key would pass through "
                                 "untouched: call run_as_unprivileged_if_root() first")
        self.home = home_dir
        self.processes = []
        mark = f"{os.getpid()}-{secrets.token_hex(8)}"
        self._mark_entry = f"{MARK}={mark}".encode()
        self.env = dict(processes.marked(display_env), HOME=home_dir, **{MARK: mark},
                        XDG_CONFIG_HOME=os.path.join(home_dir, ".config"),
                        XDG_DATA_HOME=os.path.join(home_dir, ".local", "share"),
                        XDG_STATE_HOME=os.path.join(home_dir, ".local", "state"),
                        XDG_CACHE_HOME=os.path.join(home_dir, ".cache"),
                        XDG_RUNTIME_DIR=os.path.join(home_dir, "runtime"))
        for name in ("QT_IM_MODULES", "IBUS_ADDRESS", "IBUS_ADDRESS_FILE", "GTK_IM_MODULE"):
            self.env.pop(name, None)  # left from the desktop this test was started on
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"):
            os.makedirs(self.env[name], exist_ok=True)
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.log = os.path.join(home_dir, self.log_name)
        try:
            self._write_config(self.env["XDG_CONFIG_HOME"])
            if session_bus:
                self.env["DBUS_SESSION_BUS_ADDRESS"] = session_bus
            else:
                self.env["DBUS_SESSION_BUS_ADDRESS"] = self._start_bus()
            self._start_mozc_server()
            self._start()
        except BaseException:
            self.stop()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def _start_bus(self):
        read_end, write_end = os.pipe()
        # Its socket goes in our runtime directory, which goes with the test even when the
        # bus was killed too hard to remove the socket itself.
        self._spawn(["dbus-daemon", "--session", "--nofork", "--nosyslog",
                     f"--address=unix:dir={self.env['XDG_RUNTIME_DIR']}",
                     f"--print-address={write_end}"], pass_fds=[write_end])
        os.close(write_end)
        return read_line(read_end, f"the session bus for {self.name}", TIMEOUT)

    def _start_mozc_server(self):
        """Starts Mozc's conversion server and waits until it listens.

        Left to the input method, the server starts with the first window, and now and then
        the engine then waits 15 s for it; started here, it is ready before anybody asks.
        """
        self._spawn(["/usr/lib/mozc/mozc_server"])
        # The server writes its address into this file as it starts to listen.
        address = os.path.join(self.env["XDG_CONFIG_HOME"], "mozc", ".session.ipc")
        wait_for("Mozc's conversion server to listen",
                 lambda: self._check_running() or (os.path.exists(address)
                                                    and os.path.getsize(address) > 0))

    def _spawn(self, args, **options):
        """Starts a daemon in a process group of its own, its output going to the log."""
        with open(self.log, "ab") as log:
            process = processes.start_watched(args, env=self.env, stdin=subprocess.DEVNULL,
                                              stdout=log, stderr=log, **options)
        self.processes.append(process)
        return process

    def _run(self, *args, timeout=TIMEOUT):
        """Runs a command-line client of the input method; returns its exit status and output."""
        done = subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=timeout)
        return done.returncode, done.stdout.strip()

    def _fail(self, message):
        raise AssertionError(f"{self.name}: {message}\n--- end of {self.log}:\n{tail(self.log)}")

    def _check_running(self):
        for process in self.processes:
            if process.poll() is not None:
                self._fail(f"{process.args[0]} ended with status {process.returncode}")

    def prove_on(self, probe_path):
        """Types k a into the probe's focused line edit and requires the composition か."""
        probe = Probe(probe_path, dict(self.env, QT_QPA_PLATFORM="xcb"))
        try:
            if not probe.wait_for_line("focus"):
                self._fail(f"the probe never had the keyboard focus; it wrote {probe.lines}")
            self.activate()
            subprocess.run(["xdotool", "key", "--delay", "50", "k", "a"], env=self.env,
                           check=True, stdin=subprocess.DEVNULL, timeout=TIMEOUT)
            # A plain a is the end of it: the input method let the keys through.
            if probe.wait_for_line("preedit か", "key a", timeout=10) != "preedit か":
                self._fail(f"typing k a gave no composition か; the probe got {probe.lines}")
        finally:
            probe.stop()

    def stop(self):
        """Ends the daemons, the bus, and everything else that carries this input method's mark."""
        for process in reversed(self.processes):
            stop_group(process)
        end_marked(self._mark_entry)


class IBusMozc(InputMethod):
    """ibus-daemon with its Mozc engine; the program gets QT_IM_MODULE=ibus."""

    name = "IBus with Mozc"
    log_name = "ibus-daemon.log"

    def _write_config(self, config_home):
        # Read when the engine starts, so it has to be in place before the daemon is.
        os.makedirs(os.path.join(config_home, "mozc"), exist_ok=True)
        with open(os.path.join(config_home, "mozc", "ibus_config.textproto"), "w") as file:
            file.write(MOZC_IBUS_CONFIG)

    def _start(self):
        # Without a panel, an emoji picker or a settings store there are fewer processes to
        # wait for, and none of them takes part in composing.
        self._spawn(["ibus-daemon", "--panel=disable", "--emoji-extension=disable",
                     "--config=disable"])
        bus_dir = os.path.join(self.env["XDG_CONFIG_HOME"], "ibus", "bus")

        def address_file():
            self._check_running()
            files = glob.glob(os.path.join(bus_dir, "*"))
            return files[0] if len(files) == 1 else None

        # Qt's IBus plugin ignores IBUS_ADDRESS and reads the address from this file.
        self.env["IBUS_ADDRESS_FILE"] = wait_for(f"{self.name} to write its address", address_file)
        self.env["QT_IM_MODULE"] = "ibus"
        wait_for(f"{self.name} to list the engine mozc-jp",
                 lambda: "mozc-jp" in self._run("ibus", "list-engine")[1].split())
        # The engine starts on the first request for it; better before any window waits.
        self._use_mozc()

    def _has_focused_context(self):
        self._check_running()
        with open(self.env["IBUS_ADDRESS_FILE"]) as file:
            address = next(line.split("=", 1)[1].strip() for line in file
                           if line.startswith("IBUS_ADDRESS="))
        status, reply = self._run(
            "dbus-send", f"--address={address}", "--print-reply", "--dest=org.freedesktop.IBus",
            "/org/freedesktop/IBus", "org.freedesktop.IBus.CurrentInputContext")
        return status == 0 and "InputContext" in reply

    def _use_mozc(self):
        """Makes Mozc the engine; `ibus engine mozc-jp` fails even when it works, so ask after."""
        def engine_is_mozc():
            self._check_running()
            if self._run("ibus", "engine")[1] == "mozc-jp":
                return True
            try:
                # The daemon may wait 15 s for an engine that does not come, and then give up;
                # asking again is quicker.
                self._run("ibus", "engine", "mozc-jp", timeout=3)
            except subprocess.TimeoutExpired:
                pass
            return False

        wait_for(f"{self.name} to take mozc-jp as its engine", engine_is_mozc)

    def wait_for_window(self):
        """Waits until the focused window has reached IBus, from which on its keys go through
        it. Unlike activate() it needs no focused box that takes a composition; the engine
        is the one global to the daemon."""
        wait_for(f"the focused window to reach {self.name}", self._has_focused_context)

    def activate(self):
        """Waits until the focused window has reached IBus, and makes sure Mozc is the engine."""
        wait_for(f"the focused window to reach {self.name}", self._has_focused_context)
        self._use_mozc()


class Fcitx5Mozc(InputMethod):
    """fcitx5 with its Mozc addon; the program gets QT_IM_MODULE=fcitx."""

    name = "Fcitx5 with Mozc"
    log_name = "fcitx5.log"

    def _write_config(self, config_home):
        files = {"config": FCITX5_CONFIG, "profile": FCITX5_PROFILE,
                 "conf/mozc.conf": FCITX5_MOZC_CONFIG}
        for name, text in files.items():
            path = os.path.join(config_home, "fcitx5", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as file:
                file.write(text)

    def _start(self):
        self._spawn(["fcitx5", "--disable=wayland,waylandim"])
        self.env["QT_IM_MODULE"] = "fcitx"

        # Anything that calls Fcitx5 before it owns its name has the bus start a second one,
        # which wins the name, so that ours exits; asking who owns the name starts nothing.
        def owns_its_name():
            self._check_running()
            status, reply = self._run(
                "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                "string:org.fcitx.Fcitx5")
            return status == 0 and reply.endswith("boolean true")

        wait_for(f"{self.name} to take its name on the session bus", owns_its_name)

    def _window_has_context(self):
        """Whether a window has its input context, and has taken the reply that made it."""
        self._check_running()
        status, reply = self._run(
            "dbus-send", "--session", "--print-reply", "--dest=org.fcitx.Fcitx5", "/controller",
            "org.fcitx.Fcitx.Controller1.DebugInfo")
        # The window sets its capabilities once it has its context; until then it lets keys
        # pass. Whether Fcitx5 counts the context focused does not matter, since each key
        # focuses it first.
        return status == 0 and re.search(r"^\s*IC \[.* cap:[1-9]", reply, re.MULTILINE)

    def wait_for_window(self):
        """Waits until a window has its input context, from which on its keys go through
        Fcitx5. Unlike activate() it needs no focused box that takes a composition, and so
        suits a window that has none: Mozc is on in it as it was in the last window, since
        every window shares the one state."""
        wait_for(f"the window to reach {self.name}", self._window_has_context)

    def activate(self):
        """Turns Mozc on for the focused window, once that window has its input context."""
        def mozc_is_on():
            self._check_running()
            self._run("fcitx5-remote", "-o")
            self._run("fcitx5-remote", "-s", "mozc")
            # 2 is "active": the focused window's input goes to the input method.
            return (self._run("fcitx5-remote", "-n")[1] == "mozc"
                    and self._run("fcitx5-remote")[1] == "2")

        wait_for(f"the window to reach {self.name}", self._window_has_context)
        wait_for(f"{self.name} to turn Mozc on", mozc_is_on)


INPUT_METHODS = (IBusMozc, Fcitx5Mozc)
