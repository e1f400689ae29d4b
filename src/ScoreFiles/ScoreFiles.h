#pragma once

// Every file the score is written as, one list for the save dialog and the command line: the
// sheets that Score paints (PDF, SVG and PNG pages) and the MusicXML score that notation
// programs carry on with, plain or compressed. Above both, so that neither needs the other.

#include "Melody.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

enum class ScoreFileType { pdf, svg, png, musicxml, mxl };

// The type that path's extension names, in any case (.xml too is a plain MusicXML score);
// none for another one.
std::optional<ScoreFileType> ScoreFileTypeOf(const std::string &path);

struct ScoreFileOutcome {
    bool written = false;
    std::string why;    // one line of Japanese for the user, when not written
    std::string reason; // the system's words, when it gave any
};

// Whether a type is painted: the sheets need the score's fonts and an application to paint
// with, MusicXML neither.
bool IsSheet(ScoreFileType type);

// Writes the melody as type at path, whole beside it and put in place by a rename, as every
// file is; see Score::WriteSheet for the pages of SVG and PNG.
ScoreFileOutcome WriteScoreFile(const std::string &path, ScoreFileType type, const Melody &melody);
