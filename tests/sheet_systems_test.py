#!/usr/bin/python3
"""Our sheets take no more pages than LilyPond's for the same melody, and at most one system
more (as many for three bars or fewer): LilyPond 2.24 at its defaults sets each melody here and
now, with the same part name, and its systems are counted from its SVG's staff lines; ours are
counted from the bar numbers that pdftotext finds on our PDF, one for every system but the
first.

usage: sheet_systems_test.py PIROLUNE WRITE_MELODY LILYPOND
"""
import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

if len(sys.argv) < 4:
    sys.exit(__doc__)
PROGRAM, WRITE_MELODY, LILYPOND = (os.path.abspath(path) for path in sys.argv[1:4])
del sys.argv[1:]

TIMEOUT = 240
ENV = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
KEYS = [60, 62, 64, 65, 67, 69, 71, 72]
LILY_PITCH = {60: "c'", 62: "d'", 64: "e'", 65: "f'", 67: "g'", 69: "a'", 71: "b'", 72: "c''"}
LILY_VALUE = {64: "1", 32: "2", 16: "4", 8: "8", 4: "16"}

# (notes, ticks of each): every value over a few lines, the short melodies of the layout's
# own tests, and melodies that fill a page and more.
MELODIES = {
    "17 eighths": (17, 8),
    "32 sixteenths": (32, 4),
    "5 quarters": (5, 16),
    "48 sixteenths": (48, 4),
    "48 eighths": (48, 8),
    "200 sixteenths": (200, 4),
    "150 eighths": (150, 8),
    "400 quarters": (400, 16),
    "120 halves": (120, 32),
    "90 wholes": (90, 64),
    "700 eighths": (700, 8),
}


def keys(count):
    """Indexes into KEYS that leap about, the same on every run."""
    return [(k * 5 + k // 8) % 8 for k in range(count)]


def run(*command, cwd=None):
    done = subprocess.run(command, env=ENV, capture_output=True, text=True, timeout=TIMEOUT,
                          stdin=subprocess.DEVNULL, cwd=cwd)
    assert done.returncode == 0, (command, done.stderr)
    return done


def ours(directory, name, count, ticks):
    """Our pages and systems."""
    midi = os.path.join(directory, name + ".mid")
    run(WRITE_MELODY, midi, str(ticks), "0", *map(str, keys(count)))
    pdf = os.path.join(directory, name + ".pdf")
    run(PROGRAM, "--export-score", pdf, midi)
    pages = int(re.search(r"Pages:\s+(\d+)", run("pdfinfo", pdf).stdout).group(1))
    text = re.sub(r"\d+ ?/ ?\d+", "", run("pdftotext", pdf, "-").stdout)
    numbers = [int(word) for word in text.split() if word.isdigit()]
    assert numbers[:2] == [4, 4], numbers  # the time signature
    return pages, len(numbers) - 2 + 1


def lilypond(directory, name, count, ticks):
    """LilyPond's pages and systems, from one SVG a page."""
    notes = " ".join(LILY_PITCH[KEYS[key]] + LILY_VALUE[ticks] for key in keys(count))
    # A last bar completed with rests, as ours is.
    rest = (-count * ticks) % 64
    for length in (32, 16, 8, 4):
        while rest >= length:
            notes += " r" + LILY_VALUE[length]
            rest -= length
    source = os.path.join(directory, name + ".ly")
    with open(source, "w") as file:
        file.write('\\version "2.24.0"\n\\header { tagline = ##f }\n'
                   '\\score { \\new Staff \\with { instrumentName = "Acoustic Grand Piano" } '
                   '{ \\clef treble \\time 4/4 ' + notes + ' \\bar "|." } \\layout { } }\n')
    run(LILYPOND, "-dbackend=svg", "-o", name, name + ".ly", cwd=directory)
    svgs = glob.glob(os.path.join(directory, name + ".svg")) + glob.glob(
        os.path.join(directory, name + "-*.svg"))
    staff_lines = 0
    for svg in svgs:
        with open(svg) as file:
            # A staff line runs most of the line's width; ledger lines and stems are short.
            for x1, x2 in re.findall(r'<line[^>]*x1="([\d.]+)"[^>]*x2="([\d.]+)"', file.read()):
                staff_lines += float(x2) - float(x1) > 8
    assert staff_lines % 5 == 0, staff_lines
    return len(svgs), staff_lines // 5


class SheetSystems(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory(prefix="sheet-systems-")
        with ThreadPoolExecutor(max_workers=4) as pool:
            cls.results = {}
            for name, (count, ticks) in MELODIES.items():
                stem = name.replace(" ", "-")
                cls.results[name] = (
                    pool.submit(ours, cls.directory.name, stem, count, ticks),
                    pool.submit(lilypond, cls.directory.name, stem, count, ticks))
            cls.results = {name: (a.result(), b.result()) for name, (a, b) in
                           cls.results.items()}
        for name, (mine, theirs) in cls.results.items():
            print(f"{name}: ours {mine[0]} pages, {mine[1]} systems; LilyPond {theirs[0]} pages, "
                  f"{theirs[1]} systems", file=sys.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def test_no_more_pages_and_at_most_a_system_more_than_lilypond(self):
        for name, ((pages, systems), (lily_pages, lily_systems)) in self.results.items():
            count, ticks = MELODIES[name]
            bars = -(-count * ticks // 64)
            with self.subTest(melody=name, ours=(pages, systems), lilypond=(lily_pages,
                                                                            lily_systems)):
                self.assertLessEqual(pages, lily_pages)
                self.assertLessEqual(systems, lily_systems + (0 if bars <= 3 else 1))
                # Nor far fewer: as full as LilyPond's lines, not crammed.
                self.assertGreaterEqual(systems, lily_systems - 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
