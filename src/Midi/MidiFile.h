#pragma once

#include "MidiReader.h"
#include "NoteSequence.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

// What the writer needs besides the melody; built anew for every write.
struct MelodySettings {
    std::string path; // in the file system's own encoding
    std::uint8_t lengthTicks = 16;
    std::int16_t program = 0;
};

enum class WriteResult {
    written,      // the whole file is on disk at path
    cannotCreate, // nothing was written; the old file at path, if any, is untouched
    cannotWrite,  // writing failed part-way; the old file at path, if any, is untouched
};

struct WriteOutcome {
    WriteResult result;
    std::string reason; // the system's words for a failure; empty when written
};

// Writes the melody as a Standard MIDI File at settings.path, replacing what was there.
WriteOutcome WriteMidiFile(const MelodySettings &settings, const NoteSequence &sequence);

// A melody read from the file at path, or why not.
struct OpenOutcome {
    std::optional<Melody> melody;
    std::string why;    // one line of Japanese for the user, when no melody
    std::string reason; // the system's words, when the file could not be read; else empty
};

// Reads the file at path (in the file system's own encoding), bounded by
// MidiReader::MaxFileSize, and parses it. Never blocks on a FIFO or device.
OpenOutcome OpenMidiFile(const std::string &path);

// The same for any reader of melodies: the file read whole, at most maxBytes of it, or why
// not in the user's words, and then parse's outcome for its bytes.
using MelodyParse = std::function<OpenOutcome(std::span<const std::uint8_t> bytes)>;
OpenOutcome OpenFileWith(const std::string &path, std::size_t maxBytes, const MelodyParse &parse);

// What the MIDI reader makes of bytes, as an outcome for the user.
OpenOutcome MidiOutcome(std::span<const std::uint8_t> bytes);
