#!/usr/bin/python3
"""pirolune --export-score OUT FILE, run as a script would run it: no display, no sound server.

usage: export_score_test.py PIROLUNE

mido writes the MIDI files that go in; Poppler (pdfinfo, pdftotext), librsvg and PIL read
what comes out: none of them is our own code.
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile
from xml.etree import ElementTree

from mido_melody import write_midi
from PIL import Image

if len(sys.argv) < 2:
    sys.exit(__doc__)
PROGRAM = os.path.abspath(sys.argv[1])
del sys.argv[1:]

TIMEOUT = 120
SCALE = [60, 62, 64, 65, 67, 69, 71, 72]
# A display that is not there and a platform that would need it: the command must ask
# for neither.
ENV = {key: value for key, value in os.environ.items()
       if key not in ("DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER", "XDG_RUNTIME_DIR")}
ENV.update(DISPLAY=":97", WAYLAND_DISPLAY="wayland-97", QT_QPA_PLATFORM="xcb",
           PULSE_SERVER="unix:/nonexistent")


def export(output, source):
    return subprocess.run([PROGRAM, "--export-score", output, source], env=ENV,
                          capture_output=True, text=True, timeout=TIMEOUT,
                          stdin=subprocess.DEVNULL)


def pdf_pages(path):
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True, check=True).stdout
    return int(next(line.split()[1] for line in info.splitlines()
                    if line.startswith("Pages:")))


class ExportScore(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory(prefix="score-")
        self.addCleanup(self.directory.cleanup)
        self.dir = self.directory.name
        self.short = self.path("short.mid")
        write_midi(self.short, (SCALE * 3)[:17], 8, program=40)
        self.long = self.path("long.mid")
        write_midi(self.long, [SCALE[i % 8] for i in range(700)], 16)

    def path(self, name):
        return os.path.join(self.dir, name)

    def listed(self):
        return sorted(name for name in os.listdir(self.dir) if not name.endswith(".mid"))

    def test_each_type(self):
        cases = [  # (output, source, files it must write)
            ("short.pdf", "short.mid", ["short.pdf"]),
            ("SHORT.PDF", "short.mid", ["SHORT.PDF"]),
            ("short.svg", "short.mid", ["short.svg"]),
            ("short.png", "short.mid", ["short.png"]),
            ("long.pdf", "long.mid", ["long.pdf"]),
            ("long.svg", "long.mid", ["long-1.svg", "long-2.svg"]),
            ("long.png", "long.mid", ["long-1.png", "long-2.png"]),
        ]
        for output, source, files in cases:
            with self.subTest(output=output):
                before = self.listed()
                done = export(self.path(output), self.path(source))
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
                self.assertEqual(sorted(set(self.listed()) - set(before)), sorted(files))
                for name in files:
                    path = self.path(name)
                    if name.lower().endswith(".pdf"):
                        short = source == "short.mid"
                        self.assertEqual(pdf_pages(path), 1 if short else 2)
                        self.check_text(path, "Violin" if short else "Acoustic Grand Piano",
                                        1 if short else 2)
                    elif name.endswith(".svg"):
                        png = path + ".rendered"
                        subprocess.run(["rsvg-convert", "-d", "50", "-p", "50", path,
                                        "-o", png], check=True)
                        with Image.open(png) as image:
                            self.assertEqual(image.size, (414, 585))  # A4 at 50 dpi
                        os.remove(png)
                    else:
                        with Image.open(path) as image:
                            self.assertEqual(image.size, (2480, 3508))
                            self.assertEqual([round(d) for d in image.info["dpi"]], [300, 300])

    def check_text(self, path, name, pages):
        """The text a reader finds in the PDF: the name once, with spaces between its words,
        before the first system; the bar numbers of every system but the first, rising by
        about as many bars as a line of quarters holds; page numbers only when there are
        pages."""
        text = subprocess.run(["pdftotext", path, "-"], capture_output=True, text=True,
                              check=True).stdout
        words = text.split()
        self.assertTrue(text.startswith(name), text)
        self.assertEqual(text.count(name.split()[0]), 1, text)
        # Poppler reads 「1 / 2」 without its spaces.
        page_numbers = [f"{page}/{pages}" for page in range(1, pages + 1)] if pages > 1 else []
        self.assertEqual(re.findall(r"\d+ ?/ ?\d+", text), page_numbers)
        text = re.sub(r"\d+ ?/ ?\d+", "", text)
        # The time signature's 4/4 first, then the bar numbers.
        numbers = [int(word) for word in text.split() if word.isdigit()]
        self.assertEqual(numbers[:2], [4, 4])
        bars = numbers[2:]
        if pages == 1:
            self.assertEqual(bars, [], words)  # one system
            return
        self.assertGreater(len(bars), 20)
        self.assertGreater(bars[0], 1)
        self.assertLessEqual(bars[-1], 175)
        for before, after in zip(bars, bars[1:]):
            self.assertTrue(6 <= after - before <= 9, bars)

    def test_musicxml_plain_and_compressed(self):
        # Read with Python's own XML and ZIP readers; the notation programs' readings of the
        # same files are musicxml_peers_test's.
        steps = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}
        for name in ("short.musicxml", "short.MXL"):
            with self.subTest(output=name):
                done = export(self.path(name), self.short)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
                if name.endswith(".MXL"):
                    with zipfile.ZipFile(self.path(name)) as archive:
                        self.assertEqual(archive.namelist()[0], "mimetype")
                        container = ElementTree.fromstring(archive.read("META-INF/container.xml"))
                        root = container.find(".//rootfile").get("full-path")
                        score = ElementTree.fromstring(archive.read(root))
                else:
                    score = ElementTree.parse(self.path(name)).getroot()
                self.assertEqual(score.tag, "score-partwise")
                self.assertEqual(score.findtext(".//part-name"), "Violin")
                self.assertEqual(score.findtext(".//midi-program"), "41")
                pitches = [12 * (int(note.findtext("pitch/octave")) + 1)
                           + steps[note.findtext("pitch/step")]
                           for note in score.iter("note") if note.find("pitch") is not None]
                self.assertEqual(pitches, (SCALE * 3)[:17])
                self.assertEqual({note.findtext("type") for note in score.iter("note")
                                  if note.find("pitch") is not None}, {"eighth"})

        # And a MusicXML score goes in as a MIDI file does.
        done = export(self.path("from-score.pdf"), self.path("short.musicxml"))
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual(pdf_pages(self.path("from-score.pdf")), 1)

    def test_an_empty_melody_is_an_empty_staff(self):
        # As --export-audio writes an empty melody's file, so does this: clef and 4/4 alone.
        empty = self.path("empty.mid")
        write_midi(empty, [], 16)
        done = export(self.path("empty.pdf"), empty)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual(pdf_pages(self.path("empty.pdf")), 1)

    def test_failures_say_why_in_one_line_and_leave_nothing(self):
        with open(self.path("earlier.pdf"), "wb") as file:
            file.write(b"earlier")
        with open(self.path("notes.txt"), "w") as file:
            file.write("not a MIDI file\n")
        os.mkdir(self.path("in the way.pdf"))
        os.mkdir(self.path("long-2.png"))
        cases = [  # (output, input, status)
            ("earlier.pdf", "notes.txt", 1),
            ("earlier.pdf", "missing.mid", 1),
            ("no/such/dir.mxl", "short.mid", 1),
            ("in the way.pdf", "short.mid", 1),
            ("no/such/dir.pdf", "short.mid", 1),
            ("long.png", "long.mid", 1),
            ("earlier.txt", "short.mid", 2),
            ("earlier", "short.mid", 2),
        ]
        before = self.listed()
        for output, source, status in cases:
            with self.subTest(output=output, source=source):
                done = export(self.path(output), self.path(source))
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertTrue(done.stderr.startswith("pirolune: "), done.stderr)
                self.assertEqual(done.stdout, "")
        with open(self.path("earlier.pdf"), "rb") as file:
            self.assertEqual(file.read(), b"earlier")
        self.assertEqual(self.listed(), before)


if __name__ == "__main__":
    unittest.main(verbosity=2)
