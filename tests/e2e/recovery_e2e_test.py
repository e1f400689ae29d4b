#!/usr/bin/python3
"""An unsaved melody outlives whatever ends the program: the next start asks to bring it back.

usage: recovery_e2e_test.py PIROLUNE

Starts that share a state folder (XDG_STATE_HOME) in an X server of our own, driven as a
person would. mido, not our own reader, reads the kept copies and the files written.
"""
import glob
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import mido

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import (KEYS, TIMEOUT, Desktop, Pirolune, back_to_back, main, melody_of,
                     scratch, start, wait_for)

if len(sys.argv) < 2:
    sys.exit(__doc__)
PROGRAM = os.path.abspath(sys.argv[1])
del sys.argv[1:]  # what remains belongs to unittest

WHOLE_RUN_LIMIT = 280
QUESTION = "保存されていない旋律が残っています。復元しますか？"
HOME_ROW = "asdfghjk"  # the note keys on the US layout, ド to ド↑

desktop = None


def setUpModule():
    global desktop
    desktop = Desktop()
    unittest.addModuleCleanup(desktop.stop)


def kept(state):
    """{file name: (notes, program, ticks)} of the copies in the state folder, read by mido."""
    found = {}
    for path in glob.glob(os.path.join(state, "pirolune", "*.mid")):
        try:
            midi = mido.MidiFile(path)
        except (OSError, EOFError):
            continue  # renamed away meanwhile
        programs, notes, _ = melody_of(midi)
        ticks = notes[0][1] - notes[0][0] if notes else None
        found[os.path.basename(path)] = ([n[2] for n in notes], programs[0][1], ticks)
    return found


def notes_of(keys):
    return [[60, 62, 64, 65, 67, 69, 71, 72][k] for k in keys]


class Recovery(unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="state-", dir=scratch)
        self.addCleanup(shutil.rmtree, self.state, ignore_errors=True)

    def start(self, *args, **options):
        directory = tempfile.mkdtemp(prefix="run-", dir=scratch)
        self.addCleanup(shutil.rmtree, directory, ignore_errors=True)
        app = Pirolune(PROGRAM, desktop, directory, state=self.state, args=args, **options)
        self.addCleanup(app.kill)
        return app

    def question(self, app):
        """The question at start, checked for its words, icon and buttons: its buttons."""
        box = wait_for("the question", app.message_box)
        self.assertEqual(box.name, "確認")
        self.assertEqual([label.name for label in app.find_all("label", root=box)], [QUESTION])
        self.assertEqual(app.colour(app.find("image", root=box)), "blue", "a question's icon")
        buttons = {b.name: b for b in app.find_all("push button", root=box)}
        self.assertEqual(sorted(buttons), sorted(["復元", "破棄"]))
        return buttons

    def answer(self, app, button):
        app.click(self.question(app)[button])
        wait_for("the question to close", lambda: app.message_box() is None)

    def wait_kept(self, notes, program=0, ticks=16):
        return wait_for(f"a kept copy of {notes}",
                        lambda: (notes, program, ticks) in kept(self.state).values())

    def end(self, app, how):
        if how == "close":
            return app.close()
        app.process.send_signal(how)
        return app.process.wait(timeout=TIMEOUT)

    def test_every_end_leaves_the_melody_to_the_next_start(self):
        for how, status in [(signal.SIGKILL, -signal.SIGKILL), (signal.SIGTERM, 0),
                            (signal.SIGINT, 0), (signal.SIGHUP, 0), ("close", 0)]:
            with self.subTest(end=str(how)):
                app = self.start()
                app.press_keys([0, 4, 2])
                app.choose_length("8分音符")
                self.wait_kept(notes_of([0, 4, 2]), ticks=8)
                self.assertEqual(self.end(app, how), status, "exit status")
                self.assertEqual(list(kept(self.state).values()),
                                 [(notes_of([0, 4, 2]), 0, 8)], "one copy, as it was")

                app = self.start()
                self.answer(app, "復元")
                self.assertEqual(app.text(app.melody_box), "ドソミ")
                self.assertTrue(app.checked("radio button", "8分音符"))
                # One undo step back to the empty start, with its length.
                app.click(app.melody_box)
                app.key("ctrl+z")
                wait_for("the empty start", lambda: app.text(app.melody_box) == "")
                self.assertTrue(app.checked("radio button", "4分音符"))
                wait_for("no copy of an empty melody", lambda: not kept(self.state))
                app.key("ctrl+shift+z")
                wait_for("the melody again", lambda: app.text(app.melody_box) == "ドソミ")
                # Written, it is saved: nothing is kept, nothing asked at the next start.
                programs, notes, _ = melody_of(app.write())
                self.assertEqual(notes, back_to_back([0, 4, 2], 8))
                wait_for("no copy of a written melody", lambda: not kept(self.state))
                self.assertEqual(app.close(), 0)
                self.assertEqual(os.listdir(os.path.join(self.state, "pirolune")), [],
                                 "no lock file or temporary left")

    def test_discard_and_a_signal_while_asking(self):
        app = self.start()
        app.press_keys([7, 7])
        app.choose_instrument(3)
        self.wait_kept(notes_of([7, 7]), program=3)
        app.kill()

        # Ended while it asks: the melody waits for the next start.
        app = self.start()
        self.question(app)
        self.assertEqual(self.end(app, signal.SIGTERM), 0)
        app = self.start()
        self.answer(app, "破棄")
        self.assertEqual(app.text(app.melody_box), "")
        self.assertEqual(kept(self.state), {})
        app.press_keys([1])
        self.wait_kept(notes_of([1]))
        self.assertEqual(app.close(), 0)

        # The start after finds only what the last one left, and no question after that.
        app = self.start()
        self.answer(app, "復元")
        self.assertEqual((app.text(app.melody_box), app.instrument()),
                         ("レ", "AcousticGrandPiano"))

    def test_a_file_on_the_command_line_opens_before_the_question(self):
        app = self.start()
        app.press_keys([6])
        self.wait_kept(notes_of([6]))
        app.kill()
        track = mido.MidiTrack([mido.Message("program_change", program=20, time=0)])
        for note in (64, 65):
            track += [mido.Message("note_on", note=note, velocity=80, time=0),
                      mido.Message("note_off", note=note, velocity=0, time=32)]
        midi = mido.MidiFile(type=0, ticks_per_beat=16)
        midi.tracks.append(track)
        path = os.path.join(self.state, "two.mid")
        midi.save(path)

        app = self.start(path)
        buttons = self.question(app)
        self.assertEqual(app.text(app.melody_box), "ミファ", "the file is open behind it")
        app.click(buttons["復元"])
        wait_for("the kept melody", lambda: app.text(app.melody_box) == "シ")
        app.click(app.melody_box)
        app.key("ctrl+z")
        wait_for("the file's melody", lambda: app.text(app.melody_box) == "ミファ")
        self.assertEqual(app.instrument(), "ReedOrgan")

    def start_telling(self, *args):
        """A start whose standard error is kept: the start and the file that holds it."""
        errors = tempfile.NamedTemporaryFile(prefix="stderr-", dir=scratch, delete=False)
        self.addCleanup(os.unlink, errors.name)
        return self.start(*args, stderr=errors), errors.name

    def test_what_is_planted_in_the_state_folder_holds_up_no_start(self):
        app = self.start()
        app.press_keys([2])
        self.wait_kept(notes_of([2]))
        app.kill()
        folder = os.path.join(self.state, "pirolune")
        fifo = os.path.join(folder, "0123456789abcdef.mid")
        os.mkfifo(fifo, 0o600)
        directory = os.path.join(folder, "fedcba9876543210.mid")
        os.mkdir(directory, 0o700)
        # A newer version's copy: whole MIDI, with two notes at once.
        chord = os.path.join(folder, "00000000000000aa.mid")
        track = mido.MidiTrack([mido.Message("note_on", note=60, velocity=80, time=0),
                                mido.Message("note_on", note=64, velocity=80, time=0),
                                mido.Message("note_off", note=60, velocity=0, time=16),
                                mido.Message("note_off", note=64, velocity=0, time=0)])
        midi = mido.MidiFile(type=0, ticks_per_beat=16)
        midi.tracks.append(track)
        midi.save(chord)
        with open(chord, "rb") as file:
            chord_bytes = file.read()

        app, errors = self.start_telling()
        self.answer(app, "復元")
        self.assertEqual(app.text(app.melody_box), "ミ")
        # A FIFO at this window's own temporary: its writes fail, and it still ends.
        (own,) = [name[:-len(".lock")] for name in os.listdir(folder) if name.endswith(".lock")]
        os.mkfifo(os.path.join(folder, own + ".tmp"), 0o600)
        app.press_keys([4])
        refused = f"{own}.tmp: not a regular file"
        wait_for("the failed write said", lambda: refused in open(errors).read())
        self.assertEqual(app.close(), 0)

        lines = open(errors).read().splitlines()
        said = [line for line in lines if folder in line]
        self.assertTrue(any(fifo in line and "left as it is" in line for line in said), lines)
        self.assertTrue(any(directory in line and "left as it is" in line for line in said), lines)
        self.assertTrue(any(chord in line and "left in place" in line for line in said), lines)
        self.assertFalse([line for line in said if "delete" in line], lines)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        self.assertTrue(os.path.isdir(directory))
        with open(chord, "rb") as file:
            self.assertEqual(file.read(), chord_bytes)

    def test_a_state_folder_not_ours_is_not_used(self):
        target = os.path.join(self.state, "open")
        os.mkdir(target)
        os.chmod(target, 0o777)
        os.symlink("open", os.path.join(self.state, "pirolune"))
        app, errors = self.start_telling()
        app.press_keys([0, 1])
        app.clear()
        app.press_keys([3])
        time.sleep(1)  # past the keeper's delay, when a copy would be written
        self.assertEqual(app.close(), 0)
        lines = open(errors).read().splitlines()
        said = [line for line in lines if "Cannot keep" in line]
        self.assertEqual(len(said), 1, lines)
        self.assertIn("symbolic link", said[0])
        self.assertEqual(os.listdir(target), [])
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o777)

    def test_two_windows_keep_their_own(self):
        # Each is clicked while it is on top: a new window opens over the last.
        first = self.start()
        first.press_keys([0])
        self.wait_kept(notes_of([0]))
        second = self.start()
        second.press_keys([5, 5])
        self.wait_kept(notes_of([5, 5]))
        self.assertEqual(len(kept(self.state)), 2)
        # A running window's melody is not offered: this start asks nothing and keeps its own.
        third = self.start()
        third.press_keys([3])
        self.wait_kept(notes_of([3]))
        self.assertIsNone(third.message_box())
        for app in (first, second, third):
            app.kill()

        # The newest first; the others wait, and are not offered while it runs.
        newest = self.start()
        self.answer(newest, "復元")
        self.assertEqual(newest.text(newest.melody_box), "ファ")
        for shown in ("ララ", "ド"):
            app = self.start()
            self.answer(app, "復元")
            self.assertEqual(app.text(app.melody_box), shown)
        self.assertEqual(sorted(v[0] for v in kept(self.state).values()),
                         sorted([notes_of([3]), notes_of([5, 5]), notes_of([0])]))

    def test_killed_while_typing_fast_on_a_long_melody(self):
        """Killed at a random moment, over and over: each start restores a melody that is
        what was typed, cut at some note, and never a torn file."""
        long = os.path.join(self.state, "long.mid")
        notes = [60 + (i * 5) % 13 for i in range(3000)]
        notes = [n if n in (60, 62, 64, 65, 67, 69, 71, 72) else 60 for n in notes]
        track = mido.MidiTrack([mido.Message("program_change", program=9, time=0)])
        for n in notes:
            track += [mido.Message("note_on", note=n, velocity=100, time=0),
                      mido.Message("note_off", note=n, velocity=0, time=8)]
        midi = mido.MidiFile(type=0, ticks_per_beat=16)
        midi.tracks.append(track)
        midi.save(long)

        display = "".join(KEYS[[60, 62, 64, 65, 67, 69, 71, 72].index(n)] for n in notes)
        expected = None  # the kept melody, once there is one
        rounds = int(os.environ.get("PIROLUNE_KILL_ROUNDS", "20"))
        for round in range(rounds):
            with self.subTest(round=round):
                if expected is None:
                    app = self.start(long)
                    wait_for("the long melody", lambda: app.text(app.melody_box) == display)
                else:
                    app = self.start()
                    self.answer(app, "復元")
                    shown = "".join(KEYS[[60, 62, 64, 65, 67, 69, 71, 72].index(n)]
                                    for n in expected)
                    self.assertEqual(app.text(app.melody_box), shown,
                                     "the restored melody is the kept one")
                before = expected or notes
                app.click(app.melody_box)
                keys = "".join(random.choice(HOME_ROW) for _ in range(60))
                typing = start(["xdotool", "type", "--delay", "15", keys], env=desktop.env)
                time.sleep(random.uniform(0.1, 1.0))
                app.process.kill()
                app.process.wait(timeout=TIMEOUT)
                typing.wait(timeout=TIMEOUT)

                copies = list(kept(self.state).values())
                if expected is None and not copies:
                    continue  # killed before the first copy: the file still holds it all
                self.assertEqual(len(copies), 1, "one copy, whole")
                copy, program, ticks = copies[0]
                self.assertEqual((program, ticks), (9, 8))
                typed = notes_of([HOME_ROW.index(k) for k in keys])
                self.assertGreaterEqual(len(copy), len(before))
                self.assertEqual(copy, (before + typed)[:len(copy)],
                                 "the copy is what was typed, up to some note")
                expected = copy
        self.assertIsNotNone(expected, "some typing was kept")
        # The start after a kill clears the temporary that the kill may have left.
        app = self.start()
        self.answer(app, "復元")
        self.assertEqual(app.close(), 0)
        self.assertEqual([name for name in os.listdir(os.path.join(self.state, "pirolune"))
                          if not name.endswith((".mid", ".lock"))], [])

    def test_the_copy_is_synced_before_its_rename(self):
        app = self.start()
        log = os.path.join(self.state, "strace.log")
        tracer = start(["strace", "-f", "-qq", "-p", str(app.process.pid), "-o", log,
                        "-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2,linkat"],
                       stderr=subprocess.DEVNULL)
        wait_for("strace to attach", lambda: self.traced(app.process.pid))
        app.press_keys([2, 3])
        self.wait_kept(notes_of([2, 3]))
        # Detached before the end, which LeakSanitizer checks only in an untraced process.
        tracer.terminate()
        tracer.wait(timeout=TIMEOUT)
        self.assertEqual(app.close(), 0)
        with open(log) as trace:
            calls = [line.split(None, 1)[1] for line in trace if " " in line]
        opened = [c for c in calls if c.startswith("openat(") and ".tmp\"" in c and "= " in c]
        self.assertTrue(opened, "the copy is written beside its place")
        fd = opened[0].rsplit("= ", 1)[1].split()[0]
        at = calls.index(opened[0])
        rest = calls[at:]
        synced = next(i for i, c in enumerate(rest) if c.startswith(f"fdatasync({fd})"))
        renamed = next(i for i, c in enumerate(rest) if c.startswith("rename")
                       and ".tmp\"" in c and ".mid\"" in c)
        folder = next(i for i, c in enumerate(rest) if i > renamed and c.startswith("fsync("))
        self.assertLess(synced, renamed, "the data is on disk before the rename")
        self.assertLess(renamed, folder, "and the rename is synced after it")

    @staticmethod
    def traced(pid):
        with open(f"/proc/{pid}/status") as status:
            return any(line.startswith("TracerPid:") and line.split()[1] != "0"
                       for line in status)


if __name__ == "__main__":
    main(WHOLE_RUN_LIMIT)
