#!/usr/bin/python3
"""The score reader, proven on other engravers' pictures of melodies we know: LilyPond's PNG,
PDF and SVG, and MuseScore's PNG and SVG, made here and now, each read back and compared with
the melody it was made from; and on staves drawn here with the notes of Noto Music, the font of
our own score. The reader must also fail a picture with one note wrong.

usage: score_reader_test.py
"""
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass

from PIL import Image, ImageDraw, ImageFont

READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "score_reader.py")
sys.path.insert(0, os.path.dirname(READER))
from score_reader import mismatch, read_notes  # noqa: E402

SCALE = [60, 62, 64, 65, 67, 69, 71, 72]
QUARTERS = SCALE + SCALE[::-1]
LILY_PITCH = {60: "c'", 62: "d'", 64: "e'", 65: "f'", 67: "g'", 69: "a'", 71: "b'", 72: "c''"}
LILY_VALUE = {64: "1", 32: "2", 16: "4", 8: "8", 4: "16"}


def long_melody(count):
    """A melody that leaps about every pitch, the same on every run."""
    return [SCALE[(k * 5 + k // 8) % 8] for k in range(count)]


# (name, pitches or None for a rest, ticks of every note, how they are grouped, staff): "auto"
# beams as engravers do by default (in fours), "pairs" beams two by two, "rests" puts a rest of
# the same value after every note, so that each stands alone and takes a flag; a "large" staff
# has spaces half as large again, so that the long melody fills pages sooner.
MELODIES = [
    ("eighths in fours", SCALE + SCALE[::-1], 8, "auto", "usual"),
    ("eighths in twos", SCALE[::-1] + SCALE, 8, "pairs", "usual"),
    ("sixteenths in fours", SCALE + SCALE[::-1], 4, "auto", "usual"),
    ("quarters", SCALE + SCALE[::-1], 16, "auto", "usual"),
    ("halves", SCALE, 32, "auto", "usual"),
    ("wholes", SCALE, 64, "auto", "usual"),
    ("lone eighths", SCALE, 8, "rests", "usual"),
    ("lone sixteenths", SCALE[::-1], 4, "rests", "usual"),
    ("halves on C5, their stems down beside the ring", [72] * 4, 32, "auto", "usual"),
    ("one note", [67], 16, "auto", "usual"),
    ("no note, a whole rest", [None], 64, "auto", "usual"),
    ("long: several systems and pages", long_melody(300), 16, "auto", "large"),
]


def run(command, directory, **options):
    subprocess.run(command, cwd=directory, check=True, capture_output=True, timeout=300,
                   **options)


def pages(directory, stem, suffix):
    """The files that a program wrote for stem: stem + suffix for one page, or stem-N... for
    several, in the order of their numbers (page10 after page9)."""
    names = [name for name in os.listdir(directory) if name.endswith(suffix)
             and (name == stem + suffix or name.startswith(stem + "-"))]
    names.sort(key=lambda name: [int(t) if t.isdigit() else t for t in re.split(r"(\d+)", name)])
    return [os.path.join(directory, name) for name in names]


def lilypond_source(pitches, values, grouping, colour_note=None, large=False):
    """The melody as LilyPond text, with a title, a part name and the lengths given, on a
    staff of the usual size or a larger one."""
    body = []
    for k, (pitch, value) in enumerate(zip(pitches, values)):
        note = ("r" if pitch is None else LILY_PITCH[pitch]) + LILY_VALUE[value]
        if k == colour_note:
            note = ("\\once \\override NoteHead.color = #red \\once \\override Stem.color = #red "
                    + note)
        if grouping == "pairs":
            note += "[" if k % 2 == 0 else "]"
        elif grouping == "rests":
            note += " r" + LILY_VALUE[value]
        body.append(note)
    return ('\\version "2.24.0"\n' + ("#(set-global-staff-size 26)\n" if large else "")
            + '\\header { title = "Melody" }\n'
            '\\score { \\new Staff \\with { instrumentName = "Flute" } {\n'
            '\\clef treble \\time 4/4 \\key c \\major\n' + " ".join(body) + ' \\bar "|."\n'
            '} \\layout {} }\n')


MUSICXML_TYPE = {64: "whole", 32: "half", 16: "quarter", 8: "eighth", 4: "16th"}
BAR = 64


def events(pitches, values, grouping):
    """(pitch or None for a rest, ticks, beams) of each note and rest, bar by bar, the last bar
    filled with rests; beams are "begin", "continue", "end" or None, as MusicXML has them."""
    played = []
    for pitch, value in zip(pitches, values):
        played.append([pitch, value, None])
        if grouping == "rests":
            played.append([None, value, None])
    position = sum(value for _, value, _ in played)
    while position % BAR:
        value = next(v for v in MUSICXML_TYPE if v <= BAR - position % BAR and position % v == 0)
        played.append([None, value, None])
        position += value
    # Notes shorter than a quarter beam together within a beat, or a half bar for eighths in
    # fours, when no rest comes between them.
    position, group = 0, []
    for event in played + [[None, BAR, None]]:
        pitch, value, _ = event
        span = 16 if value == 4 or grouping == "pairs" else 32
        if group and (pitch is None or value > 8 or position // span != group[0][1]):
            if len(group) > 1:
                for k, (member, _) in enumerate(group):
                    member[2] = "begin" if k == 0 else "end" if k == len(group) - 1 else "continue"
            group = []
        if pitch is not None and value <= 8:
            group.append((event, position // span))
        position += value
    return played


def musicxml(path, pitches, values, grouping, large=False):
    """The melody as MusicXML with its beams written out, for MuseScore to engrave, on a staff
    of the usual size (a space of 1.76 mm) or a larger one."""
    measures, position = [], 0
    for pitch, value, beam in events(pitches, values, grouping):
        if position % BAR == 0:
            measures.append([])
        if pitch is None:
            what = "<rest/>"
        else:
            step = "CDEFGAB"[[0, 2, 4, 5, 7, 9, 11].index(pitch % 12)]
            what = f"<pitch><step>{step}</step><octave>{pitch // 12 - 1}</octave></pitch>"
        beams = "".join(f'<beam number="{n}">{beam}</beam>'
                        for n in range(1, 3 if value == 4 else 2)) if beam else ""
        measures[-1].append(f"<note>{what}<duration>{value // 4}</duration>"
                            f"<type>{MUSICXML_TYPE[value]}</type>{beams}</note>")
        position += value
    attributes = ("<attributes><divisions>4</divisions><key><fifths>0</fifths></key><time>"
                  "<beats>4</beats><beat-type>4</beat-type></time><clef><sign>G</sign>"
                  "<line>2</line></clef></attributes>")
    body = "".join(f'<measure number="{k + 1}">{attributes if k == 0 else ""}{"".join(notes)}'
                   "</measure>" for k, notes in enumerate(measures))
    with open(path, "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<score-partwise version="3.1">'
                  "<work><work-title>Melody</work-title></work>"
                  + ("<defaults><scaling><millimeters>9</millimeters><tenths>40</tenths>"
                     "</scaling></defaults>" if large else "") + "<part-list>"
                  '<score-part id="P1"><part-name>Flute</part-name></score-part></part-list>'
                  f'<part id="P1">{body}</part></score-partwise>\n')




@dataclass
class Melody:
    """A melody to engrave: pitches (None for a rest) and the ticks of each."""
    engraver: str  # "lilypond" or "musescore"
    pitches: list
    values: list
    grouping: str = "auto"
    large: bool = False
    colour_note: int = None
    svg: bool = False  # LilyPond's SVG needs a run of its own, so only some melodies have it


def engrave(directory, melodies, workers):
    """Every picture of every melody: [{kind: [PNG pages]}], one dict a melody.

    A run of LilyPond or MuseScore spends most of its time starting, so each engraves many
    melodies at once: LilyPond's files split among the workers, MuseScore's from a job file."""
    stems = [f"m{k}" for k in range(len(melodies))]
    svg_directory = os.path.join(directory, "svg")
    home = os.path.join(directory, "home")
    os.makedirs(svg_directory)
    os.makedirs(os.path.join(home, "run"), mode=0o700)
    lily, lily_svg, jobs = [], [], {300: [], 150: []}
    for stem, melody in zip(stems, melodies):
        if melody.engraver == "lilypond":
            source = lilypond_source(melody.pitches, melody.values, melody.grouping,
                                     melody.colour_note, melody.large)
            for folder, names in [(directory, lily)] + [(svg_directory, lily_svg)] * melody.svg:
                with open(os.path.join(folder, stem + ".ly"), "w") as out:
                    out.write(source)
                names.append(stem + ".ly")
        else:
            musicxml(os.path.join(directory, stem + ".musicxml"), melody.pitches, melody.values,
                     melody.grouping, melody.large)
            jobs[300].append({"in": stem + ".musicxml", "out": [stem + "_300.png", stem + ".svg"]})
            jobs[150].append({"in": stem + ".musicxml", "out": [stem + "_150.png"]})
    commands = [(["lilypond", "--formats=png,pdf", "-dresolution=150"] + lily[k::workers],
                 directory, None) for k in range(workers) if lily[k::workers]]
    if lily_svg:
        commands.append((["lilypond", "-dbackend=svg"] + lily_svg, svg_directory, None))
    environment = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=os.path.join(home, "run"),
                       QT_QPA_PLATFORM="offscreen")
    for dpi, job in jobs.items():
        if job:
            with open(os.path.join(directory, f"job{dpi}.json"), "w") as out:
                json.dump(job, out)
            commands.append((["mscore3", "-r", str(dpi), "-j", f"job{dpi}.json"], directory,
                             environment))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for done in [pool.submit(run, command, folder, env=env)
                     for command, folder, env in commands]:
            done.result()
        # Then the other programs' pictures of those files, as our own files will be seen.
        conversions = []
        for stem, melody in zip(stems, melodies):
            if melody.engraver == "lilypond":
                for dpi in (100, 150, 300):
                    conversions.append((["pdftoppm", "-r", str(dpi), "-png", stem + ".pdf",
                                         f"{stem}_pdf{dpi}"], directory))
            svg_folder = svg_directory if melody.engraver == "lilypond" else directory
            for svg in pages(svg_folder, stem, ".svg"):
                # At 150 dpi, on a transparent ground as rsvg-convert leaves it.
                conversions.append((["rsvg-convert", "--dpi-x", "150", "--dpi-y", "150", "-o",
                                     svg[:-4] + "_svg.png", svg], svg_folder))
        for done in [pool.submit(run, command, folder) for command, folder in conversions]:
            done.result()
    made = []
    for stem, melody in zip(stems, melodies):
        if melody.engraver == "lilypond":
            kinds = {"png 150": pages(directory, stem, ".png"),
                     "pdf 100": pages(directory, stem + "_pdf100", ".png"),
                     "pdf 150": pages(directory, stem + "_pdf150", ".png"),
                     "pdf 300": pages(directory, stem + "_pdf300", ".png")}
            if melody.svg:
                kinds["svg"] = pages(svg_directory, stem, "_svg.png")
        else:
            kinds = {"png 300": pages(directory, stem + "_300", ".png"),
                     "png 150": pages(directory, stem + "_150", ".png"),
                     "svg": pages(directory, stem, "_svg.png")}
        made.append(kinds)
    return made


def engrave_and_read(melodies):
    """What the reader makes of each kind of picture of each melody:
    [{kind: (number of pages, [Note, ...])}], in a directory of its own."""
    workers = min(4, len(os.sched_getaffinity(0)))
    with tempfile.TemporaryDirectory() as directory:
        made = engrave(directory, melodies, workers)
        with concurrent.futures.ProcessPoolExecutor(max_workers=workers) as pool:
            read = [{kind: pool.submit(read_notes, paths) for kind, paths in kinds.items()}
                    for kinds in made]
            return [{kind: (len(made[k][kind]), job.result()) for kind, job in kinds.items()}
                    for k, kinds in enumerate(read)]


def one_step_up(pitches, k):
    return pitches[:k] + [SCALE[SCALE.index(pitches[k]) + 1]] + pitches[k + 1:]


# LilyPond's SVG, for beams, hollow heads and flags.
LILYPOND_SVG = {"sixteenths in fours", "halves", "lone eighths"}

# One red note among black ones, filled and hollow, on a line and in a space.
COLOURED = [
    ("a red quarter note", Melody("lilypond", QUARTERS, [16] * 16, colour_note=6)),
    ("a red half note", Melody("lilypond", SCALE, [32] * 8, colour_note=3)),
]

# Pictures that must fail: (name, melody, the note the explanation must name), each compared
# with quarters up and down the scale.
WRONG = [
    ("lilypond: one note a step higher",
     Melody("lilypond", one_step_up(QUARTERS, 5), [16] * 16), "note 6 of 16"),
    ("lilypond: one half note",
     Melody("lilypond", QUARTERS, [16] * 9 + [32] + [16] * 6), "note 10 of 16"),
    ("musescore: one note a step higher",
     Melody("musescore", one_step_up(QUARTERS, 10), [16] * 16), "note 11 of 16"),
    ("musescore: one eighth note",
     Melody("musescore", QUARTERS[:4] + [None] + QUARTERS[4:], [16] * 3 + [8, 8] + [16] * 12),
     "note 4 of 16"),
]


class Pictures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        keys, melodies = [], []
        for name, pitches, ticks, grouping, staff in MELODIES:
            for engraver in ("lilypond", "musescore"):
                keys.append((engraver, name))
                melodies.append(Melody(engraver, pitches, [ticks] * len(pitches), grouping,
                                       staff == "large", svg=name in LILYPOND_SVG))
        for name, melody in COLOURED:
            keys.append(("lilypond", name))
            melodies.append(melody)
        for name, melody, _ in WRONG:
            keys.append(("wrong", name))
            melodies.append(melody)
        cls.read = dict(zip(keys, engrave_and_read(melodies)))

    def check_reads(self, engraver, name, expected, coloured=()):
        for kind, (count, notes) in self.read[(engraver, name)].items():
            with self.subTest(engraver=engraver, melody=name, picture=kind):
                self.assertGreater(count, 0, "no picture was made")
                self.assertIsNone(mismatch(expected, [(n.pitch, n.ticks) for n in notes]))
                self.assertEqual([k for k, n in enumerate(notes) if n.coloured], list(coloured))

    def test_reads_each_melody_as_engraved(self):
        for name, pitches, ticks, _, _ in MELODIES:
            for engraver in ("lilypond", "musescore"):
                self.check_reads(engraver, name, [(p, ticks) for p in pitches if p is not None])

    def test_tells_a_coloured_note(self):
        for name, melody in COLOURED:
            self.check_reads("lilypond", name, list(zip(melody.pitches, melody.values)),
                             coloured=[melody.colour_note])

    def test_long_melody_fills_several_pages(self):
        for engraver in ("lilypond", "musescore"):
            for kind, (count, _) in self.read[(engraver, MELODIES[-1][0])].items():
                with self.subTest(engraver=engraver, picture=kind):
                    self.assertGreater(count, 1)

    def test_one_note_wrong_fails_there(self):
        expected = [(p, 16) for p in QUARTERS]
        for name, _, where in WRONG:
            for kind, (_, notes) in self.read[("wrong", name)].items():
                with self.subTest(name, picture=kind):
                    explanation = mismatch(expected, [(n.pitch, n.ticks) for n in notes])
                    self.assertIsNotNone(explanation)
                    self.assertTrue(explanation.startswith(where), explanation)


NOTO_MUSIC = "/usr/share/fonts/truetype/noto/NotoMusic-Regular.ttf"
# Noto Music's whole and half heads, and its quarter, eighth and sixteenth notes, which come
# with a stem up (and the flags drawn on it).
NOTO_NOTES = {64: 0x1D15D, 32: 0x1D15E, 16: 0x1D15F, 8: 0x1D160, 4: 0x1D161}


def noto_picture(path, pitches, ticks, space):
    """A staff drawn here with Noto Music's glyphs, at a staff space of the pixels given: the
    shapes of the font our own score is drawn with, without its layout."""
    font = ImageFont.truetype(NOTO_MUSIC, round(4 * space))  # its em is four staff spaces
    image = Image.new("RGB", (round((8 + 3 * len(pitches)) * space), round(14 * space)), "white")
    draw = ImageDraw.Draw(image)
    top = 5 * space
    bottom = top + 4 * space
    line = max(1, round(0.1 * space))
    for k in range(5):
        draw.line([(space, top + k * space), (image.width - space, top + k * space)], "black", line)
    clef = font.getbbox(chr(0x1D11E))
    draw.text((1.5 * space - clef[0], bottom - 2.9 * space - (clef[3] - clef[1]) / 2 - clef[1]),
              chr(0x1D11E), font=font, fill="black")
    head = font.getbbox(chr(0x1D158))
    glyph = chr(NOTO_NOTES[ticks])
    box = font.getbbox(glyph)
    x = 6 * space
    for pitch in pitches:
        y = bottom - (SCALE.index(pitch) - 2) * space / 2
        # A note's glyph ends at the bottom of its head.
        draw.text((x - box[0], y + (head[3] - head[1]) / 2 - box[3]), glyph, font=font,
                  fill="black")
        if pitch == 60:
            draw.line([(x - 0.3 * space, y), (x + 1.5 * space, y)], "black", line)
        x += 3 * space
    image.save(path)


class NotoMusic(unittest.TestCase):
    def test_reads_the_font_of_our_score(self):
        pitches = SCALE[:6]  # stems up, as the glyphs have them
        with tempfile.TemporaryDirectory() as directory:
            for ticks in NOTO_NOTES:
                for space in (9, 14, 24):
                    with self.subTest(ticks=ticks, space=space):
                        path = os.path.join(directory, f"noto{ticks}_{space}.png")
                        noto_picture(path, pitches, ticks, space)
                        notes = read_notes([path])
                        self.assertIsNone(mismatch([(p, ticks) for p in pitches],
                                                   [(n.pitch, n.ticks) for n in notes]))


class Explanations(unittest.TestCase):
    def test_says_where_melodies_differ(self):
        melody = [(60, 16), (62, 16), (64, 16)]
        for read, explanation in [
            (melody, None),
            ([(60, 16), (64, 16), (64, 16)],
             "note 2 of 3: expected D4 of 16 ticks, read E4 of 16 ticks"),
            ([(60, 16), (62, 32), (64, 16)],
             "note 2 of 3: expected D4 of 16 ticks, read D4 of 32 ticks"),
            (melody[:2], "read 2 notes of 3: missing from note 3, E4 of 16 ticks"),
            (melody + [(72, 16)], "read 4 notes, 3 expected: note 4, C5 of 16 ticks, is extra"),
            ([], "read 0 notes of 3: missing from note 1, C4 of 16 ticks"),
        ]:
            with self.subTest(read=read):
                self.assertEqual(mismatch(melody, read), explanation)


class Command(unittest.TestCase):
    def test_prints_the_melody_as_json(self):
        with tempfile.TemporaryDirectory() as directory:
            kinds = engrave(directory, [Melody("lilypond", [60, 67, 72, 65], [16] * 4, svg=True)],
                            1)[0]
            result = subprocess.run([sys.executable, READER] + kinds["png 150"] + kinds["svg"],
                                    capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout), [[60, 16], [67, 16], [72, 16], [65, 16]] * 2)

    def test_wrong_use(self):
        result = subprocess.run([sys.executable, READER], capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 2)
        self.assertIn("usage", result.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
