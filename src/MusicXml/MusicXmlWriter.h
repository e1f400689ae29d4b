#pragma once

// The melody as a MusicXML score, for carrying it on in a notation program. Bars, values,
// stems, beams and rests come from Score::Notation, as the score window draws them, so the
// picture and the file can never disagree. Plain C++ over libxml2's writer; no Qt.

#include "Melody.h"

#include <cstdint>
#include <span>
#include <string>

namespace MusicXml {

// A partwise MusicXML 4.0 score in UTF-8 that uses nothing MusicXML 3.1 lacks, so that
// readers which check it against the 3.1 schema take it too. An empty melody is one
// bar holding a whole-bar rest, as notation programs write an empty score. An empty text
// means that libxml2 could not write it (it writes to memory: only when memory runs out).
std::string MusicXmlText(const Melody &melody);

} // namespace MusicXml
