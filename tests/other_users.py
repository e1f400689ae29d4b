"""Other users, for the tests of files that a user plants for another.

Only root can run a program as another user and give files away; anyone else skips those
tests. The program's copy and its files must lie in folders the other user can reach.
"""
import os
import pwd
import shutil
import subprocess

ROOT = os.geteuid() == 0
SETPRIV = shutil.which("setpriv")


def uid(user):
    return pwd.getpwnam(user).pw_uid


def gid(user):
    return pwd.getpwnam(user).pw_gid


def as_user(user, argv):
    """argv, run as user (by name) with that user's own group alone."""
    if user == "root":
        return list(argv)
    return [SETPRIV, "--reuid=%d" % uid(user), "--regid=%d" % gid(user), "--clear-groups",
            "--"] + list(argv)


def give(path, user):
    """Gives path (a link itself, never what it names) to user."""
    os.lchown(path, uid(user), gid(user))


def kernel_opens(user, path):
    """Whether the kernel's own open for writing lets user open path: without creating it,
    without blocking, as a shell's redirection would but for O_CREAT and O_TRUNC."""
    probe = ("import os, sys\n"
             "try:\n"
             "    os.close(os.open(sys.argv[1], os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY))\n"
             "except OSError:\n"
             "    sys.exit(1)\n")
    return subprocess.run(as_user(user, ["/usr/bin/python3", "-c", probe, path])).returncode == 0


def protected_symlinks():
    """fs.protected_symlinks: whether the kernel refuses to follow another user's link in a
    sticky world-writable folder."""
    try:
        with open("/proc/sys/fs/protected_symlinks") as setting:
            return setting.read().strip() == "1"
    except OSError:
        return False


def open_to_all(directory, program):
    """Opens the test's own folder to other users and gives them a copy of the program
    there, since the build may lie in a folder closed to them. Returns the copy."""
    os.chmod(directory, 0o755)
    copy = os.path.join(directory, "bin", os.path.basename(program))
    os.makedirs(os.path.dirname(copy), mode=0o755, exist_ok=True)
    shutil.copy2(program, copy)
    return copy
