#!/usr/bin/python3
"""The program's command line, run for real with no display at all: help, the version and
wrong use must all work before any window exists.

usage: command_line_test.py PIROLUNE VERSION
"""
import os
import subprocess
import sys
import tempfile
import unittest

if len(sys.argv) < 3:
    sys.exit(__doc__)
PROGRAM = os.path.abspath(sys.argv[1])
VERSION = sys.argv[2]
del sys.argv[1:3]  # what remains belongs to unittest


def run(*args):
    # No display and no platform: a program that tried to open a window would fail here.
    env = {name: value for name, value in os.environ.items()
           if name not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    with tempfile.TemporaryDirectory() as directory:
        done = subprocess.run([PROGRAM, *args], capture_output=True, text=True, env=env,
                              cwd=directory, timeout=60, stdin=subprocess.DEVNULL)
        left = os.listdir(directory)
    return done.returncode, done.stdout, done.stderr, left


def note(step, octave, duration, dotted=False):
    return (f"<note><pitch><step>{step}</step><octave>{octave}</octave></pitch>"
            f"<duration>{duration}</duration><voice>1</voice>{'<dot/>' if dotted else ''}</note>")


# A score as a user brings one: a bass part beside the tune, low notes and dotted ones.
SEVERAL_FAULTS = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<score-partwise version="4.0"><part-list>'
    '<score-part id="P1"><part-name>Tune</part-name></score-part>'
    '<score-part id="P2"><part-name>Bass</part-name></score-part></part-list>\n'
    '<part id="P1"><measure number="1"><attributes><divisions>2</divisions></attributes>'
    + note("G", 2, 2) + note("A", 2, 2) + note("C", 4, 3, True) + note("D", 4, 3, True)
    + '</measure></part>\n<part id="P2"><measure number="1">'
    + note("C", 3, 2) + '</measure></part></score-partwise>\n')
SEVERAL_REASONS = ("2つ以上のパートに音符があります。 "
                   "1番目の音符はG2で、どの鍵盤にもありません（ほかに1個）。 "
                   "付点音符が2個あります（3番目から）。")


class CommandLine(unittest.TestCase):
    def test_a_file_refused_for_several_reasons_is_told_on_one_line(self):
        with tempfile.TemporaryDirectory() as directory:
            score = os.path.join(directory, "tune.musicxml")
            with open(score, "w") as out:
                out.write(SEVERAL_FAULTS)
            for option, output in (("--export-score", "tune.pdf"), ("--export-audio", "tune.wav")):
                with self.subTest(option=option):
                    status, out, err, left = run(option, output, score)
                    self.assertEqual((status, out, left), (1, "", []))
                    self.assertEqual(err, f"pirolune: {score}: {SEVERAL_REASONS}\n")

    def test_help_and_version(self):
        for option in ("--help", "-h"):
            with self.subTest(option=option):
                status, out, err, left = run(option)
                self.assertEqual((status, err, left), (0, "", []))
                self.assertTrue(out.startswith("Usage: pirolune [options] [FILE]\n"), out)
                for word in ("--help", "--version", "--export-audio <OUT>", "--export-score <OUT>",
                             "FILE"):
                    self.assertIn(word, out)
        status, out, err, left = run("--version")
        self.assertEqual((status, out, err, left), (0, f"pirolune {VERSION}\n", "", []))

    def test_wrong_use_ends_with_status_2(self):
        cases = [  # (arguments, what the message names)
            (["--bogus"], "'bogus'"),
            (["-x", "a.mid"], "'x'"),
            (["a.mid", "b.mid"], "one file"),
            (["--version=3"], "version"),
            (["--export-audio"], "export-audio"),
            (["--export-audio", "a.wav"], "--export-audio needs a MIDI or MusicXML file"),
            (["--export-audio", "a.wav", "a.mid", "b.mid"], "one file"),
            (["--export-score"], "export-score"),
            (["--export-score", "a.pdf"], "--export-score needs a MIDI or MusicXML file"),
            (["--export-score", "a.pdf", "a.mid", "b.mid"], "one file"),
            (["--export-score", "a.pdf", "--export-audio", "a.wav", "a.mid"], "together"),
        ]
        for args, named in cases:
            with self.subTest(args=args):
                status, out, err, left = run(*args)
                self.assertEqual((status, out, left), (2, "", []))
                self.assertIn(named, err)
                self.assertIn("pirolune --help", err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
