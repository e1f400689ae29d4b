#!/usr/bin/python3
"""Notes sung into the real program: a real sound server whose default source is a null
sink's monitor, fed with a recorder playing a tune rendered by the fluidsynth command.

usage: listen_e2e_test.py PIROLUNE pulseaudio|pipewire

Ctrl+L shows the panel beside the window, which stays as it was; the tune is entered note by
note, Ctrl+Z takes the last back, 「停止」 stops and closes the stream, and the file written
afterwards holds the notes. With no server, the panel says so in one line and the window
works on; a server that accepts and never answers gets the same line once the wait for it
has run out.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import mido

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import KEYS, Desktop, Pirolune, main, run, scratch, wait_for
from sound_servers import HangingServer, PipeWireServer, PulseAudioServer

if len(sys.argv) < 3 or sys.argv[2] not in ("pulseaudio", "pipewire"):
    sys.exit(__doc__)
PROGRAM = os.path.abspath(sys.argv[1])
SERVER = sys.argv[2]
del sys.argv[1:]

WHOLE_RUN_LIMIT = 120
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
# ド レ ミ ソ on a recorder, with room between the notes.
TUNE = [60, 62, 64, 67]

desktop = None
server = None
tune = None


def render_tune(directory):
    """The tune as a WAV file, rendered offline by the fluidsynth command."""
    midi = mido.MidiFile(ticks_per_beat=480)
    track = mido.MidiTrack()
    midi.tracks.append(track)
    track.append(mido.Message("program_change", program=74, time=0))
    for note in TUNE:
        track.append(mido.Message("note_on", note=note, velocity=100, time=240))
        track.append(mido.Message("note_off", note=note, velocity=0, time=480))
    path = os.path.join(directory, "tune.mid")
    midi.save(path)
    wav = os.path.join(directory, "tune.wav")
    run("fluidsynth", "-ni", "-q", "-F", wav, "-r", "44100", "-R", "0", "-C", "0", SOUNDFONT,
        path)
    return wav


def setUpModule():
    global desktop, server, tune
    desktop = Desktop()
    unittest.addModuleCleanup(desktop.stop)
    server = (PulseAudioServer if SERVER == "pulseaudio" else PipeWireServer)(scratch)
    unittest.addModuleCleanup(server.stop)
    server.start()
    server.wait_ready()
    # The microphone: a second null sink, whose monitor is the default source.
    if server.pactl("load-module", "module-null-sink", "sink_name=mic", "rate=44100") is None:
        raise AssertionError("no null sink for the microphone")
    wait_for("the microphone's monitor",
             lambda: "mic.monitor" in (server.pactl("list", "short", "sources") or ""))
    server.pactl("set-default-source", "mic.monitor")
    wait_for("the microphone as the default source",
             lambda: "Default Source: mic.monitor" in (server.pactl("info") or ""))
    tune = render_tune(tempfile.mkdtemp(prefix="tune-", dir=scratch))


def extents(accessible):
    from desktop import Atspi
    e = Atspi.Component.get_extents(accessible, Atspi.CoordType.SCREEN)
    return e.x, e.y, e.width, e.height


class Listening(unittest.TestCase):
    def start(self, env):
        self.directory = tempfile.mkdtemp(prefix="run-", dir=scratch)
        self.addCleanup(shutil.rmtree, self.directory, ignore_errors=True)
        self.app = Pirolune(PROGRAM, desktop, self.directory, env=env)
        self.addCleanup(self.app.kill)
        return self.app

    def panel(self):
        # A tool window: Qt gives it no frame role of its own.
        app = self.app.app
        for i in range(app.childCount):
            child = app.getChildAtIndex(i)
            if child is not None and child.name == "聴き取り":
                return child
        return None

    def open_panel(self):
        app = self.app
        app.click(app.melody_box)
        app.key("ctrl+l")
        panel = wait_for("the listening panel", self.panel)
        wait_for("the panel to show", lambda: panel.getState().contains(
            __import__("desktop").pyatspi.STATE_SHOWING))
        return panel

    def our_recordings(self):
        outputs = server.pactl("list", "source-outputs") or ""
        return [o for o in outputs.split("Source Output #")[1:]
                if f'application.process.id = "{self.app.process.pid}"' in o]

    def test_a_tune_sung_in_is_entered_undone_and_written(self):
        app = self.start(server.client_env(desktop.env))
        window_before = extents(app.frame)
        panel = self.open_panel()
        # Beside the window, which looks as it did.
        self.assertEqual(extents(app.frame), window_before)
        for name in ("音量", "聞こえた音", "ずれ"):
            app.find({"音量": "progress bar"}.get(name, "label"), name, root=panel)
        app.find("push button", "停止", root=panel)
        recording = wait_for("the program to record", lambda: self.our_recordings() or None)
        self.assertIn('media.name = "Pirolune"', recording[0])

        subprocess.run(["paplay", "--device=mic", tune], env=server.client_env(), check=True,
                       timeout=30, stdin=subprocess.DEVNULL)
        sung = "".join(KEYS[[60, 62, 64, 65, 67, 69, 71, 72].index(n)] for n in TUNE)
        wait_for(f"the tune to be entered as {sung}",
                 lambda: app.text(app.melody_box) == sung)

        # Taken back as a key press is.
        app.key("ctrl+z")
        wait_for("the last note to be taken back",
                 lambda: app.text(app.melody_box) == sung[:-1])

        # 「停止」 ends it: the panel goes and so does the stream.
        app.click(app.find("push button", "停止", root=panel))
        wait_for("the panel to go", lambda: not panel.getState().contains(
            __import__("desktop").pyatspi.STATE_SHOWING))
        wait_for("the recording stream to end", lambda: not self.our_recordings())

        written = app.write()
        notes = [m.note for m in written.tracks[-1] if m.type == "note_on" and m.velocity]
        self.assertEqual(notes, TUNE[:-1])

        # Ctrl+L again and Escape.
        panel = self.open_panel()
        wait_for("the program to record", lambda: self.our_recordings() or None)
        app.key("Escape")
        wait_for("the recording stream to end", lambda: not self.our_recordings())

    def says_it_cannot_listen(self, env):
        app = self.start(env)
        app.press_keys([0])
        self.open_panel()
        # The line is the label's name, as a screen reader says it.
        import pyatspi
        line = wait_for("a line on the panel", lambda: pyatspi.findDescendant(
            self.panel(), lambda a: a.getRoleName() == "label"
            and (a.name or "").startswith("マイクから聴き取れません"))).name
        self.assertEqual(app.text(app.melody_box), KEYS[0])
        app.press_keys([4])
        app.key("ctrl+l")
        self.assertEqual(app.close(), 0)
        return line

    def test_with_no_server_it_says_so_and_nothing_else_changes(self):
        env = server.client_env(desktop.env)
        env["PULSE_SERVER"] = "unix:" + os.path.join(scratch, "no-server")
        self.says_it_cannot_listen(env)

    def test_a_server_that_never_answers_is_given_up_on(self):
        # Both the sound and the capture try the wedged server, and both give up in time.
        with HangingServer(scratch) as hanging:
            line = self.says_it_cannot_listen(hanging.client_env(desktop.env))
            self.assertGreaterEqual(hanging.connections, 1, "the program never tried the server")
        self.assertIn("does not answer", line)


if __name__ == "__main__":
    main(WHOLE_RUN_LIMIT)
