#!/usr/bin/python3
"""The real program with a real sound server, heard at the server's null sink.

usage: sound_e2e_test.py PIROLUNE pulseaudio|pipewire|none

With pulseaudio or pipewire, the program plays into a server stack of the test's own, whose
sink's monitor is recorded: a click is heard at its pitch, keys struck while notes ring are each
heard once and leave no hole in the sound, Space plays the melody in order,
Space and Escape stop it, and sound comes back after the server was killed and started again.
With none, there is no sound to be had: no server at all, one that hangs, or one that answers
but has no sink; the program must work exactly as without sound and end at once when its
window is closed, and a sink that appears meanwhile is found and heard.
"""
import os
import shutil
import sys
import tempfile
import time
import unittest

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import (KEY_NOTES, KEYS, Desktop, Pirolune, back_to_back, main, melody_of, run,
                     scratch, wait_for)
from sound_servers import (HangingServer, PipeWireServer, PulseAudioServer, Recorder, RATE,
                           best_note, onsets, struck_note)

if len(sys.argv) < 3 or sys.argv[2] not in ("pulseaudio", "pipewire", "none"):
    sys.exit(__doc__)
PROGRAM = os.path.abspath(sys.argv[1])
SERVER = sys.argv[2]
del sys.argv[1:]  # what remains belongs to unittest

WHOLE_RUN_LIMIT = 240

# Louder than a null sink's silence and the tail of a room's echo, far below a note.
AUDIBLE = 0.01
# What the program may keep queued on its way to the sink, and the sink's own lead; a note
# later than this after its click was not played at once.
PROMPT = 0.5

desktop = None
server = None


def setUpModule():
    global desktop, server
    desktop = Desktop()
    unittest.addModuleCleanup(desktop.stop)
    if SERVER != "none":
        server = (PulseAudioServer if SERVER == "pulseaudio" else PipeWireServer)(scratch)
        unittest.addModuleCleanup(server.stop)
        server.start()
        server.wait_ready()


def pitch_at(samples, onset):
    """The note heard from 20 ms to 200 ms after onset."""
    return best_note(samples[onset + RATE // 50:onset + RATE // 5])


class WithServer(unittest.TestCase):
    def setUp(self):
        if server is None:
            self.skipTest("no sound server in this run")
        self.directory = tempfile.mkdtemp(prefix="run-", dir=scratch)
        self.addCleanup(shutil.rmtree, self.directory, ignore_errors=True)
        self.recorder = Recorder(server)
        self.recorder.start()
        self.addCleanup(self.recorder.stop)
        self.app = Pirolune(PROGRAM, desktop, self.directory, env=server.client_env(desktop.env))
        self.addCleanup(self.app.kill)
        server.wait_for_stream(self.app.process.pid)

    def click_and_listen(self, key, recorder=None):
        """Clicks a key and returns the index of its first sound, or None when none came."""
        recorder = recorder or self.recorder
        clicked = recorder.index_at(time.monotonic())
        self.app.press_keys([key])
        return recorder.wait_for_sound(clicked, AUDIBLE, timeout=PROMPT + 1)

    def wait_for_silence(self, seconds=0.3):
        """Waits until nothing has sounded for a while, and returns where the silence began."""
        def quiet():
            now = self.recorder.now()
            since = now - int(seconds * RATE)
            return since if since > 0 and self.recorder.silent_since(since, AUDIBLE) else None
        return wait_for("silence at the sink", quiet, timeout=10)

    def test_click_is_heard_at_its_pitch(self):
        # The program was started a moment ago and its stream is ready: its first key sounds.
        for key in (2, 7, 0):
            onset = self.click_and_listen(key)
            self.assertIsNotNone(onset, f"{KEYS[key]} was not heard")
            wait_for("the note to be recorded", lambda: self.recorder.now() > onset + RATE // 4)
            self.assertEqual(pitch_at(self.recorder.samples(), onset), KEY_NOTES[key],
                             f"the pitch of {KEYS[key]}")
            self.wait_for_silence()

        # The mixer shows the program under its own name and icon, and its stream rests while
        # nothing sounds, which is what makes silence cost nothing.
        clients = server.pactl("list", "clients")
        self.assertIn('application.name = "Pirolune"', clients)
        self.assertIn('application.icon_name = "io.github.pirolune.Pirolune"', clients)
        wait_for("the stream to rest", lambda: "Corked: yes" in server.pactl("list", "sink-inputs"))
        # And wakes for the next key at once.
        self.assertIsNotNone(self.click_and_listen(4), "the first key after a silence")

    def test_keys_struck_while_notes_ring_are_each_heard_once_and_without_a_gap(self):
        # Each key comes while the notes before it still sound, so it is written over sound
        # that is already queued: none may be lost, doubled, or leave a hole in what rings on.
        keys = [0, 2, 4, 7, 5, 3]
        self.app.click(self.app.melody_box)
        self.wait_for_silence()
        begin = self.recorder.index_at(time.monotonic())
        run("xdotool", "key", "--delay", "200", *("asdfghjk"[k] for k in keys))
        wait_for("the notes to be entered",
                 lambda: self.app.text(self.app.melody_box) == "".join(KEYS[k] for k in keys))
        first = self.recorder.wait_for_sound(begin, AUDIBLE, timeout=PROMPT + 1)
        self.assertIsNotNone(first, "the keys were not heard")
        end = self.wait_for_silence()
        played = self.recorder.samples(first, end)
        starts = onsets(played, AUDIBLE)
        self.assertEqual(len(starts), len(keys), f"notes heard at {starts}")
        self.assertEqual([struck_note(played, s) for s in starts], [KEY_NOTES[k] for k in keys])
        # A piano that sounds never stays near zero for a millisecond; a hole in the stream
        # does.
        ringing = numpy.abs(played[:starts[-1] + RATE // 4]) < 1e-4
        runs = numpy.diff(numpy.flatnonzero(numpy.diff(numpy.concatenate(([0], ringing, [0])))))
        self.assertLess(max(runs[::2], default=0), RATE // 1000, "a hole in the sound")

    def test_space_plays_the_melody_in_order_and_space_or_escape_stop_it(self):
        app = self.app
        app.choose_length("8分音符")
        keys = [0, 2, 4, 7, 1]
        app.press_keys(keys)
        self.wait_for_silence()
        app.click(app.melody_box)

        # When the machine is too busy for the program to keep the server fed (a sanitizer
        # build beside other test runs), the server fills in silence or skips a block, and
        # a gap at the sink comes out a block longer or shorter. Such a take is played
        # again; timing that the program gets wrong fails every take.
        for take in range(3):
            self.wait_for_silence()
            begin = self.recorder.index_at(time.monotonic())
            app.key("space")
            first = self.recorder.wait_for_sound(begin, AUDIBLE, timeout=PROMPT + 1)
            self.assertIsNotNone(first, "Space played nothing")
            wait_for("the melody to end", lambda: self.recorder.now() > first + int(1.6 * RATE))
            played = self.recorder.samples(first, first + int(1.5 * RATE))
            starts = onsets(played, AUDIBLE)
            gaps = [(b - a) / RATE for a, b in zip(starts, starts[1:])]
            if len(starts) == len(keys) and all(abs(gap - 0.25) <= 0.03 for gap in gaps):
                break
        self.assertEqual(len(starts), len(keys), f"notes heard at {starts}")
        self.assertEqual([pitch_at(played, s) for s in starts], [KEY_NOTES[k] for k in keys])
        for gap in gaps:
            self.assertAlmostEqual(gap, 0.25, delta=0.03, msg=f"eighths 0.25 s apart: {gaps}")
        # It played the melody it was given; nothing was added to it.
        self.assertEqual(app.text(app.melody_box), "".join(KEYS[k] for k in keys))

        # A melody of two seconds, stopped after its first notes, falls silent at once.
        app.press_keys([4] * 3)
        for stop in ("space", "Escape"):
            with self.subTest(stop=stop):
                self.wait_for_silence()
                begin = self.recorder.index_at(time.monotonic())
                app.key("space")
                first = self.recorder.wait_for_sound(begin, AUDIBLE, timeout=PROMPT + 1)
                self.assertIsNotNone(first, "Space played nothing")
                wait_for("two notes", lambda: self.recorder.now() > first + int(0.4 * RATE))
                app.key(stop)
                stopped = self.recorder.index_at(time.monotonic())
                # What was under way dies within the sink's lead and the note's release.
                settled = stopped + int(PROMPT * RATE)
                wait_for("a second after the stop", lambda: self.recorder.now() > settled + RATE)
                rest = self.recorder.samples(settled, settled + RATE)
                self.assertLess(abs(rest).max(), AUDIBLE, f"still sounding after {stop}")

    def test_keys_and_space_sound_while_an_audio_file_is_written(self):
        app = self.app
        # Typed short, so that few notes ring at once; written long: minutes of work.
        app.choose_length("16分音符")
        app.click(app.melody_box)
        run("xdotool", "type", "--delay", "3", "asdfghjk" * 150)
        wait_for("1200 notes", lambda: len(app.text(app.melody_box)) >= 1200)
        app.choose_length("全音符")
        self.wait_for_silence()

        def progress():
            dialog = app._child(app.app, "dialog", "音声ファイル作成")
            return dialog if dialog is not None and app._child(dialog, "progress bar") else None
        app.click(app.melody_box)
        app.key("ctrl+shift+e")
        wait_for("the save dialog", lambda: app._child(app.app, "dialog", "音声ファイル作成"))
        app.key("Return")
        wait_for("the progress dialog", progress)

        onset = self.click_and_listen(2)
        self.assertIsNotNone(onset, "a key was not heard while the file was written")
        wait_for("the note to be recorded", lambda: self.recorder.now() > onset + RATE // 4)
        self.assertEqual(pitch_at(self.recorder.samples(), onset), KEY_NOTES[2])
        self.wait_for_silence()
        app.click(app.melody_box)
        begin = self.recorder.index_at(time.monotonic())
        app.key("space")
        self.assertIsNotNone(self.recorder.wait_for_sound(begin, AUDIBLE, timeout=PROMPT + 1),
                             "Space played nothing while the file was written")
        app.key("Escape")
        self.assertIsNotNone(progress(), "the file was written before the keys were tried")
        self.assertEqual(app.close(), 0, "exit status")
        self.assertEqual(os.listdir(self.directory), [], "a temporary was left")

    def test_sound_comes_back_after_the_server_was_killed_and_started_again(self):
        app = self.app
        self.assertIsNotNone(self.click_and_listen(0), "no sound to begin with")
        server.kill()
        self.recorder.stop()

        # Without a server the keys go on at their usual speed.
        for key in (1, 2, 3):
            clicked = time.monotonic()
            app.press_keys([key])
            self.assertLess(time.monotonic() - clicked, 5, "a key stalled without a server")

        server.start()
        server.wait_ready()
        recorder = Recorder(server)
        recorder.start()
        self.addCleanup(recorder.stop)
        server.wait_for_stream(app.process.pid)
        deadline = time.monotonic() + 15
        heard = None
        while heard is None and time.monotonic() < deadline:
            heard = self.click_and_listen(4, recorder)
        self.assertIsNotNone(heard, "sound did not come back within 15 s")
        self.assertEqual(app.close(), 0, "exit status")


class WithoutSound(unittest.TestCase):
    """No sound to be had: the program works as without sound, and quits at once."""

    def setUp(self):
        if SERVER != "none":
            self.skipTest("a sound server runs in this run")
        self.directory = tempfile.mkdtemp(prefix="run-", dir=scratch)
        self.addCleanup(shutil.rmtree, self.directory, ignore_errors=True)

    def check_unaffected(self, env, meanwhile=None):
        """Uses the program started with env as a person would, then meanwhile(app) if given,
        then closes it; returns the lines that say why there is no sound."""
        errors = os.path.join(self.directory, "stderr")
        with open(errors, "w") as stderr:
            app = Pirolune(PROGRAM, desktop, self.directory, env=env, stderr=stderr)
        self.addCleanup(app.kill)
        app.choose_length("2分音符")
        keys = [0, 4, 7, 3]
        for key in keys:
            clicked = time.monotonic()
            app.press_keys([key])
            self.assertLess(time.monotonic() - clicked, 5, "a key stalled")
        app.click(app.melody_box)
        app.key("space", "g", "Escape", "ctrl+z", "a")
        wait_for("the typed note", lambda: app.text(app.melody_box) == "ドソド↑ファド")
        midi = app.write()
        programs, notes, end = melody_of(midi)
        self.assertEqual(notes, back_to_back(keys + [0], 32))
        if meanwhile:
            meanwhile(app)

        closed = time.monotonic()
        self.assertEqual(app.close(), 0, "exit status")
        # A program that waited for the server would take libpulse's 30 s.
        self.assertLess(time.monotonic() - closed, 5, "quitting waited for the sound server")
        with open(errors) as stderr:
            said = [line for line in stderr if "no sound" in line]
        self.assertLessEqual(len(said), 1, f"said more than once why there is no sound: {said}")
        return said

    def test_no_server_at_all(self):
        nowhere = os.path.join(self.directory, "no-server", "native")
        env = dict(desktop.env, PULSE_SERVER=f"unix:{nowhere}")
        said = self.check_unaffected(env)
        self.assertEqual(len(said), 1, "no line says why there is no sound")

    def test_server_that_never_answers(self):
        with HangingServer(scratch) as hanging:
            self.check_unaffected(hanging.client_env(desktop.env))
            self.assertGreaterEqual(hanging.connections, 1, "the program never tried the server")

    def test_server_without_a_sink(self):
        # As on a headless or remote desktop: the server answers, and has nowhere to play.
        with PulseAudioServer(scratch, sink=False) as bare:
            def sink_appears(app):
                bare.add_sink()
                with Recorder(bare) as recorder:
                    bare.wait_for_stream(app.process.pid)
                    clicked = recorder.index_at(time.monotonic())
                    app.press_keys([2])
                    onset = recorder.wait_for_sound(clicked, AUDIBLE, timeout=PROMPT + 1)
                    self.assertIsNotNone(onset, "a key was not heard once the sink came")
                    wait_for("the note to be recorded",
                             lambda: recorder.now() > onset + RATE // 4)
                    self.assertEqual(pitch_at(recorder.samples(), onset), KEY_NOTES[2])

            said = self.check_unaffected(bare.client_env(desktop.env), sink_appears)
        self.assertEqual(said, ["pirolune: no sound: the sound server has no device to play on\n"])


if __name__ == "__main__":
    main(WHOLE_RUN_LIMIT)
