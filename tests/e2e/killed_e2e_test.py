#!/usr/bin/python3
"""A test that is killed mid-run leaves nothing running: its X server, buses, sound servers,
recorders, input methods and the program end within seconds, daemons that left their process
group included, and its scratch directory goes.

usage: killed_e2e_test.py PIROLUNE

The test runs this script again as a scenario, which starts every kind of server the harness
has and the program, clicks a key and waits; then the test SIGKILLs the scenario's process
group, as CTest does at its time limit. The test is a child subreaper, so whatever the
scenario started becomes the test's child once its parent is gone, double-forked daemons
too: what is left is what still runs below this process, and other tests' processes, which
run side by side, are never counted.
"""
import ctypes
import os
import signal
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True  # the imports below may still run as root, in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import input_methods  # noqa: E402
from processes import read_line  # noqa: E402

SCENARIO = "--scenario"
if len(sys.argv) < 2:
    sys.exit(__doc__)
PROGRAM = os.path.abspath(sys.argv[1])

PR_SET_CHILD_SUBREAPER = 36
# Generous for a sanitizer build on a busy two-core machine; a passing run takes seconds.
START_TIMEOUT = 150
# The guard ends everything at once; this bounds a machine too busy to schedule it.
LEFT_TIMEOUT = 15
# Every kind of process the scenario starts, by the name it runs under.
EXPECTED = {"Xvfb", "dbus-daemon", "pulseaudio", "pipewire", "wireplumber", "pipewire-pulse",
            "parec", "ibus-daemon", "fcitx5", "mozc_server", "pirolune"}


def scenario():
    """Starts the servers and the program, says where its scratch directory is, and waits
    to be killed."""
    input_methods.run_as_unprivileged_if_root()  # Mozc refuses root
    import tempfile
    from desktop import Desktop, Pirolune, scratch
    from sound_servers import PipeWireServer, PulseAudioServer, Recorder

    desktop = Desktop()
    servers = [PulseAudioServer(scratch), PipeWireServer(scratch)]
    for server in servers:
        server.start()
        server.wait_ready()
        Recorder(server).start()
    # IBus on the desktop's bus, where the program finds the accessibility bus; Fcitx5 on
    # a bus of its own.
    ibus = input_methods.IBusMozc(tempfile.mkdtemp(dir=scratch), desktop.env,
                                  session_bus=desktop.env["DBUS_SESSION_BUS_ADDRESS"])
    input_methods.Fcitx5Mozc(tempfile.mkdtemp(dir=scratch), desktop.env)
    app = Pirolune(PROGRAM, desktop, tempfile.mkdtemp(dir=scratch),
                   env=servers[1].client_env(ibus.env))
    app.press_keys([0])  # and so opens its stream
    print("ready", scratch, flush=True)
    time.sleep(START_TIMEOUT)


def descendants():
    """{pid: command name} of the live processes below this one; reaps those that ended."""
    while True:
        try:
            if os.waitpid(-1, os.WNOHANG)[0] == 0:
                break
        except ChildProcessError:
            break
    parents, names = {}, {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as stat:
                fields = stat.read()
        except OSError:
            continue
        command = fields[fields.index("(") + 1:fields.rindex(")")]
        state, ppid = fields[fields.rindex(")") + 2:].split()[:2]
        if state != "Z":
            parents[int(name)], names[int(name)] = int(ppid), command
    below, frontier = {}, [os.getpid()]
    while frontier:
        parent = frontier.pop()
        for pid, ppid in parents.items():
            if ppid == parent and pid not in below:
                below[pid] = names[pid]
                frontier.append(pid)
    return below


def kill_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


class Killed(unittest.TestCase):
    def test_nothing_is_left_after_sigkill_mid_run(self):
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1)
        read_end, write_end = os.pipe()
        child = subprocess.Popen([sys.executable, "-B", os.path.abspath(__file__), PROGRAM,
                                  SCENARIO], stdin=subprocess.DEVNULL, stdout=write_end,
                                 start_new_session=True)
        os.close(write_end)
        self.addCleanup(kill_group, child)
        word, scratch = read_line(read_end, "the scenario to start", START_TIMEOUT).split(" ", 1)
        self.assertEqual(word, "ready")
        running = descendants()
        self.assertLessEqual(EXPECTED, set(running.values()),
                             f"the scenario did not start all it should: {running}")

        kill_group(child)
        deadline = time.monotonic() + LEFT_TIMEOUT
        while (left := descendants()) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(left, f"{len(left)} of {len(running)} processes still ran "
                               f"{LEFT_TIMEOUT} s after the kill: {sorted(left.items())}")
        self.assertFalse(os.path.exists(scratch), f"{scratch} was left behind")


if __name__ == "__main__":
    if sys.argv[2:] == [SCENARIO]:
        scenario()
    else:
        del sys.argv[1:]  # what remains belongs to unittest
        unittest.main(verbosity=2)
