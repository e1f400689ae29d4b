#pragma once

#include <string>

// Writes the melody of the MIDI or MusicXML file at input as a score at output (a PDF, SVG or
// PNG sheet, or a MusicXML score, plain or compressed, by output's extension) and returns the
// exit status: 0 when written, 1 when not (with one line on stderr saying why), 2 for an
// output whose extension names no type. Paints on Qt's offscreen platform: needs no display
// and no sound server, and must be called before any application exists.
int ExportScoreCommand(const std::string &output, const std::string &input);
