#pragma once

// Reading a MusicXML score back into the melody the window holds: the same melody the MIDI
// reader gives, so that the window opens both kinds of file one way. A pure function of the
// bytes over expat, with no Qt and no system calls, so that tests and a fuzzer call it
// directly. The bytes come from anyone: expat is set never to load a DTD and to stop at the
// first declaration of an entity, so no entity but XML's five predefined ones is ever
// expanded, and nothing is fetched (expat itself reads nothing but the bytes it is given).

#include "Melody.h"
#include "MelodyFault.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace MusicXmlReader {

// No melody the window can hold needs more than a few megabytes of XML; the bound leaves room
// for the layout, texts and credits that notation programs write beside the notes. The same
// bound holds for a score inflated from an archive.
inline constexpr std::size_t MaxXmlSize = 64 * 1024 * 1024;

// A score of more parts than this is no one-voice melody, and every part costs memory.
inline constexpr int MaxParts = 1000;

// What expat keeps grows with how deep elements nest, how many names it has met and how many
// attributes a start tag holds, whatever the file's size; the bounds stop a small file that
// would make it grow without end, far above what any score needs. Scores nest to about ten
// levels, and the schema's deepest paths to fewer than twenty.
inline constexpr int MaxDepth = 64;
// The schema names 411 elements and 148 attributes, 537 names in all, none longer than 26
// bytes; a score uses a few hundred of them.
inline constexpr int MaxNames = 4096;
inline constexpr std::size_t MaxNameLength = 256;
// No element of the schema takes more than 23 attributes; the root may declare a few
// namespaces besides.
inline constexpr int MaxAttributes = 256;
// expat holds a whole tag, comment or instruction in memory before it tells of it, and reads
// one again from its start for every piece of the file it is given.
inline constexpr std::size_t MaxMarkupSize = 1024 * 1024;

enum class Problem {
    // The XML itself
    malformed,         // not well-formed XML, at `line`
    notUtf8,           // bytes that are no UTF-8, at `line` (the only encoding read)
    truncated,         // the file ends before its root element does
    tooLarge,          // more than MaxXmlSize
    entity,            // an entity declared, or a reference to one never declared, at `line`
    declaration,       // the document type holds declarations of its own (elements, attributes...)
    tooDeep,           // elements nested deeper than MaxDepth, at `line`
    tooManyNames,      // more than MaxNames distinct names of elements and attributes, at `line`
    longName,          // a name of an element or attribute longer than MaxNameLength, at `line`
    tooManyAttributes, // a start tag of more than MaxAttributes attributes, at `line`
    markupTooLarge,    // a tag, comment or instruction longer than MaxMarkupSize, at `line`
    // The score
    notMusicXml,     // the root is no MusicXML score, in a namespace or none
    timewise,        // score-timewise, which notation programs do not write
    namespaced,      // the root is a score, but in a namespace
    badValue,        // element `detail` holds no value it may hold, at `line`
    tooManyParts,    // more than MaxParts
    severalParts,    // notes in a second part
    severalVoices,   // note `note` is in another voice than the first
    overlapping,     // note `note` starts while the one before sounds
    chord,           // note `note` is in a chord
    grace,           // note `note` is a grace note
    unpitched,       // note `note` is unpitched (percussion) or has no pitch at all
    tuplet,          // note `note` is in a tuplet
    dotted,          // note `note` has a dot
    repeat,          // a repeat or jump in measure `measure`
    noKeyForPitch,   // note `note` sounds `pitch`, which no key plays, or a microtone
    unknownLength,   // note `note` is none of the five values
    unevenLength,    // note `note` is of another value than those before it
    rest,            // a rest, or a gap, after note `note` and before the next
    severalPrograms, // two different midi-programs in the melody's part
    tooManyNotes,    // more than NoteSequence::MaxNotes
    // The archive (.mxl)
    notArchive,       // no ZIP archive that can be read
    brokenArchive,    // an entry that does not inflate (broken, or of an unknown method) or fails
                      // its checksum
    noContainer,      // no META-INF/container.xml
    noRootFile,       // the container names no root file
    rootFileMissing,  // the container names `detail`, which is no entry of the archive
    inflatedTooLarge, // an entry inflates to more than MaxXmlSize
};

struct Fault {
    Problem problem = Problem::notMusicXml;
    int note = 0;         // the 1-based number of the note concerned, 0 for none
    int pitch = 0;        // for noKeyForPitch: the MIDI number it sounds, maybe outside 0 to 127
    bool shorter = false; // for unevenLength
    int measure = 0;      // for repeat: the 1-based number of the measure in its part
    int line = 0;         // for faults of the XML: the 1-based line
    std::string detail;   // an element's name, or the path a container names
    Spelling spelling;    // for noKeyForPitch: the note as the score spells it
    int count = 1;        // how many faults of the kind the score has, this the first
};

struct Result {
    std::optional<Melody> melody; // set when the file opened
    // Why not, otherwise: each kind of fault the score has, most telling first. A file that
    // is not well-formed, or hostile, has only the fault it stopped at.
    std::vector<Fault> faults;
    Fault fault; // the first of faults
};

// A refusal of fault alone.
Result Refused(Fault fault);

// The melody of a MusicXML score (score-partwise, UTF-8, with or without a byte order mark).
Result ParseMusicXml(std::span<const std::uint8_t> bytes);

// Why a score did not open, in one line of Japanese (UTF-8), naming what and where:
// 「3番目の音符は和音です。」
std::string FaultText(const Fault &fault);
// Every kind a refused score has, a line each.
std::string RefusalText(const Result &result);

} // namespace MusicXmlReader
