#!/usr/bin/python3
"""Notes sung into the real program: a real sound server whose default source is a null
sink's monitor, into which the server plays a recorder's tune rendered by the fluidsynth
command.

usage: listen_e2e_test.py PIROLUNE pulseaudio|pipewire [IM_PROBE ibus|fcitx5]

Ctrl+L shows the panel beside the window, which stays as it was; the tune is entered note by
note, Ctrl+Z takes the last back, 「停止」 stops and closes the stream, and the file written
afterwards holds the notes. With no server, the panel says so in one line and the window
works on; a server that accepts and never answers gets the same line once the wait for it
has run out.

Named an input method, the script also listens with it on, Mozc in hiragana as our users
type, and the keys must still reach the program. Mozc refuses to run as root, so then a run
started as root goes on as nobody, with everything it starts: the X server, the sound
server and its socket, the program, its state folder and the folder it writes test.mid to
are a normal user's, as on a user's desktop.
"""
import os
import sys

sys.dont_write_bytecode = True  # the imports below still run as root, in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import input_methods  # noqa: E402

if (len(sys.argv) not in (3, 5) or sys.argv[2] not in ("pulseaudio", "pipewire")
        or sys.argv[4:] not in ([], ["ibus"], ["fcitx5"])):
    sys.exit(__doc__)
if len(sys.argv) == 5:
    input_methods.run_as_unprivileged_if_root(realtime_audio=True)

import shutil  # noqa: E402
import tempfile  # noqa: E402
import unittest  # noqa: E402

import mido  # noqa: E402

from desktop import KEYS, Desktop, Pirolune, main, run, scratch, wait_for  # noqa: E402
from sound_servers import HangingServer, PipeWireServer, PulseAudioServer  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
SERVER = sys.argv[2]
PROBE = os.path.abspath(sys.argv[3]) if len(sys.argv) == 5 else None
METHOD = {"ibus": input_methods.IBusMozc, "fcitx5": input_methods.Fcitx5Mozc,
          None: None}[sys.argv[4] if len(sys.argv) == 5 else None]
del sys.argv[1:]

WHOLE_RUN_LIMIT = 120
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
# ド レ ミ ソ on a recorder, with room between the notes.
TUNE = [60, 62, 64, 67]

desktop = None
server = None
tune = None
method = None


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
    global desktop, server, tune, method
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
    if server.pactl("upload-sample", tune, "tune") is None:
        raise AssertionError("the server took no tune into its sample cache")
    if METHOD:
        # On the desktop's bus, where the program also finds the accessibility bus we read.
        method = METHOD(tempfile.mkdtemp(prefix="input-method-", dir=scratch), desktop.env,
                        session_bus=desktop.env["DBUS_SESSION_BUS_ADDRESS"])
        unittest.addModuleCleanup(method.stop)
        # An input method that is off lets every key through, and a pass would prove nothing.
        method.prove_on(PROBE)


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

    def sing(self):
        """Plays the tune into the microphone and waits until the window shows it after
        what it showed; returns what it then shows."""
        app = self.app
        before = app.text(app.melody_box)
        # A voice never stops for want of CPU, but a client that plays does: on a busy
        # machine paplay left gaps on PipeWire, each heard as one more note. The server plays
        # the tune from its own sample cache instead.
        if server.pactl("play-sample", "tune", "mic") is None:
            raise AssertionError("the server did not play the tune")
        sung = before + "".join(KEYS[[60, 62, 64, 65, 67, 69, 71, 72].index(n)] for n in TUNE)
        try:
            wait_for(f"the tune to be entered as {sung}",
                     lambda: app.text(app.melody_box) == sung)
        except AssertionError as error:
            raise AssertionError(f"{error}; the window shows {app.text(app.melody_box)}")
        return sung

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

        sung = self.sing()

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

    @unittest.skipUnless(METHOD, "no input method named")
    def test_the_keys_under_an_input_method(self):
        """Ctrl+L, Ctrl+Z and Escape with Mozc composing in hiragana: each reaches the
        program, from the note display and from the panel, and the input method is left
        nothing to compose into a box, whichever has the focus or loses it."""
        import pyatspi
        app = self.start(server.client_env(method.env))
        path = app.text(app.path_box)
        app.click(app.melody_box)
        # Mozc stays on from the proof: the program has no box that takes a composition, so
        # there is nowhere to turn it on, nor anything for it to compose into.
        method.wait_for_window()
        panel = self.open_panel()
        wait_for("the program to record", lambda: self.our_recordings() or None)
        sung = self.sing()
        app.key("ctrl+z")
        wait_for("the last note to be taken back",
                 lambda: app.text(app.melody_box) == sung[:-1])
        # A note key while listening: were it composed, the display would not show ド. It
        # comes after the singing, as the program does not listen while its own note sounds.
        sung = sung[:-1] + KEYS[0]
        app.key("a")
        wait_for("ド typed into the note display", lambda: app.text(app.melody_box) == sung)

        # The panel is a window of its own: clicked, it has the keyboard, and the note
        # display loses it, which is where Fcitx5 commits a composition into the box.
        app.click(app.find("label", "聞こえた音", root=panel))
        wait_for("the panel to have the keyboard",
                 lambda: panel.getState().contains(pyatspi.STATE_ACTIVE))
        app.key("Escape")
        wait_for("the panel to go",
                 lambda: not panel.getState().contains(pyatspi.STATE_SHOWING))
        wait_for("the recording stream to end", lambda: not self.our_recordings())

        # From the path box, the other box an input method would write into: Ctrl+L starts
        # and Ctrl+L again stops.
        app.click(app.path_box)
        app.key("ctrl+l")
        wait_for("the panel to show again",
                 lambda: panel.getState().contains(pyatspi.STATE_SHOWING))
        wait_for("the program to record", lambda: self.our_recordings() or None)
        app.key("ctrl+l")
        wait_for("the recording stream to end", lambda: not self.our_recordings())
        self.assertFalse(panel.getState().contains(pyatspi.STATE_SHOWING), "the panel stayed")
        app.click(app.melody_box)

        self.assertEqual(app.text(app.path_box), path, "the path box took text")
        written = app.write()
        notes = [m.note for m in written.tracks[-1] if m.type == "note_on" and m.velocity]
        self.assertEqual(notes, TUNE[:-1] + [60])
        self.assertEqual(app.text(app.melody_box), sung, "the note display took text")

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
