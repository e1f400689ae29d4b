"""What the end-to-end scripts share for the processes they start: waiting for a condition,
reading the line a daemon reports on start, ending a process with what it started, and
finding what left its group by a mark in its environment. Importing it starts nothing."""
import os
import select
import signal
import subprocess
import time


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
