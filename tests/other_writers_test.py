#!/usr/bin/python3
"""Opens files that other programs write, made by those programs here and now: abc2midi
from abc text and mido from messages, each in the ways those programs really write.

usage: other_writers_test.py OPEN_MELODY ABC2MIDI
"""
import os
import subprocess
import sys
import tempfile
import unittest

import mido

OPEN_MELODY, ABC2MIDI = sys.argv[1], sys.argv[2]
SCALE = [60, 62, 64, 65, 67, 69, 71, 72]


def opened(path):
    """What our reader makes of the file: the melody line, or "refused: " and why."""
    result = subprocess.run([OPEN_MELODY, path], capture_output=True, text=True, timeout=60)
    return result.stdout.strip()


def melody(program, length, notes):
    return f"program {program} length {length} notes " + " ".join(map(str, notes))


# (name, abc body after the K: line, extra header lines, options, what opens)
ABC = [
    ("quarter notes, an instrument", "CDEF GABc|", "%%MIDI program 40", [],
     melody(40, 16, SCALE)),
    ("eighth notes", "C D E F | G A B c |", "L:1/8", [], melody(0, 8, SCALE)),
    ("sixteenth notes", "CDEF GABc cBAG FEDC |", "L:1/16", [],
     melody(0, 4, SCALE + SCALE[::-1])),
    ("half notes", "C2 E2 | G2 c2 |", "", [], melody(0, 32, [60, 64, 67, 72])),
    ("one whole note", "c4 |", "", [], melody(0, 64, [72])),
    ("repeated notes", "CCCC GGGG |", "", [], melody(0, 16, [60] * 4 + [67] * 4)),
    ("staccato notes, cut shorter still", "C .D .E F |", "", [], melody(0, 16, [60, 62, 64, 65])),
    ("the same instrument twice", "CD [I:MIDI program 73] EF |", "%%MIDI program 73", [],
     melody(73, 16, [60, 62, 64, 65])),
    ("lyrics in a track of their own, format 1", "C D E F | G A B c |\nw: do re mi fa so la ti do",
     "L:1/8", ["-STFW"], melody(0, 8, SCALE)),
    ("a sharp no key plays", "CD^FG |", "", [], "refused: 3番目の音符はF♯4で、どの鍵盤にもありません。"),
    ("a chord", "C[EG]A |", "", [], "refused: 2つの音符が同時に鳴っています（3番目の音符）。"),
    ("a longer note", "CDE2 F |", "", [], "refused: 3番目の音符がほかの音符より長くなっています。"),
    ("two instruments", "CD [I:MIDI program 5] EF |", "%%MIDI program 40", [],
     "refused: 2つ以上の楽器が使われています。"),
]


def abc_file(directory, body, header, options):
    source = os.path.join(directory, "tune.abc")
    with open(source, "w") as out:
        # A blank line would end the tune's header.
        out.write("X:1\nT:Tune\nM:4/4\nL:1/4\nQ:1/4=100\n" + (header + "\n" if header else "")
                  + f"K:C\n{body}\n")
    path = os.path.join(directory, "tune.mid")
    subprocess.run([ABC2MIDI, source, "-o", path, "-silent"] + options, check=True,
                   capture_output=True, timeout=60)
    return path


def notes_track(notes, slot, sound, channel=0, velocity_zero_off=False, program=None):
    track = mido.MidiTrack()
    if program is not None:
        track.append(mido.Message("program_change", channel=channel, program=program))
    for k, note in enumerate(notes):
        track.append(mido.Message("note_on", channel=channel, note=note, velocity=90,
                                  time=0 if k == 0 else slot - sound))
        if velocity_zero_off:
            track.append(mido.Message("note_on", channel=channel, note=note, velocity=0,
                                      time=sound))
        else:
            track.append(mido.Message("note_off", channel=channel, note=note, velocity=64,
                                      time=sound))
    return track


def tempo_track():
    return mido.MidiTrack([
        mido.MetaMessage("track_name", name="Tempo"),
        mido.MetaMessage("set_tempo", tempo=600000),
        mido.MetaMessage("time_signature", numerator=3, denominator=4),
        mido.MetaMessage("key_signature", key="G"),
    ])


def mido_file(kind, division, tracks):
    midi = mido.MidiFile(type=kind, ticks_per_beat=division)
    midi.tracks.extend(tracks)
    return midi


# (name, the file, what opens); mido writes running status wherever it can.
MIDO = [
    ("format 0 at 96 ticks", mido_file(0, 96, [notes_track(SCALE, 96, 96, program=40)]),
     melody(40, 16, SCALE)),
    ("a tempo track in format 1 at 384 ticks",
     mido_file(1, 384, [tempo_track(), notes_track(SCALE, 192, 192, program=19)]),
     melody(19, 8, SCALE)),
    ("velocity-0 note-offs at 480 ticks",
     mido_file(0, 480, [notes_track([72, 60, 72], 1920, 1920, velocity_zero_off=True)]),
     melody(0, 64, [72, 60, 72])),
    ("notes cut short at 1000 ticks",
     mido_file(0, 1000, [notes_track([64, 65, 67], 250, 125)]), melody(0, 4, [64, 65, 67])),
    ("the same instrument twice, on a channel of its own",
     mido_file(1, 480, [mido.MidiTrack([mido.Message("program_change", channel=4, program=56)]),
                        notes_track([67, 69], 960, 900, channel=4, program=56)]),
     melody(56, 32, [67, 69])),
    ("a lone note cut short", mido_file(0, 480, [notes_track([62], 0, 400)]),
     melody(0, 16, [62])),
    ("no notes", mido_file(1, 480, [tempo_track()]), "program 0 length - notes"),
    ("a note on another channel",
     mido_file(1, 480, [notes_track([60, 62], 480, 480),
                        mido.MidiTrack([mido.Message("note_on", note=64, channel=1, time=960),
                                        mido.Message("note_off", note=64, channel=1,
                                                     time=480)])]),
     "refused: 3番目の音符がほかの音符と別のチャンネルにあります。"),
    ("format 2", mido_file(2, 480, [notes_track([60], 0, 480)]),
     "refused: この形式のMIDIファイルには対応していません。"),
]


class OtherWriters(unittest.TestCase):
    def test_abc2midi(self):
        for name, body, header, options, expected in ABC:
            with self.subTest(name), tempfile.TemporaryDirectory() as directory:
                self.assertEqual(opened(abc_file(directory, body, header, options)), expected)

    def test_mido(self):
        for name, midi, expected in MIDO:
            with self.subTest(name), tempfile.TemporaryDirectory() as directory:
                path = os.path.join(directory, "tune.mid")
                midi.save(path)
                self.assertEqual(opened(path), expected)

    def test_mido_writes_running_status(self):
        # Else the rows above would not show that the reader takes it.
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "tune.mid")
            mido_file(0, 96, [notes_track([60, 62], 96, 96, velocity_zero_off=True)]).save(path)
            with open(path, "rb") as data:
                self.assertIn(bytes.fromhex("00903c5a 603c00 003e5a 603e00"), data.read())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
