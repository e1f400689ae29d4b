#pragma once

#include "NoteSequence.h"

#include <cstdint>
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
