#!/usr/bin/python3
"""The sheets of --export-score show the melody they were made from: the PNG as written, the
PDF as Poppler draws it, the SVG as librsvg draws it, each read back by the score reader.

usage: sheet_pictures_test.py PIROLUNE WRITE_MELODY

The reader was proven on LilyPond's and MuseScore's pictures first (score_reader_test.py);
here it reads ours, and a melody with one note moved by one step must not pass for it.
"""
import glob
import os
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

import score_reader

if len(sys.argv) < 3:
    sys.exit(__doc__)
PROGRAM, WRITE_MELODY = (os.path.abspath(path) for path in sys.argv[1:3])
del sys.argv[1:]

TIMEOUT = 120
KEYS = [60, 62, 64, 65, 67, 69, 71, 72]
# No display: the command must need none.
ENV = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}

# Each value, with every key and both stem directions, beams in twos and fours, lone flagged
# notes on stems up and down (a flag down is the flag up turned over), a last bar completed with
# rests, and a melody that runs over several pages.
MELODIES = {
    "sixteenths": ([0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0, 0, 4, 7, 2, 5], 4),
    "lone sixteenth down": ([0, 1, 2, 3, 7], 4),
    "eighths": ([0, 4, 7, 2, 5, 1, 6, 3, 0, 0, 1, 2, 3], 8),
    "lone eighth down": ([3, 7, 0, 4, 6], 8),
    "quarters": ([0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0, 4], 16),
    "halves": ([0, 7, 2, 5, 4], 32),
    "wholes": ([0, 7, 3, 6], 64),
    "pages of eighths": ([i % 8 if (i // 8) % 2 == 0 else 7 - i % 8 for i in range(700)], 8),
}


def run(*command):
    return subprocess.run(command, env=ENV, capture_output=True, text=True, timeout=TIMEOUT,
                          stdin=subprocess.DEVNULL)


def pictures(directory, name, kind, keys, ticks):
    """Writes the melody's sheet of this kind and turns it into PNG pictures, in order."""
    directory = os.path.join(directory, f"{name}-{kind}")
    os.mkdir(directory)
    source = os.path.join(directory, f"{name}.mid")
    done = run(WRITE_MELODY, source, str(ticks), "0", *map(str, keys))
    assert done.returncode == 0, done.stderr
    sheet = os.path.join(directory, f"{name}.{kind}")
    done = run(PROGRAM, "--export-score", sheet, source)
    assert done.returncode == 0, done.stderr
    pages = sorted(glob.glob(os.path.join(directory, f"{name}*.{kind}")),
                   key=lambda path: (len(path), path))
    if kind == "png":
        return pages
    if kind == "pdf":
        prefix = os.path.join(directory, f"{name}-pdf")
        done = run("pdftoppm", "-r", "150", "-png", sheet, prefix)
        assert done.returncode == 0, done.stderr
        return sorted(glob.glob(prefix + "*.png"), key=lambda path: (len(path), path))
    drawn = []
    for page in pages:
        png = page[:-len(".svg")] + "-svg.png"
        done = run("rsvg-convert", "--dpi-x", "150", "--dpi-y", "150", "-o", png, page)
        assert done.returncode == 0, done.stderr
        drawn.append(png)
    return drawn


class SheetPictures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory(prefix="sheet-pictures-")
        jobs = {(name, kind): (name.replace(" ", "-"), kind, keys, ticks)
                for name, (keys, ticks) in MELODIES.items() for kind in ("png", "pdf", "svg")}
        with ThreadPoolExecutor(max_workers=4) as pool:
            futures = {job: pool.submit(pictures, cls.directory.name, *arguments)
                       for job, arguments in jobs.items()}
            cls.read = {job: score_reader.read_score(future.result())
                        for job, future in futures.items()}

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def test_every_sheet_shows_its_melody(self):
        for (name, kind), read in self.read.items():
            keys, ticks = MELODIES[name]
            with self.subTest(melody=name, kind=kind):
                expected = [(KEYS[key], ticks) for key in keys]
                self.assertIsNone(score_reader.mismatch(expected, read))

    def test_a_note_moved_by_one_step_does_not_pass(self):
        keys, ticks = MELODIES["quarters"]
        read = self.read[("quarters", "png")]
        for index in (0, 7, len(keys) - 1):
            moved = list(keys)
            moved[index] += 1 if moved[index] < 7 else -1
            with self.subTest(note=index + 1):
                expected = [(KEYS[key], ticks) for key in moved]
                self.assertIsNotNone(score_reader.mismatch(expected, read))


if __name__ == "__main__":
    unittest.main(verbosity=2)
