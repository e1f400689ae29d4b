#!/usr/bin/python3
"""Editing the melody in the score window of the real program, in its own X server, as a
person would: notes clicked in the window's own picture, the edit keys, a head dragged to
another pitch, the 「編集」 menu over AT-SPI, and X's real clipboard, read and filled with xclip
in each of its three forms, between the program, other programs and a second window.

usage: editing_e2e_test.py PIROLUNE MSCORE3 XMLLINT
"""
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import mido

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from desktop import (KEY_NOTES, TIMEOUT, Desktop, Pirolune, close_window, main,  # noqa: E402
                     melody_of, run, scratch, wait_for)
from musicxml_schema import extract  # noqa: E402
from score_reader import find_staves, ink_of, load_darkness, read_image  # noqa: E402

if len(sys.argv) < 4:
    sys.exit(__doc__)
PROGRAM, MSCORE3, XMLLINT = (os.path.abspath(a) if os.path.exists(a) else a for a in sys.argv[1:4])
del sys.argv[1:]  # what remains belongs to unittest

WHOLE_RUN_LIMIT = 240
MUSICXML = "application/vnd.recordare.musicxml+xml"
C4, D4, E4, F4, G4, A4, B4, C5 = KEY_NOTES

desktop = None


def setUpModule():
    global desktop
    desktop = Desktop("1400x800")
    unittest.addModuleCleanup(desktop.stop)


def clipboard(target):
    """What X's clipboard holds in one form, as another program would ask for it."""
    return subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target],
                          capture_output=True, timeout=TIMEOUT, env=desktop.env,
                          stdin=subprocess.DEVNULL).stdout


def offer(target, data):
    """Puts data on X's clipboard in one form, as another program would: xclip stays to
    serve it until the clipboard changes hands."""
    process = subprocess.Popen(["xclip", "-i", "-selection", "clipboard", "-t", target, "-quiet"],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=desktop.env)
    process.stdin.write(data)
    process.stdin.close()
    wait_for(f"the clipboard to hold {target}", lambda: clipboard(target) == data)
    return process


class Editing(unittest.TestCase):
    def setUp(self):
        self.pictures = tempfile.mkdtemp(prefix="pictures-", dir=scratch)
        self.addCleanup(shutil.rmtree, self.pictures, ignore_errors=True)
        self.shots = 0

    def start(self):
        directory = tempfile.mkdtemp(prefix="run-", dir=scratch)
        self.addCleanup(shutil.rmtree, directory, ignore_errors=True)
        app = Pirolune(PROGRAM, desktop, directory)
        self.addCleanup(app.kill)
        return app

    def open_score(self, app, x):
        app.click(app.path_box)
        app.key("ctrl+shift+m")
        frame = wait_for("the score window", lambda: app.top_level("frame", "楽譜"))
        extents = frame.get_extents(0)
        window = wait_for("the score window on screen", lambda: next(
            (w for w in app.visible_windows() if f"WIDTH={extents.width}\nHEIGHT={extents.height}"
             in subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(w)],
                               capture_output=True, text=True, timeout=TIMEOUT).stdout), None))
        run("xdotool", "windowmove", str(window), str(x), "0", "windowsize", str(window), "900",
            "500")
        view = wait_for("the score", lambda: app.find("filler", "楽譜", root=frame))
        wait_for("the score in its place", lambda: app.centre(view)[0] > x)
        self.score_window = window
        return frame, view

    def notes_on_screen(self, view):
        """The heads the score window shows, read from its picture, in screen coordinates."""
        self.shots += 1
        path = os.path.join(self.pictures, f"score-{self.shots}.png")
        extents = view.get_extents(0)
        run("import", "-window", "root", "-crop",
            f"{extents.width}x{extents.height}+{extents.x}+{extents.y}", path)
        # The reader reads a picture at a scale of its own choosing: back to the screen's.
        space = find_staves(ink_of(load_darkness(path)[0]))[0].space
        scale = 2 if space < 10 else 1 / int(space // 10) if space >= 20 else 1
        staves, notes = read_image(path)
        for note in notes:
            note.x = extents.x + note.x / scale
            note.y = extents.y + note.y / scale
        return space, notes

    def shown(self, app, captions):
        wait_for(f"the note display to show {captions!r}",
                 lambda: app.text(app.melody_box) == captions)

    def test_clicks_keys_and_a_dragged_head(self):
        app = self.start()
        app.press_keys([0, 1, 2, 3, 4])
        frame, view = self.open_score(app, 460)

        # A click on the third head selects it, as the picture and a screen reader tell.
        _, notes = self.notes_on_screen(view)
        self.assertEqual([n.pitch for n in notes], [C4, D4, E4, F4, G4])
        third = notes[2]
        run("xdotool", "mousemove", str(round(third.x)), str(round(third.y)), "click", "1")
        wait_for("the third note selected", lambda: view.description.endswith(
            "3番目の音符（ミ）を選択"))
        wait_for("the selected head drawn in colour",
                 lambda: [n.coloured for n in self.notes_on_screen(view)[1]] ==
                 [False, False, True, False, False])

        # The edit keys, each seen in the note display.
        app.key("shift+Right", "k")
        self.shown(app, "ドレド↑ソ")
        app.key("Left", "BackSpace")
        self.shown(app, "ドド↑ソ")
        app.key("Delete")
        self.shown(app, "ドソ")
        app.key("Home", "shift+End", "Down")
        self.shown(app, "ドソ")  # ド has no step below: nothing changes
        app.key("Up")
        self.shown(app, "レラ")
        app.key("ctrl+z", "ctrl+z")
        self.shown(app, "ドド↑ソ")

        # The head of ソ dragged two staff steps up, to シ, and let go: one step of undo.
        space, notes = self.notes_on_screen(view)
        head = notes[2]
        run("xdotool", "mousemove", str(round(head.x)), str(round(head.y)), "mousedown", "1")
        for step in (1, 2):
            run("xdotool", "mousemove", str(round(head.x)), str(round(head.y - step * space / 2)))
        run("xdotool", "mouseup", "1")
        self.shown(app, "ドド↑シ")
        app.key("ctrl+z")
        self.shown(app, "ドド↑ソ")

        # Closed, the score leaves the keys appending, and the file holds what was edited.
        app.key("Home", "shift+Right")
        close_window(self.score_window)
        wait_for("the score window to close",
                 lambda: self.score_window not in app.visible_windows())
        app.press_keys([6])
        _, written, _ = melody_of(app.write())
        self.assertEqual([pitch for _, _, pitch in written], [C4, C5, G4, B4])

    def test_clipboard_in_each_form_and_a_second_window(self):
        app = self.start()
        app.choose_length("8分音符")
        app.press_keys([0, 2, 4, 7])
        frame, view = self.open_score(app, 460)

        # Copied from the 「編集」 menu: the captions, a valid MusicXML score, a MIDI file.
        app.click(view)
        app.key("ctrl+a")
        app.click(app.find("menu item", "編集", root=frame))
        app.click(wait_for("コピー", lambda: app.find("menu item", "コピー", root=frame)))
        wait_for("the captions on the clipboard",
                 lambda: clipboard("text/plain").decode() == "ドミソド↑")
        midi = mido.MidiFile(file=io.BytesIO(clipboard("audio/midi")))
        notes = [m.note for m in midi.tracks[0] if m.type == "note_on" and m.velocity]
        self.assertEqual(notes, [C4, E4, G4, C5])
        self.assertEqual(midi.ticks_per_beat, 16)
        score = os.path.join(self.pictures, "copied.musicxml")
        with open(score, "wb") as file:
            file.write(clipboard(MUSICXML))
        schema, env = extract(MSCORE3, self.pictures)
        subprocess.run([XMLLINT, "--nonet", "--noout", "--schema", schema, score], check=True,
                       capture_output=True, env={**os.environ, **env}, timeout=TIMEOUT)

        # Pasted into a second window, over its selection.
        second = self.start()
        second.press_keys([1, 1])
        _, second_view = self.open_score(second, 0)
        second.click(second_view)
        second.key("End", "shift+Left", "ctrl+v")
        self.shown(second, "レドミソド↑")

        # Each form that another program puts there.
        for target, data, captions in (
                ("text/plain", "そ ら し".encode(), "レドミソド↑ソラシ"),
                ("audio/midi", bytes(mido_file([A4, B4])), "レドミソド↑ソラシラシ")):
            with self.subTest(target=target):
                serving = offer(target, data)
                second.click(second_view)
                second.key("End", "ctrl+v")
                self.shown(second, captions)
                serving.terminate()

        # What holds no melody says so on the status bar and changes nothing.
        serving = offer("text/plain", "こんにちは".encode())
        second.click(second_view)
        second.key("ctrl+v")
        status = second.find("status bar", root=second.top_level("frame", "楽譜"))
        wait_for("the reason on the status bar", lambda: any(
            "音符の名前ではありません" in (status.getChildAtIndex(i).name or "")
            for i in range(status.childCount)))
        self.assertEqual(second.text(second.melody_box), "レドミソド↑ソラシラシ")
        serving.terminate()


def mido_file(notes):
    midi = mido.MidiFile(type=0, ticks_per_beat=96)
    track = mido.MidiTrack()
    midi.tracks.append(track)
    for note in notes:
        track.append(mido.Message("note_on", note=note, velocity=90, time=0))
        track.append(mido.Message("note_off", note=note, velocity=0, time=48))
    data = io.BytesIO()
    midi.save(file=data)
    return data.getvalue()


if __name__ == "__main__":
    main(WHOLE_RUN_LIMIT)
