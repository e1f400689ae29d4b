#!/usr/bin/python3
"""pirolune --export-audio OUT FILE, run as a script would run it: no display, no sound server.

usage: export_audio_test.py PIROLUNE

mido writes the MIDI files that go in, python3-soundfile reads the audio that comes out:
neither is our own code.
"""
import os
import pty
import subprocess
import sys
import tempfile
import unittest

from mido_melody import write_midi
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

    def path(self, name):
        return os.path.join(self.dir, name)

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
        cases = [  # (output, input, status)
            ("earlier.wav", self.path("notes.txt"), 1),
            ("earlier.wav", self.path("missing.mid"), 1),
            ("in the way.wav", self.midi, 1),
            ("no/such/dir.wav", self.midi, 1),
            ("earlier.txt", self.midi, 2),
        ]
        for output, source, status in cases:
            with self.subTest(output=output, source=source):
                done = export(self.path(output), source)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertTrue(done.stderr.startswith("pirolune"), done.stderr)
                self.assertEqual(done.stdout, "")
        with open(self.path("earlier.wav"), "rb") as file:
            self.assertEqual(file.read(), b"earlier")
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["earlier.wav", "in the way.wav", "in.mid", "notes.txt"])

    def test_progress_on_a_terminal(self):
        leader, follower = pty.openpty()
        self.addCleanup(os.close, leader)
        write_midi(self.midi, NOTES * 50, 64)  # 400 s of sound
        process = subprocess.Popen([PROGRAM, "--export-audio", self.path("out.flac"), self.midi],
                                   env=ENV, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=follower)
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
        self.assertEqual(process.wait(timeout=TIMEOUT), 0, shown)
        self.assertIn(b"100 %", shown)
        self.assertIn(b"\r", shown)
        self.assertTrue(os.path.isfile(self.path("out.flac")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
