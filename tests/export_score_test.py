#!/usr/bin/python3
"""pirolune --export-score OUT FILE, run as a script would run it: no display, no sound server.

usage: export_score_test.py PIROLUNE

mido writes the MIDI files that go in; Poppler (pdfinfo, pdftotext), librsvg and PIL read
what comes out: none of them is our own code.
"""
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
from xml.etree import ElementTree

from mido_melody import write_midi
import other_users
from other_users import ROOT, as_user, give, kernel_opens
from PIL import Image

if len(sys.argv) < 2:
    sys.exit(__doc__)
PROGRAM = os.path.abspath(sys.argv[1])
with open(PROGRAM, "rb") as _program:
    SANITIZED = b"__asan_init" in _program.read()
del sys.argv[1:]

TIMEOUT = 120
SCALE = [60, 62, 64, 65, 67, 69, 71, 72]
# A display that is not there and a platform that would need it: the command must ask
# for neither.
ENV = {key: value for key, value in os.environ.items()
       if key not in ("DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER", "XDG_RUNTIME_DIR")}
ENV.update(DISPLAY=":97", WAYLAND_DISPLAY="wayland-97", QT_QPA_PLATFORM="xcb",
           PULSE_SERVER="unix:/nonexistent")


def export(output, source, program=PROGRAM, user="root"):
    return subprocess.run(as_user(user, [program, "--export-score", output, source]), env=ENV,
                          capture_output=True, text=True, timeout=TIMEOUT,
                          stdin=subprocess.DEVNULL)


def contents(path):
    with open(path, "rb") as file:
        return file.read()


def put(path, data):
    with open(path, "wb") as file:
        file.write(data)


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

    def test_a_small_archive_that_inflates_to_a_deep_tree_is_refused_in_little_memory(self):
        # 63 MB of unclosed elements in a 64 KB archive: refused at the 65th level, holding no
        # more than the score it inflated, beside what the program needs anyway.
        hostile = self.path("deep.mxl")
        with zipfile.ZipFile(hostile, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("META-INF/container.xml",
                             '<container><rootfiles><rootfile full-path="s.xml"/></rootfiles>'
                             '</container>')
            archive.writestr("s.xml", b"<score-partwise>" + b"<a>" * (21 * 1024 * 1024))
        self.assertLess(os.path.getsize(hostile), 128 * 1024)
        measure = ("import resource, subprocess, sys\n"
                   "done = subprocess.run(sys.argv[1:], capture_output=True)\n"
                   "print(done.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
                   "sys.stderr.buffer.write(done.stderr)\n")
        for output in ("deep.pdf", "deep.musicxml"):
            with self.subTest(output=output):
                done = subprocess.run([sys.executable, "-c", measure, PROGRAM, "--export-score",
                                       self.path(output), hostile], env=ENV, capture_output=True,
                                      text=True, timeout=TIMEOUT, stdin=subprocess.DEVNULL)
                status, peak_kb = map(int, done.stdout.split())
                self.assertEqual(status, 1, done.stderr)
                self.assertIn("入れ子", done.stderr)
                # The sanitizers' shadow memory comes on top of the program's own.
                bound = 100 * 1024 * (2 if SANITIZED else 1)
                self.assertLess(peak_kb, bound, f"peak {peak_kb} KB")
                self.assertFalse(os.path.exists(self.path(output)))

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


class WhatIsReplaced(unittest.TestCase):
    """Only a regular file the user could open for writing is ever replaced, and a set of
    pages is replaced whole or not at all."""

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory(prefix="score-")
        self.addCleanup(self.directory.cleanup)
        self.dir = self.directory.name
        self.long = self.path("long.mid")
        write_midi(self.long, [SCALE[i % 8] for i in range(1000)], 16)  # three pages
        self.short = self.path("short.mid")
        write_midi(self.short, SCALE, 8)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def everything(self):
        """Every name under the folder, with what it is and holds."""
        found = {}
        for folder, folders, files in os.walk(self.dir):
            if folder == self.dir and "bin" in folders:  # the program's copy
                folders.remove("bin")
            for name in folders + files:
                path = os.path.join(folder, name)
                status = os.lstat(path)
                found[path] = (stat.S_IFMT(status.st_mode), status.st_ino, status.st_uid,
                               hash(contents(path)) if stat.S_ISREG(status.st_mode) else
                               os.readlink(path) if stat.S_ISLNK(status.st_mode) else None)
        return found

    def assert_refused(self, done, name):
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
        self.assertTrue(done.stderr.startswith("pirolune: %s: " % name), done.stderr)
        self.assertEqual(done.stdout, "")

    def test_what_is_not_a_regular_file_is_refused_and_left_as_it_was(self):
        put(self.path("victim.txt"), b"my thesis")
        os.mkfifo(self.path("pipe.pdf"))
        os.mkfifo(self.path("pages-2.svg"))
        os.symlink("pipe.pdf", self.path("to-pipe.pdf"))
        os.symlink("nothing.pdf", self.path("dangling.pdf"))
        os.mkdir(self.path("folder.pdf"))
        # The pages after the first are replaced without the user having named them: a
        # link there is never followed, even to a file the user may write.
        for page in (1, 2, 3):
            put(self.path("thesis-%d.png" % page), b"old page %d" % page)
        os.remove(self.path("thesis-3.png"))
        os.symlink("victim.txt", self.path("thesis-3.png"))
        cases = [  # (output, source, the name the line is about, a part of its reason)
            ("pipe.pdf", self.short, "pipe.pdf", "a FIFO"),
            ("to-pipe.pdf", self.short, "to-pipe.pdf", "a FIFO"),
            ("pages.svg", self.long, "pages-2.svg", "a FIFO"),
            ("dangling.pdf", self.short, "dangling.pdf", "a symbolic link to no file"),
            ("folder.pdf", self.short, "folder.pdf", "a directory"),
            ("thesis.png", self.long, "thesis-3.png", "a symbolic link"),
            ("n" * 245 + ".pdf", self.short, "n" * 245 + ".pdf", "too long"),
            ("n" * 251 + ".pdf", self.short, "n" * 251 + ".pdf", "too long"),
        ]
        if ROOT:  # a device node of the test's own, never one of the machine's
            os.mknod(self.path("null.pdf"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            os.symlink("null.pdf", self.path("to-null.pdf"))
            cases += [("null.pdf", self.short, "null.pdf", "a character device"),
                      ("to-null.pdf", self.short, "to-null.pdf", "a character device")]
        for name in {case[0] for case in cases if case[0].startswith("nnn")}:
            put(self.path(name), b"earlier")
        before = self.everything()
        for output, source, about, reason in cases:
            with self.subTest(output=output[:20]):
                started = time.monotonic()
                done = export(self.path(output), source)
                self.assert_refused(done, self.path(about))
                self.assertIn(reason, done.stderr)
                self.assertEqual(self.everything(), before)
                if "too long" in reason:  # refused before anything is painted
                    self.assertLess(time.monotonic() - started, TIMEOUT / 4)

    def test_names_are_written_byte_for_byte(self):
        folder = os.fsencode(self.dir) + b"/"
        # A MIDI file under a name that reads as the output's does, once each bad byte is
        # taken for U+FFFD: the two must not be taken for one another.
        for name in (b"\xfe.mid", b"\xfe.pdf"):
            write_midi(os.fsdecode(folder + name), SCALE, 8)
        cases = [  # (the arguments after the program's name, the file it must write)
            ([b"--export-score", folder + b"\xff.pdf", folder + b"\xfe.mid"], b"\xff.pdf"),
            ([b"--export-score", folder + b"caf\xe9.svg", folder + b"\xfe.mid"], b"caf\xe9.svg"),
            ([b"--export-score=" + folder + b"\xfd.mxl", folder + b"\xfe.mid"], b"\xfd.mxl"),
            ([b"--export-score", folder + b"\xfc.pdf", folder + b"\xfe.pdf"], b"\xfc.pdf"),
        ]
        for arguments, written in cases:
            with self.subTest(written=written):
                done = subprocess.run([os.fsencode(PROGRAM)] + arguments, env=ENV,
                                      capture_output=True, timeout=TIMEOUT,
                                      stdin=subprocess.DEVNULL)
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                self.assertTrue(os.path.isfile(folder + written))
        self.assertEqual(sorted(name for name in os.listdir(os.fsencode(self.dir))
                                if not name.endswith(b".mid")),
                         [b"caf\xe9.svg", b"\xfc.pdf", b"\xfd.mxl", b"\xfe.pdf", b"\xff.pdf"])

    def test_a_link_of_the_users_own_is_followed_and_stays(self):
        os.mkdir(self.path("real"))
        put(self.path("real", "score.pdf"), b"earlier")
        os.chmod(self.path("real", "score.pdf"), 0o640)
        os.symlink("real/score.pdf", self.path("score.pdf"))
        done = export(self.path("score.pdf"), self.long)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual(os.readlink(self.path("score.pdf")), "real/score.pdf")
        self.assertEqual(pdf_pages(self.path("real", "score.pdf")), 3)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("real", "score.pdf")).st_mode), 0o640)
        self.assertEqual(os.listdir(self.path("real")), ["score.pdf"])

    @unittest.skipUnless(ROOT, "only root can plant files as other users")
    def test_a_link_in_a_sticky_folder_is_followed_only_where_the_kernel_would(self):
        program = other_users.open_to_all(self.dir, PROGRAM)
        cases = [  # (who exports, who plants the link, whose file it names)
            ("nobody", "daemon", "nobody"),  # a private file of the user's own
            ("root", "nobody", "daemon"),    # root's write, stopped by the rule alone
            ("nobody", "nobody", "nobody"),  # the user's own link: always followed
            ("nobody", "daemon", "daemon"),  # a file the user may not write: never
        ]
        for number, (user, planter, owner) in enumerate(cases):
            with self.subTest(user=user, planter=planter, owner=owner):
                shared = self.path("shared%d" % number)  # sticky, open to all
                os.mkdir(shared)
                os.chmod(shared, 0o1777)
                home = self.path("home%d" % number)
                os.mkdir(home, 0o755)
                victim = os.path.join(home, "thesis.txt")
                put(victim, b"my thesis")
                os.chmod(victim, 0o644)
                give(victim, owner)
                give(home, owner)
                link = os.path.join(shared, "score.pdf")
                os.symlink(victim, link)
                give(link, planter)
                allowed = kernel_opens(user, link)
                if planter != user and other_users.protected_symlinks():
                    self.assertFalse(allowed, "the kernel's rule applies here")
                if owner != user and user != "root":
                    self.assertFalse(allowed, "the file's mode applies here")
                before = self.everything()
                done = export(link, self.short, program, user)
                if allowed:
                    self.assertEqual((done.returncode, done.stderr), (0, ""))
                    self.assertEqual(pdf_pages(victim), 1)
                    self.assertEqual(os.readlink(link), victim)
                else:
                    self.assert_refused(done, link)
                    self.assertIn("Permission denied", done.stderr)
                    self.assertEqual(self.everything(), before)

    @unittest.skipUnless(ROOT, "only root can plant files as other users")
    def test_a_page_that_cannot_be_put_in_place_leaves_the_old_set(self):
        # Another user's page in a sticky folder may be opened for writing (mode 0666) but
        # not replaced: the third page is refused before any is painted or put in place.
        program = other_users.open_to_all(self.dir, PROGRAM)
        shared = self.path("shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        for page in (1, 2, 3):
            name = os.path.join(shared, "long-%d.png" % page)
            put(name, b"old page %d" % page)
            os.chmod(name, 0o666)
            give(name, "root" if page == 3 else "nobody")
        before = self.everything()
        done = export(os.path.join(shared, "long.png"), self.long, program, "nobody")
        self.assert_refused(done, os.path.join(shared, "long-3.png"))
        self.assertIn("sticky folder", done.stderr)
        self.assertEqual(self.everything(), before)

    def test_a_stop_signal_while_pages_go_in_place_leaves_old_or_new_never_mixed(self):
        many = self.path("many.mid")
        write_midi(many, [SCALE[i % 8] for i in range(6000)], 16)
        done = export(self.path("new.svg"), many)
        self.assertEqual(done.returncode, 0, done.stderr)
        new = sorted(name for name in os.listdir(self.dir) if name.startswith("new-"))
        pages = len(new)
        self.assertGreater(pages, 10)
        new = [contents(self.path(name)) for name in sorted(new, key=len)]
        names = [self.path("score-%d.svg" % page) for page in range(1, pages + 1)]
        outcomes = {"old": 0, "new": 0}
        rounds = 0
        deadline = time.monotonic() + 60
        while rounds < 40 and time.monotonic() < deadline:
            rounds += 1
            for page, name in enumerate(names):
                put(name, b"old page %d" % page)
            process = subprocess.Popen([PROGRAM, "--export-score", self.path("score.svg"), many],
                                       env=ENV, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # The moment the first page is in place, the others are about to follow.
            first = os.stat(names[0]).st_ino
            while process.poll() is None and os.stat(names[0]).st_ino == first:
                pass
            process.send_signal(signal.SIGTERM)
            # Held, not lost: the signal ends the program once the pages are in place.
            self.assertIn(process.wait(timeout=TIMEOUT), (-signal.SIGTERM, 0))
            now = ["new" if contents(name) == new[page] else
                   "old" if contents(name) == b"old page %d" % page else "other"
                   for page, name in enumerate(names)]
            self.assertIn(set(now), ({"old"}, {"new"}), "round %d: %s" % (rounds, now))
            outcomes[now[0]] += 1
            left = [name for name in os.listdir(self.dir) if name.startswith("score-")]
            self.assertEqual(sorted(left), sorted(os.path.basename(name) for name in names),
                             "nothing is left beside the pages")
        print("after SIGTERM:", outcomes, file=sys.stderr)

    def test_a_stop_signal_while_painting_leaves_the_old_pages_and_nothing_else(self):
        many = self.path("many.mid")
        write_midi(many, [SCALE[i % 8] for i in range(4000)], 16)
        for stop in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=stop):
                put(self.path("score-1.png"), b"old page")
                before = self.everything()
                process = subprocess.Popen(
                    [PROGRAM, "--export-score", self.path("score.png"), many], env=ENV,
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                # Every page's file is made before the first is painted.
                while process.poll() is None and len(os.listdir(self.dir)) < len(before) + 10:
                    pass
                process.send_signal(stop)
                self.assertEqual(process.wait(timeout=TIMEOUT), -stop)
                self.assertEqual(process.stderr.read(), b"")
                process.stderr.close()
                self.assertEqual(self.everything(), before)


if __name__ == "__main__":
    unittest.main(verbosity=2)
