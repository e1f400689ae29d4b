#pragma once

#include <string>

// Writes the melody of the MIDI file at input to an audio file at output, of the type
// that output's extension names, with the user's SoundFont, and returns the exit status:
// 0 when written, 1 when not (with one line on stderr saying why), 2 for an output whose
// extension names no type. Progress goes to stderr when it is a terminal. Needs no
// display, no sound server and no QCoreApplication.
int ExportAudioCommand(const std::string &output, const std::string &input);
