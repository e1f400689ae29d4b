#pragma once

// The one way a melody is opened from a file, whatever its kind: the window, a drop and the
// command line all come here.

#include "MidiFile.h"

#include <cstdint>
#include <span>
#include <string>

// The kind of file its first bytes tell, whatever its name says: a file manager or a mail
// program may well hand over a score named .xml, .musicxml, .mxl or nothing at all.
enum class MelodyFileKind {
    midi,    // "MThd"
    archive, // a ZIP archive's first signature: compressed MusicXML
    xml,     // "<" after an optional byte order mark and white space
    unknown,
};
MelodyFileKind KindOfMelodyFile(std::span<const std::uint8_t> bytes);

// Opens a Standard MIDI File, a MusicXML score or a compressed one at path (in the file
// system's own encoding): read whole and bounded, by MusicXmlReader::MaxXmlSize, and by
// MidiReader::MaxFileSize for a MIDI file. Never blocks on a FIFO or device.
OpenOutcome OpenMelodyFile(const std::string &path);
