#pragma once

// The melody on the clipboard, in the forms other programs read: the captions as text, a
// MusicXML score for notation programs, and a MIDI file for everything that reads MIDI. And
// back: whatever of those a clipboard holds, read with the same readers and bounds as opening
// a file.

#include "Melody.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QMimeData;

namespace Clipboard {

inline constexpr char MusicXmlType[] = "application/vnd.recordare.musicxml+xml";
inline constexpr char MusicXmlArchiveType[] = "application/vnd.recordare.musicxml";
inline constexpr char MidiType[] = "audio/midi";
inline constexpr char OtherMidiType[] = "audio/x-midi";

// No clipboard larger than this is read: far more than any melody the window holds.
inline constexpr qsizetype MaxBytes = 64 * 1024 * 1024;

// The three forms at once; the MusicXML and MIDI are what the score's and the melody's files
// hold for these notes.
std::unique_ptr<QMimeData> MimeDataOf(const Melody &melody);

struct Pasted {
    std::optional<std::vector<std::uint8_t>> notes; // the pitches alone, when a melody was read
    QString why;                                    // otherwise, in one line
};

// The notes of the first form that holds a melody, in this order: MusicXML, MIDI, one local
// file named by a URI list, and the captions as text.
Pasted NotesOf(const QMimeData &data);

} // namespace Clipboard
