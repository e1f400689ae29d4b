"""What the end-to-end scripts share for the processes they start: waiting for a condition,
reading the line a daemon reports on start, ending a process with what it started, and
finding what left its group by a mark in its environment. Importing it starts nothing.

A test that is killed (CTest's time limit sends SIGKILL to its process group) cleans up
nothing itself, and what it started runs on in sessions of its own. So the first process a
test starts through start_watched() is a guard in a session of its own: it holds a pipe from
the test, and when the pipe closes, however the test ended, it kills the process groups it
was told of and every process whose environment carries the test's mark (double-forked
daemons included), and removes the directories it was told of.
"""
import ctypes
import os
import secrets
import select
import shutil
import signal
import subprocess
import sys
import time

# Every process a test starts carries RUN_MARK=<its value> in its environment.
RUN_MARK = "PIROLUNE_TEST_RUN"
PR_SET_PDEATHSIG = 1

# Looked up now, so that a child between fork and exec only makes the call.
_prctl = ctypes.CDLL(None, use_errno=True).prctl
# (the pid it guards, the pipe's write end, the mark entry, directories told, its Popen)
_guard = None

# Names the scratch directory that a script handed over to another user is to use, since it
# may not read the one it was given.
SCRATCH_VARIABLE = "PIROLUNE_TEST_SCRATCH"


def wait_for(what, probe, timeout, interval=0.05):
    """Calls probe until it returns something true, and returns that; fails after timeout.
    What probe raises goes through: a daemon found dead is not waited for."""
    deadline = time.monotonic() + timeout
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def read_line(fd, what, timeout):
    """Reads one line that a child writes to fd and closes fd, failing if it never comes."""
    data = b""
    deadline = time.monotonic() + timeout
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


def stop_group(process):
    """Ends a process and everything still in its process group (each runs in its own)."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(timeout=10)
        except ProcessLookupError:
            pass
    # Helpers that a bus started on demand stay in the group after their parent ends.
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    forget_group(process)


def marked_processes(entry):
    """The processes, other than this one, whose environment holds entry (b"NAME=value"). A
    process keeps the environment it started with, so this finds daemons that left their
    process group."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as environ:
                if entry in environ.read().split(b"\0"):
                    found.append(int(name))
        except OSError:  # somebody else's, or gone already
            pass
    return found


def die_with_parent():
    """Run in a child before it starts: ends it when this process dies, however it dies."""
    _prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def guard():
    """Starts this test process's guard if it has none yet, and marks os.environ, so that
    whatever starts from now on carries the mark. Returns the mark entry (b"NAME=value")."""
    global _guard
    if _guard is not None and _guard[0] == os.getpid():
        return _guard[2]
    mark = f"{os.getpid()}-{secrets.token_hex(8)}"
    read_end, write_end = os.pipe()  # neither end is inherited by what the test starts
    env = {name: value for name, value in os.environ.items() if name != RUN_MARK}
    env["PYTHONPATH"] = os.path.dirname(os.path.abspath(__file__))
    watcher = subprocess.Popen(
        [sys.executable, "-B", "-c", "import processes; processes._watch()", RUN_MARK, mark],
        stdin=read_end, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
        start_new_session=True, close_fds=True)
    os.close(read_end)
    # Never waited for: it ends after this process has, and init or a subreaper reaps it.
    os.environ[RUN_MARK] = mark
    _guard = (os.getpid(), write_end, f"{RUN_MARK}={mark}".encode(), set(), watcher)
    return _guard[2]


def _tell_guard(line):
    if _guard is not None and _guard[0] == os.getpid():
        try:
            os.write(_guard[1], line.encode() + b"\n")
        except OSError:  # a guard that somebody killed must not fail the test
            pass


def remove_at_end(path):
    """Has the guard remove directory path after the test, if the test did not."""
    guard()
    path = os.path.abspath(path)
    if path not in _guard[3]:
        _guard[3].add(path)
        _tell_guard(f"directory {path}")


def marked(env):
    """A copy of env with the test's mark, for a process that is not started by
    start_watched(), such as a command-line client that might hang."""
    name, value = guard().decode().split("=", 1)
    return dict(env, **{name: value})


def start_watched(args, env=None, **options):
    """subprocess.Popen(args) in a session of its own, carrying the test's mark, killed when
    this process dies, and its group killed by the guard unless stop_group() ended it.

    The kernel kills the child when the thread that started it ends, so start long-lived
    processes from the main thread."""
    env = marked(os.environ if env is None else env)
    options.setdefault("preexec_fn", die_with_parent)
    process = subprocess.Popen(args, env=env, start_new_session=True, **options)
    _tell_guard(f"group {process.pid}")
    return process


def forget_group(process):
    """Tells the guard that process's group has ended, so that a later one that happens to
    take the same number is left alone."""
    _tell_guard(f"ended {process.pid}")


def _kill_marked(entry, timeout=30):
    """SIGKILLs every process carrying entry until none is left, or timeout passes."""
    deadline = time.monotonic() + timeout
    while (pids := marked_processes(entry)) and time.monotonic() < deadline:
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.02)  # a process killed while it forked leaves a child for the next round


def _watch():
    """The guard: waits until the test closes its pipe (on stdin), then ends what it left."""
    entry = f"{sys.argv[1]}={sys.argv[2]}".encode()
    groups, directories, pending = set(), [], b""
    while chunk := os.read(0, 4096):
        pending += chunk
        *lines, pending = pending.split(b"\n")
        for line in lines:
            what, _, value = line.decode().partition(" ")
            if what == "group":
                groups.add(int(value))
            elif what == "ended":
                groups.discard(int(value))
            elif what == "directory":
                directories.append(value)
    for group in groups:
        try:
            os.killpg(group, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
    _kill_marked(entry)
    for directory in directories:
        shutil.rmtree(directory, ignore_errors=True)
