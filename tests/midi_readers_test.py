#!/usr/bin/python3
"""Reads files written by our writer with MIDI readers that are not ours: mido and mftext.

usage: midi_readers_test.py WRITE_MELODY MFTEXT
"""
import os
import subprocess
import sys
import tempfile
import unittest

import mido

WRITE_MELODY, MFTEXT = sys.argv[1], sys.argv[2]
KEY_NOTES = [60, 62, 64, 65, 67, 69, 71, 72]

# (name, ticks, program, key indices)
MELODIES = [
    ("empty", 16, 0, []),
    ("one note", 4, 127, [7]),
    ("scale", 8, 40, list(range(8))),
    ("repeated notes", 64, 19, [0, 0, 0, 4, 4]),
    ("long", 32, 73, [i % 8 for i in range(5000)]),
]


def write(directory, ticks, program, keys):
    path = os.path.join(directory, "test.mid")
    args = [WRITE_MELODY, path, str(ticks), str(program)] + [str(k) for k in keys]
    subprocess.run(args, check=True)
    return path


class IndependentReaders(unittest.TestCase):
    def test_mido_reads_every_note_at_its_time(self):
        for name, ticks, program, keys in MELODIES:
            with self.subTest(name), tempfile.TemporaryDirectory() as directory:
                midi = mido.MidiFile(write(directory, ticks, program, keys))
                self.assertEqual(midi.type, 1)
                self.assertEqual(midi.ticks_per_beat, 16)
                self.assertEqual(len(midi.tracks), 1)

                now, ons, offs, programs = 0, [], [], []
                for message in midi.tracks[0]:
                    now += message.time
                    if message.type == "program_change":
                        programs.append((now, message.channel, message.program))
                    elif message.type == "note_on":
                        self.assertEqual((message.channel, message.velocity), (0, 127))
                        ons.append((now, message.note))
                    elif message.type == "note_off":
                        self.assertEqual((message.channel, message.velocity), (0, 127))
                        offs.append((now, message.note))
                    elif message.type == "end_of_track":
                        end = now
                    else:
                        self.fail(f"unexpected message {message}")

                notes = [KEY_NOTES[k] for k in keys]
                self.assertEqual(programs, [(0, 0, program)])
                self.assertEqual(ons, [(i * ticks, n) for i, n in enumerate(notes)])
                self.assertEqual(offs, [((i + 1) * ticks, n) for i, n in enumerate(notes)])
                self.assertEqual(end, (len(notes) + 1) * ticks if notes else 0)

    def test_mftext_reads_the_same_events(self):
        for name, ticks, program, keys in MELODIES:
            with self.subTest(name), tempfile.TemporaryDirectory() as directory:
                result = subprocess.run([MFTEXT, write(directory, ticks, program, keys)],
                                        capture_output=True, text=True, check=True)
                self.assertEqual(result.stderr, "")
                lines = result.stdout.splitlines()
                expected = ["Header format=1 ntrks=1 division=16", "Track start",
                            f"Time=0  Program, chan=1 program={program}"]
                for i, k in enumerate(keys):
                    expected.append(f"Time={i * ticks}  Note on, chan=1 pitch={KEY_NOTES[k]} vol=127")
                    expected.append(f"Time={(i + 1) * ticks}  Note off, chan=1 pitch={KEY_NOTES[k]} vol=127")
                end = (len(keys) + 1) * ticks if keys else 0
                expected += [f"Time={end}  Meta event, end of track", "Track end"]
                # Compared as a whole, but reported by its first difference only.
                first = next((i for i, (a, b) in enumerate(zip(lines, expected)) if a != b),
                             min(len(lines), len(expected)))
                self.assertEqual(lines[first:first + 1], expected[first:first + 1])
                self.assertEqual(len(lines), len(expected))

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
