#!/usr/bin/python3
"""Opening a melody in the real program in every way it offers, and saving a copy, in an X
server of its own, driven the way a person would.

usage: open_e2e_test.py PIROLUNE DRAG_SOURCE

The files opened are written by mido, as another program would write them; mido, not our
own reader, checks what the program writes.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

import mido

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import (KEYS, Desktop, Pirolune, back_to_back, main, melody_of, run, scratch,
                     start, wait_for)
from processes import read_line, stop_group
import desktop as harness  # its accessibility modules, once the desktop has started

if len(sys.argv) < 3:
    sys.exit(__doc__)
PROGRAM = os.path.abspath(sys.argv[1])
DRAG_SOURCE = os.path.abspath(sys.argv[2])
del sys.argv[1:3]  # what remains belongs to unittest

WHOLE_RUN_LIMIT = 270

desktop = None


def setUpModule():
    global desktop
    desktop = Desktop()
    unittest.addModuleCleanup(desktop.stop)


def write_with_mido(path, keys, quarters, program):
    """A melody as another program writes it: 480 ticks a quarter, a tempo track of its
    own, notes that sound a little shorter than their place."""
    notes = [60, 62, 64, 65, 67, 69, 71, 72]
    tempo = mido.MidiTrack([mido.MetaMessage("set_tempo", tempo=500000, time=0)])
    track = mido.MidiTrack([mido.Message("program_change", program=program, time=0)])
    length = int(480 * quarters)
    for key in keys:
        track.append(mido.Message("note_on", note=notes[key], velocity=90, time=0))
        track.append(mido.Message("note_off", note=notes[key], velocity=0, time=length - 10))
        track.append(mido.MetaMessage("text", text="rest", time=10))
    midi = mido.MidiFile(type=1, ticks_per_beat=480)
    midi.tracks += [tempo, track]
    midi.save(path)
    return path


def write_score(path, keys, value, program):
    """A melody as a notation program writes it in MusicXML: eighths, quarters... by their
    type; as an archive without a mimetype entry when the name ends in .mxl, as MuseScore
    writes them."""
    steps = ["C4", "D4", "E4", "F4", "G4", "A4", "B4", "C5"]
    divisions = {"eighth": 2, "quarter": 4, "half": 8}
    notes = "".join(
        f"<note><pitch><step>{steps[k][0]}</step><octave>{steps[k][1]}</octave></pitch>"
        f"<duration>{divisions[value]}</duration><voice>1</voice><type>{value}</type></note>\n"
        for k in keys)
    xml = ('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE score-partwise PUBLIC '
           '"-//Recordare//DTD MusicXML 4.0 Partwise//EN" '
           '"http://www.musicxml.org/dtds/partwise.dtd">\n<score-partwise version="4.0">'
           '<part-list><score-part id="P1"><part-name>Melody</part-name>'
           '<midi-instrument id="P1-I1"><midi-program>' + str(program + 1) + '</midi-program>'
           '</midi-instrument></score-part></part-list>\n<part id="P1"><measure number="1">'
           '<attributes><divisions>4</divisions><time><beats>4</beats><beat-type>4</beat-type>'
           '</time></attributes>\n' + notes + "</measure></part></score-partwise>\n")
    if path.lower().endswith(".mxl"):
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("META-INF/container.xml",
                             '<?xml version="1.0"?><container><rootfiles><rootfile '
                             'full-path="score.xml"/></rootfiles></container>')
            archive.writestr("score.xml", xml)
    else:
        with open(path, "w") as out:
            out.write(xml)
    return path


class Opening(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="run-", dir=scratch)
        self.addCleanup(shutil.rmtree, self.directory, ignore_errors=True)
        self.elsewhere = tempfile.mkdtemp(prefix="files-", dir=scratch)
        self.addCleanup(shutil.rmtree, self.elsewhere, ignore_errors=True)
        self.melody = write_with_mido(os.path.join(self.elsewhere, "teacher.mid"),
                                      [4, 2, 2, 3, 1, 1], 0.5, 40)

    def start(self, *args):
        app = Pirolune(PROGRAM, desktop, self.directory, args=args)
        self.addCleanup(app.kill)
        return app

    def assertWrites(self, app, keys, ticks, program):
        midi = app.write()
        self.assertEqual((midi.type, midi.ticks_per_beat, len(midi.tracks)), (1, 16, 1))
        programs, notes, end = melody_of(midi)
        self.assertEqual(programs, [(0, program)], "one program change at the start")
        self.assertEqual(notes, back_to_back(keys, ticks), "notes, back to back")
        return midi

    def assertShows(self, app, keys, length, instrument):
        shown = "".join(KEYS[k] for k in keys)
        wait_for(f"the note display to show {shown!r}", lambda: app.text(app.melody_box) == shown)
        wait_for(f"{instrument} to be chosen", lambda: app.instrument() == instrument)
        wait_for(f"{length} to be chosen", lambda: app.checked("radio button", length))

    def open_in_dialog(self, app, path):
        wait_for("the open dialog", lambda: app.top_level("dialog", "開く"))
        app.type_text(path)  # into the file name box, which has the focus
        app.key("Return")
        wait_for("the open dialog to close", lambda: app.top_level("dialog", "開く") is None)

    def test_command_line_then_undo_and_redo(self):
        app = self.start(self.melody)
        self.assertShows(app, [4, 2, 2, 3, 1, 1], "8分音符", "Violin")
        self.assertWrites(app, [4, 2, 2, 3, 1, 1], 8, 40)

        # One step: taken back, the window is as it started; brought back, opened again.
        app.click(app.melody_box)
        app.key("ctrl+z")
        self.assertShows(app, [], "4分音符", "AcousticGrandPiano")
        app.key("ctrl+shift+z")
        self.assertShows(app, [4, 2, 2, 3, 1, 1], "8分音符", "Violin")
        app.key("a")  # and goes on from there
        self.assertShows(app, [4, 2, 2, 3, 1, 1, 0], "8分音符", "Violin")
        self.assertEqual(app.close(), 0, "exit status after closing the window")

    def test_command_line_with_a_file_that_is_refused(self):
        refused = os.path.join(self.elsewhere, "notes.txt")
        with open(refused, "w") as text:
            text.write("ドレミ\n")
        app = self.start(refused)
        box = wait_for("the error message box", app.message_box)
        self.assertEqual(box.name, "エラー", "title of the message box")
        labels = [label.name for label in app.find_all("label", root=box)]
        self.assertEqual(len(labels), 1, labels)
        first, _, why = labels[0].partition("\n")
        self.assertEqual(first, "ファイルを開けません。")
        self.assertTrue(why, "no reason on the second line")
        self.assertEqual(app.colour(app.find("image", root=box)), "red", "a stop icon")
        buttons = app.find_all("push button", root=box)
        self.assertEqual([button.name for button in buttons], ["OK"])
        app.click(buttons[0])
        wait_for("the message box to close", lambda: app.message_box() is None)
        self.assertShows(app, [], "4分音符", "AcousticGrandPiano")
        self.assertWrites(app, [], 16, 0)

    def test_a_score_refused_for_several_reasons_names_each_on_a_line(self):
        note = ("<note><pitch><step>{}</step><octave>{}</octave></pitch><duration>{}</duration>"
                "<voice>1</voice>{}</note>")
        refused = os.path.join(self.elsewhere, "tune.musicxml")
        with open(refused, "w") as out:
            out.write('<?xml version="1.0" encoding="UTF-8"?>\n<score-partwise version="4.0">'
                      '<part-list><score-part id="P1"><part-name>Tune</part-name></score-part>'
                      '<score-part id="P2"><part-name>Bass</part-name></score-part></part-list>'
                      '<part id="P1"><measure number="1"><attributes><divisions>2</divisions>'
                      '</attributes>' + note.format("G", 2, 2, "") + note.format("B", 4, 2, "")
                      + note.format("C", 4, 3, "<dot/>") + '</measure></part><part id="P2">'
                      '<measure number="1">' + note.format("C", 3, 2, "")
                      + "</measure></part></score-partwise>\n")
        app = self.start(refused)
        box = wait_for("the error message box", app.message_box)
        labels = [label.name for label in app.find_all("label", root=box)]
        self.assertEqual(labels, ["ファイルを開けません。\n"
                                  "2つ以上のパートに音符があります。\n"
                                  "1番目の音符はG2で、どの鍵盤にもありません。\n"
                                  "3番目の音符は付点音符です。"])
        app.click(app.find_all("push button", root=box)[0])
        wait_for("the message box to close", lambda: app.message_box() is None)
        self.assertShows(app, [], "4分音符", "AcousticGrandPiano")

    def test_ctrl_o_and_the_menu_item(self):
        app = self.start()
        app.press_keys([7])
        app.click(app.path_box)  # wherever the focus is
        app.key("ctrl+o")
        self.open_in_dialog(app, self.melody)
        self.assertShows(app, [4, 2, 2, 3, 1, 1], "8分音符", "Violin")

        other = write_with_mido(os.path.join(self.elsewhere, "other.MID"), [0, 7], 2, 0)
        # Pop-up menus stay off the accessibility tree, so the item is chosen by keys. With
        # notes shown and none selected, Down goes to Select All, 再生, then 開く….
        app.right_click(app.melody_box)
        wait_for("the menu", lambda: len(app.visible_windows()) > 1)
        app.key("Down", "Down", "Down", "Return")
        self.open_in_dialog(app, other)
        self.assertShows(app, [0, 7], "2分音符", "AcousticGrandPiano")
        self.assertWrites(app, [0, 7], 32, 0)

    def drag_onto(self, app, path):
        # A file manager's window beside ours; ours sits at the top left, as nothing
        # manages windows here.
        read_end, write_end = os.pipe()
        source = start([DRAG_SOURCE, path, "600", "100"], env=desktop.env,
                       stdout=write_end)
        os.close(write_end)
        self.addCleanup(stop_group, source)
        wait_for("the drag source's window", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^drag source$"],
            capture_output=True, timeout=30, stdin=subprocess.DEVNULL).stdout.strip())
        target = app.centre(app.melody_box)
        run("xdotool", "mousemove", "660", "160", "mousedown", "1")
        time.sleep(0.3)
        x, y = 660, 160
        for step in range(1, 11):  # a drag is a run of motions, not a jump
            run("xdotool", "mousemove", str(x + (target[0] - x) * step // 10),
                str(y + (target[1] - y) * step // 10))
            time.sleep(0.1)
        run("xdotool", "mouseup", "1")
        self.assertEqual(read_line(read_end, "the end of the drag", 60),
                         "dropped")

    def test_a_file_dragged_onto_the_window(self):
        app = self.start()
        app.press_keys([1])
        self.drag_onto(app, self.melody)
        self.assertShows(app, [4, 2, 2, 3, 1, 1], "8分音符", "Violin")
        app.click(app.melody_box)
        app.key("ctrl+z")
        self.assertShows(app, [1], "4分音符", "AcousticGrandPiano")

    def test_a_score_on_the_command_line(self):
        score = write_score(os.path.join(self.elsewhere, "teacher.musicxml"), [0, 4, 7, 4],
                            "half", 73)
        app = self.start(score)
        self.assertShows(app, [0, 4, 7, 4], "2分音符", "Flute")
        self.assertWrites(app, [0, 4, 7, 4], 32, 73)

    def test_ctrl_o_shows_scores_and_opens_one(self):
        write_score(os.path.join(self.directory, "Teacher.MXL"), [2, 3, 4], "eighth", 40)
        with open(os.path.join(self.directory, "notes.txt"), "w") as text:
            text.write("ドレミ\n")
        app = self.start()
        app.click(app.melody_box)  # the window has the focus only once it is clicked
        app.key("ctrl+o")
        dialog = wait_for("the open dialog", lambda: app.top_level("dialog", "開く"))
        # The dialog shows its files in detail, a row of cells for each.
        showing = harness.pyatspi.STATE_SHOWING
        item = wait_for("the score in the dialog's list", lambda: harness.pyatspi.findDescendant(
            dialog, lambda a: a.name == "Teacher.MXL" and a.getRoleName() == "table cell"
            and a.getState().contains(showing)))
        self.assertIsNone(harness.pyatspi.findDescendant(dialog, lambda a: a.name == "notes.txt"),
                          "a text file among MIDI files and scores")
        app.click(item)  # chosen in the list, it goes into the name box
        wait_for("the name box to take it", lambda: harness.pyatspi.findDescendant(
            dialog, lambda a: a.getRoleName() == "text" and "Teacher.MXL" in app.text(a)))
        app.key("Return")
        wait_for("the open dialog to close", lambda: app.top_level("dialog", "開く") is None)
        self.assertShows(app, [2, 3, 4], "8分音符", "Violin")
        self.assertWrites(app, [2, 3, 4], 8, 40)

    def test_a_score_dragged_onto_the_window(self):
        app = self.start()
        app.press_keys([1])
        self.drag_onto(app, write_score(os.path.join(self.elsewhere, "dropped.musicxml"),
                                        [7, 6, 5], "quarter", 0))
        self.assertShows(app, [7, 6, 5], "4分音符", "AcousticGrandPiano")
        app.click(app.melody_box)
        app.key("ctrl+z")
        self.assertShows(app, [1], "4分音符", "AcousticGrandPiano")

    def test_copy_under_another_name_and_the_replace_question(self):
        app = self.start()
        app.press_keys([0, 4])
        self.assertWrites(app, [0, 4], 16, 0)
        copy = os.path.join(self.directory, "copy.mid")

        def save_copy_as(name):
            app.click(app.melody_box)  # nothing gives the window the focus back after a dialog
            app.key("ctrl+shift+s")
            wait_for("the save dialog", lambda: app.top_level("dialog", "コピーを保存"))
            app.key("ctrl+a")
            app.type_text(name)
            app.key("Return")

        save_copy_as("copy.mid")
        wait_for("the copy", lambda: os.path.isfile(copy) and mido.MidiFile(copy))
        with open(copy, "rb") as a, open(app.output, "rb") as b:
            self.assertEqual(a.read(), b.read(), "the copy has the bytes of test.mid")
        self.assertEqual(app.text(app.path_box), app.output, "the path box keeps its path")

        app.press_keys([7])
        # Qt's own buttons, in the Japanese the program gives its dialogs.
        for answer in ("いいえ(N)", "はい(Y)"):
            with self.subTest(answer=answer):
                save_copy_as("copy.mid")
                question = wait_for("the replace question", lambda: app.top_level("alert"))
                self.assertIn("copy.mid", " ".join(
                    label.name for label in app.find_all("label", root=question)))
                app.click(app.find("push button", answer, root=question))
                if answer == "いいえ(N)":
                    # The dialog stays for another name; the user gives up instead.
                    wait_for("the question to close", lambda: app.top_level("alert") is None)
                    app.key("Escape")
                    wait_for("the save dialog to close",
                             lambda: app.top_level("dialog", "コピーを保存") is None)
                    _, notes, _ = melody_of(mido.MidiFile(copy))
                    self.assertEqual(notes, back_to_back([0, 4], 16), "replaced after No")
        wait_for("the copy to be replaced",
                 lambda: melody_of(mido.MidiFile(copy))[1] == back_to_back([0, 4, 7], 16))
        self.assertFalse(os.path.exists(app.output + ".tmp"))
        self.assertEqual(sorted(os.listdir(self.directory)), ["copy.mid", "test.mid"])


if __name__ == "__main__":
    main(WHOLE_RUN_LIMIT)
