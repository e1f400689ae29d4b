#!/usr/bin/python3
"""pirolune --export-audio OUT FILE, run as a script would run it: no display, no sound server.

usage: export_audio_test.py PIROLUNE

mido writes the MIDI files that go in, python3-soundfile reads the audio that comes out:
neither is our own code.
"""
import os
import pty
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

from mido_melody import write_midi
import other_users
from other_users import ROOT, as_user, give
import numpy
import soundfile

if len(sys.argv) < 2:
    sys.exit(__doc__)
PROGRAM = os.path.abspath(sys.argv[1])
del sys.argv[1:]

NOTES = [60, 64, 67, 72]  # ド ミ ソ ド↑
TIMEOUT = 120
# Nothing of the machine's desktop or sound: no display, no server to reach.
ENV = {key: value for key, value in os.environ.items()
       if key not in ("DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER", "XDG_RUNTIME_DIR")}
ENV["PULSE_SERVER"] = "unix:/nonexistent"


def export(output, source, **options):
    return subprocess.run([PROGRAM, "--export-audio", output, source], env=ENV,
                          capture_output=True, text=True, timeout=TIMEOUT,
                          stdin=subprocess.DEVNULL, **options)


class ExportAudio(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory(prefix="export-")
        self.addCleanup(self.directory.cleanup)
        self.dir = self.directory.name
        self.midi = os.path.join(self.dir, "in.mid")
        write_midi(self.midi, NOTES, 8)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def test_each_type_holds_the_melody(self):
        for name, rate in (("out.wav", 44100), ("out.flac", 44100), ("out.ogg", 44100),
                           ("out.opus", 48000), ("out.mp3", 44100)):
            with self.subTest(name=name):
                done = export(self.path(name), self.midi)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                samples, file_rate = soundfile.read(self.path(name))
                self.assertEqual((file_rate, samples.shape[1]), (rate, 2))
                loud = numpy.nonzero(numpy.abs(samples).max(axis=1) > 1e-3)[0]
                self.assertLess(loud[0], 0.04 * rate, "the first note starts at once")
                melody = len(NOTES) * 0.25 * rate
                self.assertGreater(loud[-1], melody + 0.1 * rate, "the release is kept")
                self.assertLess(len(samples), melody + 5.1 * rate, "no more than the tail")
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["in.mid", "out.flac", "out.mp3", "out.ogg", "out.opus", "out.wav"])

    def test_failures_say_why_in_one_line_and_keep_the_earlier_file(self):
        with open(self.path("earlier.wav"), "wb") as file:
            file.write(b"earlier")
        with open(self.path("notes.txt"), "w") as file:
            file.write("not a MIDI file\n")
        os.mkdir(self.path("in the way.wav"))
        cases = [  # (output, input, status, the file the line names)
            ("earlier.wav", self.path("notes.txt"), 1, self.path("notes.txt")),
            ("earlier.wav", self.path("missing.mid"), 1, self.path("missing.mid")),
            ("in the way.wav", self.midi, 1, self.path("in the way.wav")),
            ("no/such/dir.wav", self.midi, 1, self.path("no/such/dir.wav")),
            ("earlier.txt", self.midi, 2, self.path("earlier.txt")),
        ]
        for output, source, status, named in cases:
            with self.subTest(output=output, source=source):
                done = export(self.path(output), source)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertTrue(done.stderr.startswith("pirolune: %s: " % named), done.stderr)
                self.assertEqual(done.stdout, "")
        with open(self.path("earlier.wav"), "rb") as file:
            self.assertEqual(file.read(), b"earlier")
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["earlier.wav", "in the way.wav", "in.mid", "notes.txt"])

    def test_progress_on_a_terminal(self):
        write_midi(self.midi, NOTES * 50, 64)  # 400 s of sound
        status, shown = self.run_on_a_terminal(
            [PROGRAM, "--export-audio", self.path("out.flac"), self.midi])
        self.assertEqual(status, 0, shown)
        self.assertIn(b"100 %", shown)
        self.assertIn(b"\r", shown)
        self.assertTrue(os.path.isfile(self.path("out.flac")))


    def test_what_is_not_a_regular_file_is_refused_and_left_as_it_was(self):
        os.mkfifo(self.path("pipe.wav"))
        os.symlink("pipe.wav", self.path("to-pipe.flac"))
        os.symlink("nothing.wav", self.path("dangling.wav"))
        cases = [  # (output, a part of the reason)
            ("pipe.wav", "a FIFO"),
            ("to-pipe.flac", "a FIFO"),
            ("dangling.wav", "a symbolic link to no file"),
        ]
        if ROOT:  # a device node of the test's own, never one of the machine's
            os.mknod(self.path("null.wav"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            os.symlink("null.wav", self.path("to-null.mp3"))
            cases += [("null.wav", "a character device"), ("to-null.mp3", "a character device")]
        before = sorted(os.listdir(self.dir))
        for output, reason in cases:
            with self.subTest(output=output):
                done = export(self.path(output), self.midi)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertTrue(done.stderr.startswith("pirolune: %s: " % self.path(output)),
                                done.stderr)
                self.assertIn(reason, done.stderr)
                self.assertEqual(sorted(os.listdir(self.dir)), before)
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("pipe.wav")).st_mode))

    def test_a_name_too_long_for_its_temporary_is_refused_before_the_render(self):
        # NAME.XXXXXX is written beside it, in a folder that takes 255 bytes a name.
        for length in (249, 255):
            with self.subTest(length=length):
                name = self.path("n" * (length - 5) + ".flac")
                with open(name, "wb") as file:
                    file.write(b"earlier")
                shown = self.on_a_terminal([PROGRAM, "--export-audio", name, self.midi])
                self.assertNotIn(b"%", shown, "no progress: nothing was rendered")
                self.assertEqual(len(shown.strip().splitlines()), 1, shown)
                self.assertTrue(shown.startswith(b"pirolune: " + os.fsencode(name)), shown)
                self.assertIn(b"too long", shown)
                with open(name, "rb") as file:
                    self.assertEqual(file.read(), b"earlier")
                os.remove(name)
        self.assertEqual(os.listdir(self.dir), ["in.mid"])

    def test_names_byte_for_byte_and_links_of_the_users_own(self):
        name = os.fsencode(self.dir) + b"/\xff.wav"
        done = subprocess.run([os.fsencode(PROGRAM), b"--export-audio", name,
                               os.fsencode(self.midi)], env=ENV, capture_output=True,
                              timeout=TIMEOUT, stdin=subprocess.DEVNULL)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        with open(name, "rb") as file:  # soundfile takes names as text only
            self.assertEqual(soundfile.info(file).samplerate, 44100)
        os.mkdir(self.path("real"))
        with open(self.path("real", "take.ogg"), "wb") as file:
            file.write(b"earlier")
        os.symlink("real/take.ogg", self.path("take.ogg"))
        done = export(self.path("take.ogg"), self.midi)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual(os.readlink(self.path("take.ogg")), "real/take.ogg")
        self.assertEqual(soundfile.info(self.path("real", "take.ogg")).format, "OGG")
        self.assertEqual(sorted(os.listdir(os.fsencode(self.dir))),
                         [b"in.mid", b"real", b"take.ogg", b"\xff.wav"])
        self.assertEqual(os.listdir(self.path("real")), ["take.ogg"])

    def test_ctrl_c_ends_the_render_and_leaves_the_earlier_file_alone(self):
        write_midi(self.midi, NOTES * 50, 64)  # 400 s of sound
        with open(self.path("earlier.flac"), "wb") as file:
            file.write(b"earlier")
        for stop in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=stop):
                leader, follower = pty.openpty()
                process = subprocess.Popen(
                    [PROGRAM, "--export-audio", self.path("earlier.flac"), self.midi], env=ENV,
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=follower)
                os.close(follower)
                shown = b""
                while b"%" not in shown:  # the render has begun
                    shown += os.read(leader, 4096)
                process.send_signal(stop)
                self.assertEqual(process.wait(timeout=TIMEOUT), -stop)
                os.close(leader)
                self.assertEqual(sorted(os.listdir(self.dir)), ["earlier.flac", "in.mid"])
                with open(self.path("earlier.flac"), "rb") as file:
                    self.assertEqual(file.read(), b"earlier")

    @unittest.skipUnless(ROOT, "only root can plant files as other users")
    def test_another_users_file_in_a_sticky_folder_is_refused_before_the_render(self):
        # Writable by all, so that it opens; but only its owner may replace it there.
        program = other_users.open_to_all(self.dir, PROGRAM)
        shared = self.path("shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        take = os.path.join(shared, "take.wav")
        with open(take, "wb") as file:
            file.write(b"theirs")
        os.chmod(take, 0o666)
        give(take, "daemon")
        shown = self.on_a_terminal(as_user("nobody", [program, "--export-audio", take,
                                                      self.midi]))
        self.assertNotIn(b"%", shown, "no progress: nothing was rendered")
        self.assertEqual(len(shown.strip().splitlines()), 1, shown)
        self.assertTrue(shown.startswith(b"pirolune: " + os.fsencode(take) + b": "), shown)
        self.assertIn(b"sticky folder", shown)
        self.assertEqual(os.listdir(shared), ["take.wav"])
        with open(take, "rb") as file:
            self.assertEqual(file.read(), b"theirs")

    def run_on_a_terminal(self, arguments):
        """The exit status, and what the program showed on a terminal as its standard error."""
        leader, follower = pty.openpty()
        self.addCleanup(os.close, leader)
        process = subprocess.Popen(arguments, env=ENV, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=follower)
        os.close(follower)
        shown = b""
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # the program has closed its end
                break
            if not chunk:
                break
            shown += chunk
        return process.wait(timeout=TIMEOUT), shown

    def on_a_terminal(self, arguments):
        """What the program shows on a terminal as its standard error."""
        return self.run_on_a_terminal(arguments)[1]

if __name__ == "__main__":
    unittest.main(verbosity=2)
