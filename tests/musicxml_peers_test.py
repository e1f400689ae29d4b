#!/usr/bin/python3
"""Notation programs that are not ours read the MusicXML files we write, plain and
compressed: MuseScore 3, LilyPond's musicxml2ly with lilypond, and Verovio each play them
into a MIDI file, which mido reads back as the notes, values and instrument we wrote; and
xmllint validates them against the MusicXML 3.1 schema that MuseScore 3 carries.

The programs run side by side, each export through each of them, as soon as the test
starts; each test then waits for the results it judges.

usage: musicxml_peers_test.py WRITE_SCORE MSCORE3 MUSICXML2LY LILYPOND XMLLINT NODE NPM_DIR
"""
import concurrent.futures
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

import mido

import musicxml_schema

WRITE_SCORE, MSCORE3, MUSICXML2LY, LILYPOND, XMLLINT, NODE, NPM_DIR = sys.argv[1:8]
KEY_NOTES = [60, 62, 64, 65, 67, 69, 71, 72]
INSTRUMENTS = {0: "AcousticGrandPiano", 40: "Violin", 127: "Gunshot"}
# Generous: a loaded machine may be many times slower than an idle one.
TIMEOUT = 600

# (name, ticks, program, notes): every value and the three programs, with melodies that end
# on, just past and well past a bar line, and a long one.
EXPORTS = [
    ("empty", 16, 0, 0),
    ("one sixteenth", 4, 127, 1),
    ("four eighths", 8, 40, 4),
    ("five quarters", 16, 0, 5),
    ("17 sixteenths", 4, 40, 17),
    ("17 eighths", 8, 127, 17),
    ("17 halves", 32, 0, 17),
    ("17 wholes", 64, 127, 17),
]
# Through each program once, as .musicxml only: its time is the layout, the same for both.
LONG = ("10001 sixteenths", 4, 40, 10001)


def keys_of(count):
    # Steps by fourths and fifths, so that beamed groups have notes on both sides of the
    # middle line and no note repeats the one before it.
    return [i * 3 % 8 for i in range(count)]


def slug(name):
    return name.replace(" ", "-")


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=TIMEOUT, **kwargs)


class Export:
    def __init__(self, directory, name, ticks, program, count, packing):
        self.name, self.ticks, self.program, self.count = name, ticks, program, count
        self.path = os.path.join(directory, f"{slug(name)}.{packing}")
        subprocess.run([WRITE_SCORE, self.path, str(ticks), str(program)]
                       + [str(k) for k in keys_of(count)], check=True, timeout=TIMEOUT)

    def __str__(self):
        return os.path.basename(self.path)


def performed(path):
    """The notes of a MIDI file as (start, length, pitch, channel), its resolution and the
    programs it sets, read with mido."""
    midi = mido.MidiFile(path)
    notes, programs, sounding = [], set(), {}
    for track in midi.tracks:
        now = 0
        for message in track:
            now += message.time
            if message.type == "program_change":
                programs.add(message.program)
            elif message.type == "note_on" and message.velocity > 0:
                if (message.channel, message.note) in sounding:
                    raise AssertionError(f"{path}: note {message.note} struck again at {now}")
                sounding[(message.channel, message.note)] = now
            elif message.type in ("note_on", "note_off"):
                start = sounding.pop((message.channel, message.note))
                notes.append((start, now - start, message.note, message.channel))
    if sounding:
        raise AssertionError(f"{path}: notes never end: {sounding}")
    return midi.ticks_per_beat, sorted(notes), programs


def musescore(directory, export):
    home = tempfile.mkdtemp(dir=directory)
    runtime = tempfile.mkdtemp(dir=directory)  # private, as Qt wants it
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home, XDG_RUNTIME_DIR=runtime)
    out = f"{export.path}.musescore.mid"
    result = run([MSCORE3, "-o", out, export.path], env=env)
    return out, result


def musicxml2ly(export):
    """musicxml2ly's conversion, and the part of it that plays, in a file of its own."""
    ly = f"{export.path}.ly"
    converted = run([MUSICXML2LY, "--midi", "--absolute", "--no-page-layout", "-o", ly,
                     export.path])
    if converted.returncode != 0:
        return converted, "", None
    with open(ly, encoding="utf-8") as file:
        text = file.read()
    # musicxml2ly writes a score to engrave and one to play; only the second is wanted
    # here, and engraving a long melody takes far longer than playing it.
    start = text.find("% The score definition")
    played = text.find("\\score {", text.find("\\layout {}", start))
    midi_only = f"{export.path}.lilypond.ly"
    with open(midi_only, "w", encoding="utf-8") as file:
        file.write(text[:start] + text[played:] if 0 <= start < played else text)
    return converted, text, midi_only


def lilypond(directory, conversions):
    """One lilypond for the files that musicxml2ly wrote, as its start takes seconds; each
    file's MIDI file lies beside it."""
    files = [c.result()[2] for c in conversions]
    if None in files:
        return None
    return run([LILYPOND] + [os.path.basename(f) for f in files], cwd=directory)


def verovio(exports):
    args = [NODE, os.path.join(NPM_DIR, "verovio_midi.mjs")]
    for export in exports:
        args += [export.path, f"{export.path}.verovio.mid"]
    result = run(args)
    lines = {}
    if result.returncode == 0:
        for line in result.stdout.splitlines():
            entry = json.loads(line)
            lines[entry["input"]] = entry
    return result, lines


def validate(schema, env, paths):
    return run([XMLLINT, "--nonet", "--noout", "--schema", schema] + paths, env=env)


class Peers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        directory = cls.scratch.name
        if not os.path.isdir(os.path.join(NPM_DIR, "node_modules", "verovio")):
            raise RuntimeError(f"Verovio is not installed in {NPM_DIR}: run tools/install-deps")
        cls.long = Export(directory, *LONG, "musicxml")
        cls.plain = [Export(directory, *e, "musicxml") for e in EXPORTS]
        cls.compressed = [Export(directory, *e, "mxl") for e in EXPORTS]
        small = cls.plain + cls.compressed

        # Threads only wait for the programs, which share the processors between them.
        workers = max(4, min(8, os.cpu_count() or 1))
        cls.pool = concurrent.futures.ThreadPoolExecutor(max_workers=workers)
        # Apart, since they wait for the conversions of the pool.
        cls.batches = concurrent.futures.ThreadPoolExecutor(max_workers=2)
        submit = cls.pool.submit
        cls.musescore, conversions, played, cls.verovio = {}, {}, {}, []
        # The long melody first through every program, since it takes the longest.
        for exports in ([cls.long], small):
            cls.verovio.append(submit(verovio, exports))
            cls.musescore.update({e: submit(musescore, directory, e) for e in exports})
            conversions.update({e: submit(musicxml2ly, e) for e in exports})
            playing = cls.batches.submit(lilypond, directory, [conversions[e] for e in exports])
            played.update({e: playing for e in exports})
        cls.lilypond = {e: (conversions[e], played[e]) for e in [cls.long] + small}

        schema_dir = os.path.join(directory, "schema")
        os.mkdir(schema_dir)
        cls.schema, cls.schema_env = musicxml_schema.extract(MSCORE3, schema_dir)

    @classmethod
    def tearDownClass(cls):
        cls.pool.shutdown(wait=True, cancel_futures=True)
        cls.batches.shutdown(wait=True, cancel_futures=True)
        cls.scratch.cleanup()

    def assert_same(self, what, found, expected):
        # By the first difference: a diff of two long lists takes minutes.
        first = next((i for i, (a, b) in enumerate(zip(found, expected)) if a != b),
                     min(len(found), len(expected)))
        self.assertEqual((what, len(found), found[first:first + 3]),
                         (what, len(expected), expected[first:first + 3]),
                         f"{what} differ from index {first}")

    def assert_played(self, export, midi_path, program):
        """The MIDI file plays the melody of export: each note at its place, sounding no
        longer than its value (players shorten notes a little), and program when given."""
        ticks_per_beat, notes, programs = performed(midi_path)
        step = export.ticks * ticks_per_beat // 16
        self.assert_same("pitches", [n[2] for n in notes],
                         [KEY_NOTES[k] for k in keys_of(export.count)])
        self.assert_same("starts", [n[0] for n in notes], [i * step for i in range(export.count)])
        for start, length, pitch, _ in notes:
            self.assertTrue(step // 2 < length <= step,
                            f"note {pitch} at {start} sounds for {length} of {step}")
        self.assertLessEqual(len({n[3] for n in notes}), 1)
        if program is not None:
            self.assertEqual(programs, {program})

    def test_the_schema_validates_every_export(self):
        paths = [e.path for e in [self.long] + self.plain]
        # An archive's score, as the container names it.
        for export in self.compressed:
            with zipfile.ZipFile(export.path) as archive:
                root = ElementTree.fromstring(archive.read("META-INF/container.xml"))
                path = f"{export.path}.root.musicxml"
                with open(path, "wb") as file:
                    file.write(archive.read(root.find("rootfiles/rootfile").get("full-path")))
                paths.append(path)
        result = validate(self.schema, self.schema_env, paths)
        for path in paths:
            with self.subTest(os.path.basename(path)):
                said = [line for line in result.stderr.splitlines() if line.startswith(path)]
                self.assertEqual(said, [f"{path} validates"])
        self.assertEqual(result.returncode, 0)

    def test_the_schema_refuses_what_it_should(self):
        # The validation must have teeth: a key signature where the time belongs is refused.
        with open(self.plain[3].path, encoding="utf-8") as file:
            text = file.read()
        broken = os.path.join(self.scratch.name, "misplaced.musicxml")
        with open(broken, "w", encoding="utf-8") as file:
            file.write(text.replace("</time>", "</time><key><fifths>0</fifths></key>", 1))
        result = validate(self.schema, self.schema_env, [broken])
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("fails to validate", result.stderr)

    def test_archives_hold_a_stored_mimetype_first_and_name_their_score(self):
        for plain, export in zip(self.plain, self.compressed):
            with self.subTest(str(export)):
                with open(export.path, "rb") as file:
                    data = file.read()
                # The first local header, read by hand: the mimetype at offset 30 with no
                # extra field, as readers that sniff the type look for it.
                (signature, _, _, method, _, _, _, _, size, name_length,
                 extra_length) = struct.unpack("<IHHHHHIIIHH", data[:30])
                self.assertEqual(signature, 0x04034B50)
                self.assertEqual(data[30:30 + name_length], b"mimetype")
                self.assertEqual((method, extra_length), (0, 0))
                self.assertEqual(data[38:38 + size], b"application/vnd.recordare.musicxml")

                with zipfile.ZipFile(export.path) as archive:
                    self.assertIsNone(archive.testzip())
                    names = [info.filename for info in archive.infolist()]
                    self.assertEqual(names[0], "mimetype")
                    self.assertEqual(archive.getinfo("mimetype").compress_type, zipfile.ZIP_STORED)
                    container = ElementTree.fromstring(archive.read("META-INF/container.xml"))
                    roots = container.findall("rootfiles/rootfile")
                    self.assertEqual(len(roots), 1)
                    self.assertEqual(roots[0].get("media-type"),
                                     "application/vnd.recordare.musicxml+xml")
                    root = roots[0].get("full-path")
                    self.assertEqual(sorted(names),
                                     sorted(["mimetype", "META-INF/container.xml", root]))
                    self.assertEqual(archive.getinfo(root).compress_type, zipfile.ZIP_DEFLATED)
                    with open(plain.path, "rb") as file:
                        self.assertEqual(archive.read(root), file.read())

    def test_musescore_plays_the_notes_values_and_instrument(self):
        for export, future in self.musescore.items():
            with self.subTest(str(export)):
                midi_path, result = future.result()
                output = result.stdout + result.stderr
                self.assertEqual(result.returncode, 0, output)
                # It says so when a file fails its schema, and carries on.
                self.assertNotIn("not a valid MusicXML file", output)
                self.assertNotIn("importMusicXml", output)
                self.assert_played(export, midi_path, export.program)

    def test_lilypond_plays_the_notes_and_values_and_names_the_instrument(self):
        for export, (conversion, playing) in self.lilypond.items():
            with self.subTest(str(export)):
                converted, text, midi_only = conversion.result()
                self.assertEqual(converted.returncode, 0, converted.stderr)
                self.assertNotRegex(converted.stderr.lower(), "warning|error")
                # musicxml2ly carries the part's name, not its MIDI program.
                self.assertIn(f'instrumentName = "{INSTRUMENTS[export.program]}"', text)
                played = playing.result()
                self.assertEqual(played.returncode, 0, played.stderr)
                self.assertNotRegex(played.stderr.lower(), "warning|error")
                self.assert_played(export, midi_only[:-len(".ly")] + ".midi", None)

    def test_verovio_plays_the_notes_values_and_instrument_without_a_warning(self):
        for future in self.verovio:
            result, lines = future.result()
            self.assertEqual(result.returncode, 0, result.stderr)
            for path, entry in lines.items():
                export = next(e for e in [self.long] + self.plain + self.compressed
                              if e.path == path)
                with self.subTest(str(export)):
                    self.assertTrue(entry["loaded"])
                    # Such as "mixed beam", for a beamed group whose stems part ways.
                    self.assertEqual(entry["log"], "")
                    self.assert_played(export, f"{path}.verovio.mid", export.program)
        self.assertEqual(sum(len(f.result()[1]) for f in self.verovio),
                         1 + len(self.plain) + len(self.compressed))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
