"""A melody written as a MIDI file by mido, as another program writes one: a format 0 file of
its own division, with velocity-0 note-offs. For the tests of the command line's exports,
whose input must not come from our own writer."""
import mido


def write_midi(path, notes, ticks, program=0, division=480):
    midi = mido.MidiFile(type=0, ticks_per_beat=division)
    track = mido.MidiTrack()
    midi.tracks.append(track)
    track.append(mido.Message("program_change", program=program, time=0))
    length = ticks * division // 16
    for note in notes:
        track.append(mido.Message("note_on", note=note, velocity=100, time=0))
        track.append(mido.Message("note_on", note=note, velocity=0, time=length))
    midi.save(path)
