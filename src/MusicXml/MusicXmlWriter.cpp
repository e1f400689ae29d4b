/*
 * Turns a melody into the text of a one-part MusicXML score. MusicXmlText lets Score::Notation
 * split the notes into measures of events, then walks the measures while small helpers append
 * their pieces to one shared XmlTextOut. Nesting follows the order of calls: start opens an
 * element, its attributes come before its content, and end closes the innermost one, so each
 * helper closes what it opened and leaves the caller's element open. Children are written in the
 * sequence that the MusicXML schema fixes, so their order matters.
 */
#include "MusicXmlWriter.h"

#include "Notation.h"
#include "Vocabulary.h"
#include "XmlTextOut.h"

#include <algorithm>
#include <array>

namespace MusicXml {

namespace {

// Four to the quarter note, so that a sixteenth, the shortest value, lasts one division.
constexpr int Divisions = 4;
// Score's ticks run 16 to the quarter, so a division is 16 / 4 = 4 ticks. Divisions has to divide
// 16 evenly, or the integer division would falsify the durations.
constexpr int TicksPerDivision = 16 / Divisions;
// The tempo every player gives our MIDI file, which carries none.
constexpr int Tempo = 120;

const char *TypeName(Score::Value value)
{
    switch (value) {
    case Score::Value::whole:
        return "whole";
    case Score::Value::half:
        return "half";
    case Score::Value::quarter:
        return "quarter";
    case Score::Value::eighth:
        return "eighth";
    case Score::Value::sixteenth:
        return "16th";
    }
    // Reached only by a value outside the enumerators; with no default in the switch, compilers
    // can warn when a new one is left out.
    return "quarter";
}

const char *BeamName(Score::Beam beam)
{
    switch (beam) {
    case Score::Beam::begin:
        return "begin";
    case Score::Beam::continued:
        return "continue";
    case Score::Beam::end:
        return "end";
    // The null pointer tells WriteEvent to write no beam element for this level.
    case Score::Beam::none:
        break;
    }
    return nullptr;
}

void WritePitch(XmlTextOut &out, std::uint8_t pitch)
{
    // A black key is spelled as the sharp of the natural below, as the staff places it.
    static constexpr std::array<const char *, 12> Steps{"C", "C", "D", "D", "E", "F",
                                                        "F", "G", "G", "A", "A", "B"};
    static constexpr std::array<bool, 12> Sharp{false, true,  false, true,  false, false,
                                                true,  false, true,  false, true,  false};
    out.start("pitch");
    out.element("step", Steps[pitch % 12]);
    if (Sharp[pitch % 12])
        out.element("alter", 1);
    // Pitch 60 gives 60 / 12 - 1 = 4, so C4; pitch 61 gives the same step and octave with alter 1,
    // C sharp 4.
    out.element("octave", pitch / 12 - 1);
    out.end();
}

void WriteEvent(XmlTextOut &out, const Score::Event &event)
{
    out.start("note");
    if (event.rest) {
        out.start("rest");
        out.end();
    } else
        WritePitch(out, event.pitch);
    // A quarter of 16 ticks comes out as 16 / 4 = 4 divisions.
    out.element("duration", Score::TicksOf(event.value) / TicksPerDivision);
    out.element("voice", "1");
    out.element("type", TypeName(event.value));
    if (event.stem != Score::Stem::none)
        out.element("stem", event.stem == Score::Stem::up ? "up" : "down");
    // Levels count from 0 but MusicXML's beam numbers from 1, where 1 is the eighth-note beam.
    for (std::size_t level = 0; level < event.beams.size(); ++level) {
        if (const char *beam = BeamName(event.beams[level])) {
            out.start("beam");
            out.attribute("number", std::to_string(level + 1));
            out.text(beam);
            out.end();
        }
    }
    out.end();
}

void WriteAttributes(XmlTextOut &out)
{
    out.start("attributes");
    out.element("divisions", Divisions);
    out.start("time");
    out.element("beats", 4);
    out.element("beat-type", 4);
    out.end();
    out.start("clef");
    out.element("sign", "G");
    out.element("line", 2);
    out.end();
    out.end();
    // A child of the measure and not of attributes, so it has to follow the end that closes them.
    out.start("sound");
    out.attribute("tempo", std::to_string(Tempo));
    out.end();
}

void WriteFinalBarLine(XmlTextOut &out)
{
    out.start("barline");
    out.attribute("location", "right");
    out.element("bar-style", "light-heavy");
    out.end();
}

// The id P1 must match the part that MusicXmlText opens, and P1-I1 ties the MIDI program to the
// instrument declared just before it.
void WritePartList(XmlTextOut &out, const std::string &instrument, int program)
{
    out.start("part-list");
    out.start("score-part");
    out.attribute("id", "P1");
    out.element("part-name", instrument);
    out.start("score-instrument");
    out.attribute("id", "P1-I1");
    out.element("instrument-name", instrument);
    out.end();
    out.start("midi-instrument");
    out.attribute("id", "P1-I1");
    out.element("midi-channel", 1);
    out.element("midi-program", program + 1); // MusicXML counts programs from 1
    out.end();
    out.end();
    out.end();
}

} // namespace

std::string MusicXmlText(const Melody &melody)
{
    // The program indexes InstrumentList below, so one outside the list moves to the nearest end:
    // -1 becomes 0.
    const int gm = std::clamp<int>(melody.program, 0, static_cast<int>(InstrumentList.size()) - 1);
    const Score::Notation notation(melody.notes, melody.lengthTicks);

    std::string text;
    // About 300 bytes a note, so that a long melody is not copied as it grows.
    text.reserve(2048 + melody.notes.size() * 300);
    XmlTextOut out(text);
    out.startDocument("score-partwise", "-//Recordare//DTD MusicXML 4.0 Partwise//EN",
                      "http://www.musicxml.org/dtds/partwise.dtd");
    out.start("score-partwise");
    out.attribute("version", "4.0");
    out.start("identification");
    out.start("encoding");
    out.element("software", "Pirolune");
    out.end();
    out.end();
    WritePartList(out, std::string(InstrumentList[static_cast<std::size_t>(gm)]), gm);

    out.start("part");
    out.attribute("id", "P1");
    // The loop has to run once even without measures, or the attributes and the final bar line
    // would be missing.
    const int measures = std::max(1, notation.measureCount());
    for (int index = 0; index < measures; ++index) {
        out.start("measure");
        out.attribute("number", std::to_string(index + 1));
        if (index == 0)
            WriteAttributes(out);
        // There is no measure to ask the notation for here, so the rest is written by hand,
        // without a type, as it fills the bar.
        if (notation.measureCount() == 0) {
            out.start("note");
            out.start("rest");
            out.attribute("measure", "yes");
            out.end();
            out.element("duration", Score::TicksPerBar / TicksPerDivision);
            out.element("voice", "1");
            out.end();
        } else {
            for (const Score::Event &event : notation.measure(index).events)
                WriteEvent(out, event);
        }
        // Goes after the notes, at the measure's right edge; in a one-bar score the same measure
        // also holds the attributes.
        if (index + 1 == measures)
            WriteFinalBarLine(out);
        out.end();
    }
    out.end();
    out.end();
    // Has to come before text is handed over; on failure the partial text is dropped, and callers
    // see the empty string.
    if (!out.finish())
        return {};
    return text;
}

} // namespace MusicXml
