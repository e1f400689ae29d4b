#!/usr/bin/python3
"""Opens MusicXML files that other programs write, made by those programs here and now:
MuseScore 3 from MIDI files that mido writes, python-ly from LilyPond text, and the npm
writers musicxml-io (from ABC text) and webmscore (from MIDI files) when the project's setup
has installed them. And shows that opening a file that names a DTD, entities or a root file
at a URL fetches nothing: a loopback server named in the files sees no request, and strace
sees no socket made at all.

usage: musicxml_writers_test.py OPEN_MELODY MSCORE3 LY NODE STRACE
"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile

import mido

OPEN_MELODY, MSCORE3, LY, NODE, STRACE = sys.argv[1:6]
del sys.argv[1:6]  # what remains belongs to unittest
NPM_WRITER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "npm", "musicxml_from.cjs")
NPM_MODULES = os.path.join(os.path.dirname(NPM_WRITER), "node_modules")
SCALE = [60, 62, 64, 65, 67, 69, 71, 72]


def opened(path):
    """What our reader makes of the file: the melody line, or "refused: " and why."""
    result = subprocess.run([OPEN_MELODY, path], capture_output=True, text=True, timeout=60)
    return result.stdout.strip()


def melody(program, length, notes):
    return f"program {program} length {length} notes " + " ".join(map(str, notes))


def midi_file(path, notes, quarters, program, chord_at=None):
    """A melody as mido writes it, at 480 ticks a quarter; with a chord at one note when
    asked, the third above sounding with it."""
    track = mido.MidiTrack([mido.Message("program_change", program=program)])
    length = int(480 * quarters)
    for k, note in enumerate(notes):
        chord = [note, note + 4] if k == chord_at else [note]
        for pitch in chord:
            track.append(mido.Message("note_on", note=pitch, velocity=90, time=0))
        for i, pitch in enumerate(chord):
            track.append(mido.Message("note_off", note=pitch, velocity=0,
                                      time=length if i == 0 else 0))
    midi = mido.MidiFile(type=0, ticks_per_beat=480)
    midi.tracks.append(track)
    midi.save(path)
    return path


class Writers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="musicxml-writers-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.dir])

    def path(self, name):
        return os.path.join(self.dir, name)

    def mscore(self, source, out):
        home = self.path("home")
        runtime = self.path("runtime")
        os.makedirs(home, exist_ok=True)
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="offscreen")
        subprocess.run([MSCORE3, "-o", out, source], env=env, check=True, capture_output=True,
                       timeout=120)
        return out

    def npm(self, writer, source, out):
        if not os.path.isdir(os.path.join(NPM_MODULES, writer)):
            self.skipTest(f"{writer} is not installed (tools/install-deps installs it)")
        subprocess.run([NODE, NPM_WRITER, writer, source, out], check=True, capture_output=True,
                       timeout=120)
        return out

    def test_musescore(self):
        cases = [  # (name, notes, quarters, program, chord at, what opens)
            ("quarters", SCALE, 1, 40, None, melody(40, 16, SCALE)),
            ("eighths", SCALE + SCALE[::-1], 0.5, 73, None, melody(73, 8, SCALE + SCALE[::-1])),
            ("whole notes", [72, 60, 67], 4, 0, None, melody(0, 64, [72, 60, 67])),
            ("a chord", [60, 62, 64, 65], 1, 0, 2, "refused: 3番目の音符は和音です。"),
        ]
        for name, notes, quarters, program, chord_at, expected in cases:
            source = midi_file(self.path("in.mid"), notes, quarters, program, chord_at)
            for kind in ("musicxml", "mxl"):
                with self.subTest(name=name, kind=kind):
                    out = self.mscore(source, self.path(f"{name}.{kind}"))
                    self.assertEqual(opened(out), expected)
        with zipfile.ZipFile(self.path("quarters.mxl")) as archive:
            self.assertNotIn("mimetype", archive.namelist(), "an .mxl without a mimetype entry")

    def test_python_ly(self):
        cases = [  # (name, music, what opens)
            ("whole notes as tied halves across bars, with \\partial",
             "\\set Staff.midiInstrument = \"violin\" \\time 4/4 \\partial 2 "
             "c'2~ c'2 e'2~ e'2 g'2~ g'2", melody(0, 64, [60, 64, 67])),
            ("eighths between rests", "r4 c'8 d' e' f' g' a' b' c'' r2",
             melody(0, 8, SCALE)),
            ("sixteenths, a bar closed by a backup", "c'16 d' e' f' g' a' b' c'' c'' b' a' g' "
             "f' e' d' c' c'16 e' g' c''", melody(0, 4, SCALE + SCALE[::-1] + [60, 64, 67, 72])),
            ("a rest between notes", "c'4 d' r e'", "refused: 休符があります（2番目の音符の後）。"),
            # Without its dot the tune would still have notes of two lengths.
            ("a dotted note", "c'4. d'8 e'2",
             "refused: 1番目の音符は付点音符です。\n3番目の音符がほかの音符より長くなっています。"),
        ]
        for name, music, expected in cases:
            with self.subTest(name=name):
                source = self.path("tune.ly")
                with open(source, "w") as out:
                    out.write('\\version "2.24.0"\n\\score { \\new Staff { ' + music + " } }\n")
                # ly writes its warnings where it writes the score, so only a clean run counts.
                done = subprocess.run([LY, "-o", self.path("tune.musicxml"), "musicxml", source],
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                self.assertEqual(opened(self.path("tune.musicxml")), expected)

    def test_musicxml_io_from_abc(self):
        cases = [  # (name, abc body, unit length, what opens)
            ("eighths between rests, the last bar unfilled", "z2 C D E F G A | B c z2 |]",
             "1/8", melody(0, 8, SCALE)),
            ("whole notes as halves tied across bars", "C- | C E- | E |]", "1/2",
             melody(0, 64, [60, 64])),
            ("a chord", "C D [EG] F |]", "1/4", "refused: 3番目の音符は和音です。"),
        ]
        for name, body, unit, expected in cases:
            source = self.path("tune.abc")
            with open(source, "w") as out:
                out.write(f"X:1\nT:Tune\nM:4/4\nL:{unit}\nK:C\n{body}\n")
            for kind in ("musicxml", "mxl"):
                with self.subTest(name=name, kind=kind):
                    out = self.npm("musicxml-io", source, self.path(f"tune.{kind}"))
                    self.assertEqual(opened(out), expected)

    def test_webmscore_from_midi(self):
        source = midi_file(self.path("in.mid"), SCALE[::-1], 2, 52)
        for kind in ("musicxml", "mxl"):
            with self.subTest(kind=kind):
                out = self.npm("webmscore", source, self.path(f"score.{kind}"))
                self.assertEqual(opened(out), melody(52, 32, SCALE[::-1]))

    def test_a_byte_order_mark_as_an_editor_adds_it(self):
        out = self.mscore(midi_file(self.path("in.mid"), SCALE, 1, 0), self.path("x.musicxml"))
        with open(out, "rb") as file:
            xml = file.read()
        with open(out, "wb") as file:
            file.write(b"\xef\xbb\xbf" + xml)
        self.assertEqual(opened(out), melody(0, 16, SCALE))


class Requests(http.server.BaseHTTPRequestHandler):
    seen = []

    def do_GET(self):
        Requests.seen.append(self.path)
        self.send_response(200)
        self.end_headers()
        self.wfile.write(b'<!ENTITY x "fetched">')

    def log_message(self, *args):
        pass


class NothingFetched(unittest.TestCase):
    """A file may name a DTD, entities or a root file at a URL; none is ever fetched."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="musicxml-fetch-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.dir])
        # Loopback only, one request at a time, and it ends by itself.
        self.server = http.server.HTTPServer(("127.0.0.1", 0), Requests)
        self.server.timeout = 0.2
        self.url = f"http://127.0.0.1:{self.server.server_port}"
        self.serving = True
        thread = threading.Thread(target=self.serve, daemon=True)
        thread.start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(thread.join, 10)
        self.addCleanup(setattr, self, "serving", False)
        Requests.seen = []

    def serve(self):
        for _ in range(300):  # at most a minute
            if not self.serving:
                return
            self.server.handle_request()

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as file:
            file.write(data)
        return path

    def test_no_request_and_no_socket(self):
        notes = ('<part id="P1"><measure><attributes><divisions>1</divisions></attributes>'
                 '<note><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration>'
                 '</note></measure></part>')
        body = '<score-partwise><part-list><score-part id="P1"/></part-list>' + notes
        doctype = ('<!DOCTYPE score-partwise PUBLIC "-//Recordare//DTD MusicXML 4.0 Partwise//EN" '
                   f'"{self.url}/partwise.dtd"')
        files = [  # (name, bytes, what opens)
            ("standard DOCTYPE.musicxml",
             ('<?xml version="1.0"?>\n<!DOCTYPE score-partwise PUBLIC "-//Recordare//DTD '
              'MusicXML 4.0 Partwise//EN" "http://www.musicxml.org/dtds/partwise.dtd">\n'
              + body + "</score-partwise>").encode(), melody(0, 16, [60])),
            ("DTD on the server.musicxml", (doctype + ">\n" + body + "</score-partwise>").encode(),
             melody(0, 16, [60])),
            ("an entity it might declare.musicxml",
             (doctype + ">\n" + body + "&x;</score-partwise>").encode(), "refused"),
            ("external entity.musicxml",
             (doctype + f' [<!ENTITY x SYSTEM "{self.url}/x">]>\n' + body
              + "&x;</score-partwise>").encode(), "refused"),
            ("parameter entity.musicxml",
             (doctype + f' [<!ENTITY % p SYSTEM "{self.url}/p"> %p;]>\n' + body
              + "</score-partwise>").encode(), "refused"),
        ]
        archive = os.path.join(self.dir, "root file at a URL.mxl")
        with zipfile.ZipFile(archive, "w") as mxl:
            mxl.writestr("META-INF/container.xml",
                         f'<container><rootfiles><rootfile full-path="{self.url}/score.xml"/>'
                         "</rootfiles></container>")
        for name, data, expected in files:
            with self.subTest(name=name):
                path = self.write(name, data)
                self.assertTrue(opened(path).startswith(expected), opened(path))
        self.assertTrue(opened(archive).startswith("refused"))

        self.assertEqual(Requests.seen, [], "requests the server saw")

        # The whole run of the reader over every file, seen by the kernel's side: no socket.
        trace = os.path.join(self.dir, "trace")
        if subprocess.run([STRACE, "-o", trace, "true"], capture_output=True).returncode != 0:
            self.skipTest("strace may not trace here (no ptrace in this container)")
        for path in [os.path.join(self.dir, name) for name, _, _ in files] + [archive]:
            subprocess.run([STRACE, "-f", "-qq", "-o", trace, "-e", "trace=%network",
                            OPEN_MELODY, path], capture_output=True, timeout=60)
            with open(trace) as calls:
                self.assertEqual(calls.read(), "", path)
        self.assertEqual(Requests.seen, [], "requests the server saw")


if __name__ == "__main__":
    unittest.main()
