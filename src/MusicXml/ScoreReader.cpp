#include "MelodyBuilder.h"
#include "MusicXmlReader.h"
#include "ScoreElements.h"
#include "XmlPass.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace MusicXmlReader {

namespace {

// Divisions, and the common multiple of all a part uses, stay below this, so that a duration
// in the common unit stays far from overflowing.
constexpr std::int64_t MaxUnit = std::int64_t{1} << 24;
// Durations, divisions, octaves and programs are small numbers in any real score.
constexpr std::int64_t MaxNumber = 1'000'000'000;
// No part that a window can hold lasts anywhere near this, in any unit.
constexpr std::int64_t MaxTime = std::int64_t{1} << 60;
// Longer than any number above needs, so that a value of megabytes costs nothing.
constexpr std::size_t MaxValueText = 40;
// An id is kept only to compare it.
constexpr std::size_t MaxNameText = 256;
constexpr int MaxPitch = 127;

// Without XML's white space around it, which a writer that indents may leave in a value.
std::string_view trimmed(std::string_view text)
{
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// A number as MusicXML writes integers and decimals, when it is a whole one within bounds:
// "2", " +2 ", "2.0".
std::optional<std::int64_t> wholeNumber(std::string_view text)
{
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    std::size_t digits = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        value = value * 10 + (text[digits] - '0');
        if (value > MaxNumber)
            return std::nullopt;
    }
    if (digits == 0)
        return std::nullopt;
    text.remove_prefix(digits);
    if (!text.empty()) {
        if (text.front() != '.' ||
            !std::all_of(text.begin() + 1, text.end(), [](char c) { return c == '0'; }))
            return std::nullopt;
    }
    return negative ? -value : value;
}

// The faults of the melody's rules, as this reader names them.
constexpr std::array<std::pair<MelodyProblem, Problem>, 9> MelodyProblems{{
    {MelodyProblem::truncated, Problem::truncated},
    {MelodyProblem::overlapping, Problem::overlapping},
    {MelodyProblem::severalVoices, Problem::severalVoices},
    {MelodyProblem::noKeyForPitch, Problem::noKeyForPitch},
    {MelodyProblem::unknownLength, Problem::unknownLength},
    {MelodyProblem::unevenLength, Problem::unevenLength},
    {MelodyProblem::rest, Problem::rest},
    {MelodyProblem::severalPrograms, Problem::severalPrograms},
    {MelodyProblem::tooManyNotes, Problem::tooManyNotes},
}};

Fault faultOfMelody(const MelodyFault &melody)
{
    Fault fault = FaultOf(Problem::malformed, melody.note);
    for (const auto &[shared, ours] : MelodyProblems) {
        if (shared == melody.problem)
            fault.problem = ours;
    }
    fault.pitch = melody.pitch;
    fault.shorter = melody.shorter;
    return fault;
}

// What the part list says of a part, under its id: the program it names, and another if it
// names two, which is all the melody's rule of one instrument needs to hear.
struct PartInfo {
    std::string id;
    std::optional<std::int16_t> program; // 0 to 127
    std::optional<std::int16_t> otherProgram;
};

// One <note> element, as read so far.
struct NoteElement {
    bool grace = false;
    bool chord = false;
    bool rest = false;
    bool pitched = false;
    bool tuplet = false;
    bool dotted = false;
    bool tieStart = false;
    bool tieStop = false;
    char step = 0;
    std::optional<std::int64_t> alter;
    std::optional<std::int64_t> octave;
    std::optional<std::int64_t> duration;
    std::string voice;
};

class ScoreReader : private XmlPass {
public:
    ScoreReader()
        : XmlPass({})
    {
        if (!m_parser)
            return;
        setElementHandlers(started, ended);
        XML_SetCharacterDataHandler(m_parser, text);
    }

    Result read(std::span<const std::uint8_t> bytes)
    {
        if (const auto fault = run(bytes))
            return {std::nullopt, *fault};
        return melody();
    }

private:
    // One element's handlers: when it starts, when it ends, and for its text, if it is a
    // value to read (and then its end is the value's).
    struct Handlers {
        void (ScoreReader::*start)(Tag parent, const XML_Char **attributes) = nullptr;
        void (ScoreReader::*end)(Tag parent) = nullptr;
        void (ScoreReader::*value)(Tag parent, std::string_view text) = nullptr;
    };
    static const std::array<Handlers, TagCount> HandlersOf;

    static ScoreReader &readerOf(void *data) { return static_cast<ScoreReader &>(passOf(data)); }

    static void XMLCALL started(void *data, const XML_Char *name, const XML_Char **attributes)
    {
        readerOf(data).start(name, attributes);
    }
    static void XMLCALL ended(void *data, const XML_Char *) { readerOf(data).end(); }
    static void XMLCALL text(void *data, const XML_Char *chars, int length)
    {
        ScoreReader &reader = readerOf(data);
        if (reader.m_valueDepth == 0)
            return;
        const std::size_t room =
            MaxValueText + 1 - std::min(reader.m_value.size(), MaxValueText + 1);
        reader.m_value.append(chars, std::min(static_cast<std::size_t>(length), room));
    }

    void start(const XML_Char *name, const XML_Char **attributes)
    {
        if (stopped())
            return;
        const Tag parent = m_stack.empty() ? Tag::other : m_stack.back();
        const Tag tag = TagOf(name);
        m_stack.push_back(tag);
        if (m_stack.size() == 1)
            return startRoot(name, attributes);
        if (const auto handler = HandlersOf[static_cast<std::size_t>(tag)].start)
            (this->*handler)(parent, attributes);
    }

    void end()
    {
        if (stopped())
            return;
        const Tag tag = m_stack.back();
        std::optional<std::string> value;
        if (m_valueDepth == m_stack.size()) {
            value = std::move(m_value);
            m_value.clear();
            m_valueDepth = 0;
        }
        m_stack.pop_back();
        const Tag parent = m_stack.empty() ? Tag::other : m_stack.back();
        const Handlers &handlers = HandlersOf[static_cast<std::size_t>(tag)];
        if (value) {
            if (handlers.value)
                (this->*handlers.value)(parent, *value);
        } else if (handlers.end) {
            (this->*handlers.end)(parent);
        }
    }

    void startRoot(const XML_Char *name, const XML_Char **attributes)
    {
        // A prefix declared on the root (for xlink, say) leaves the root itself unqualified.
        if (std::strchr(name, ':') != nullptr || !AttributeOf(attributes, "xmlns").empty())
            stop(FaultOf(Problem::namespaced));
        else if (m_stack.back() == Tag::scoreTimewise)
            stop(FaultOf(Problem::timewise));
        else if (m_stack.back() != Tag::scorePartwise)
            stop(FaultOf(Problem::notMusicXml));
    }

    // The text of this element is a value to read when it ends.
    void readValue()
    {
        m_valueDepth = m_stack.size();
        m_value.clear();
    }

    // Each value is checked where it is read, so that its line is told.
    void badValueOf(Tag tag) { stopAtLine(Problem::badValue, std::string(NameOf(tag))); }

    // The part list

    void startScorePart(Tag parent, const XML_Char **attributes)
    {
        if (parent == Tag::partList)
            m_scorePart = partNamed(AttributeOf(attributes, "id"));
    }
    void endScorePart(Tag) { m_scorePart = -1; }

    void startMidiProgram(Tag parent, const XML_Char **)
    {
        if (parent == Tag::midiInstrument)
            readValue();
    }
    void midiProgram(Tag, std::string_view text)
    {
        const auto number = wholeNumber(text);
        // MusicXML counts programs from 1.
        if (!number || *number < 1 || *number > 128)
            return badValueOf(Tag::midiProgram);
        programOf(static_cast<std::int16_t>(*number - 1));
    }

    // Parts and measures

    void startPart(Tag parent, const XML_Char **attributes)
    {
        if (parent != Tag::scorePartwise)
            return;
        m_partInfo = partNamed(AttributeOf(attributes, "id"));
        if (stopped())
            return;
        ++m_partNumber;
        m_inPart = true;
        m_measure = 0;
        m_divisions = 0;
        m_unit = 0;
        m_measureStart = 0;
        m_position = 0;
        m_measureEnd = 0;
        m_transpose = 0;
    }
    void endPart(Tag parent)
    {
        if (parent != Tag::scorePartwise)
            return;
        if (m_inPart && m_partNumber == m_melodyPart && m_melody.count() > 0) {
            if (auto fault = m_melody.value({m_lastDuration, m_unit}))
                stop(faultOfMelody(*fault));
        }
        m_inPart = false;
        m_partInfo = -1;
    }

    void startMeasure(Tag parent, const XML_Char **)
    {
        if (parent == Tag::part && m_inPart) {
            ++m_measure;
            m_position = 0;
            m_measureEnd = 0;
        }
    }
    void endMeasure(Tag parent)
    {
        if (parent == Tag::part && m_inPart)
            advance(m_measureStart, m_measureEnd);
    }

    void startInAttributes(Tag parent, const XML_Char **)
    {
        if (parent == Tag::attributes && m_inPart)
            readValue();
    }
    void divisions(Tag, std::string_view text)
    {
        const auto number = wholeNumber(text);
        if (!number || *number <= 0 || *number > MaxUnit || !setDivisions(*number))
            return badValueOf(Tag::divisions);
    }

    void startTranspose(Tag parent, const XML_Char **)
    {
        if (parent == Tag::attributes && m_inPart) {
            m_chromatic = 0;
            m_octaveChange = 0;
        }
    }
    void endTranspose(Tag parent)
    {
        if (parent == Tag::attributes && m_inPart)
            m_transpose = m_chromatic + 12 * m_octaveChange;
    }
    void startInTranspose(Tag parent, const XML_Char **)
    {
        if (parent == Tag::transpose && m_inPart)
            readValue();
    }
    template <int ScoreReader::*Semitones, Tag Element> void semitones(Tag, std::string_view text)
    {
        const auto number = wholeNumber(text);
        if (!number || *number < -MaxPitch || *number > MaxPitch)
            return badValueOf(Element);
        this->*Semitones = static_cast<int>(*number);
    }

    void startMove(Tag parent, const XML_Char **)
    {
        if (parent == Tag::measure && m_inPart)
            m_move.reset();
    }
    template <bool Forward> void endMove(Tag parent)
    {
        if (parent == Tag::measure && m_inPart)
            move(Forward);
    }

    void startDuration(Tag parent, const XML_Char **)
    {
        if ((parent == Tag::note && m_inNote) || parent == Tag::backup || parent == Tag::forward)
            readValue();
    }
    void duration(Tag parent, std::string_view text)
    {
        const auto number = wholeNumber(text);
        if (!number || *number < 0)
            return badValueOf(Tag::duration);
        if (parent == Tag::note)
            m_note.duration = number;
        else
            m_move = number;
    }

    // Repeats and jumps: a melody plays once through.

    void startBarlineRepeat(Tag parent, const XML_Char **)
    {
        if (parent == Tag::barline)
            stopForRepeat();
    }
    void startRepeat(Tag, const XML_Char **) { stopForRepeat(); }
    void startSound(Tag, const XML_Char **attributes)
    {
        for (const char *jump : {"dacapo", "dalsegno", "tocoda"}) {
            if (!AttributeOf(attributes, jump).empty())
                stopForRepeat();
        }
    }

    // Notes

    void startNote(Tag parent, const XML_Char **)
    {
        if (parent == Tag::measure && m_inPart) {
            m_note = NoteElement{};
            m_inNote = true;
        }
    }
    void endNote(Tag parent)
    {
        if (parent == Tag::measure && m_inNote) {
            m_inNote = false;
            noteEnded();
        }
    }

    // An element of a note, or of its notations, that tells the note is of a kind.
    template <Tag Under, bool NoteElement::*Kind> void mark(Tag parent, const XML_Char **)
    {
        if (parent == Under && m_inNote)
            m_note.*Kind = true;
    }
    // <tie> is the sound and <tied> the picture; writers give both, or either.
    template <Tag Under> void tie(Tag parent, const XML_Char **attributes)
    {
        if (parent != Under || !m_inNote)
            return;
        const std::string_view type = AttributeOf(attributes, "type");
        m_note.tieStart = m_note.tieStart || type == "start" || type == "continue";
        m_note.tieStop = m_note.tieStop || type == "stop" || type == "continue";
    }

    template <Tag Under> void startNoteValue(Tag parent, const XML_Char **)
    {
        if (parent == Under && m_inNote)
            readValue();
    }
    void step(Tag, std::string_view text)
    {
        const std::string_view step = trimmed(text);
        if (step.size() != 1 || step[0] < 'A' || step[0] > 'G')
            return badValueOf(Tag::step);
        m_note.step = step[0];
    }
    void alter(Tag, std::string_view text)
    {
        const auto number = wholeNumber(text);
        if (!number || *number < -2 || *number > 2)
            return badValueOf(Tag::alter);
        m_note.alter = number;
    }
    void octave(Tag, std::string_view text)
    {
        const auto number = wholeNumber(text);
        if (!number || *number < 0 || *number > 9)
            return badValueOf(Tag::octave);
        m_note.octave = number;
    }
    void voice(Tag, std::string_view text) { m_note.voice = trimmed(text); }

    int partNamed(std::string_view id)
    {
        id = id.substr(0, MaxNameText);
        // Every <part> looks its id up again, and a small file may hold millions of them.
        std::string key(id);
        if (const auto found = m_partIndex.find(key); found != m_partIndex.end())
            return found->second;
        if (m_parts.size() >= static_cast<std::size_t>(MaxParts)) {
            stop(FaultOf(Problem::tooManyParts));
            return -1;
        }
        const int index = static_cast<int>(m_parts.size());
        m_parts.push_back({key, std::nullopt, std::nullopt});
        m_partIndex.emplace(std::move(key), index);
        return index;
    }

    void programOf(std::int16_t program)
    {
        const int index = m_inPart ? m_partInfo : m_scorePart;
        if (index < 0)
            return;
        PartInfo &part = m_parts[static_cast<std::size_t>(index)];
        if (!part.program)
            part.program = program;
        else if (*part.program != program)
            part.otherProgram = program;
    }

    // Times are counted in a unit that every divisions of the part divides, so that
    // changing divisions midway loses nothing.
    bool setDivisions(std::int64_t divisions)
    {
        if (m_unit == 0) {
            m_unit = divisions;
        } else {
            const std::int64_t unit = std::lcm(m_unit, divisions);
            if (unit > MaxUnit)
                return false;
            const std::int64_t factor = unit / m_unit;
            std::vector<std::int64_t *> times{&m_measureStart, &m_position, &m_measureEnd};
            if (m_partNumber == m_melodyPart)
                times.insert(times.end(), {&m_lastEnd, &m_lastDuration});
            for (std::int64_t *time : times) {
                if (__builtin_mul_overflow(*time, factor, time) || *time > MaxTime)
                    return false;
            }
            m_unit = unit;
        }
        m_divisions = divisions;
        return true;
    }

    void stopForRepeat()
    {
        Fault fault = FaultOf(Problem::repeat);
        fault.measure = m_measure;
        stop(std::move(fault));
    }

    // A duration of the part's divisions in its common unit, or nothing (and a fault) when
    // there is none or no divisions yet to tell its length.
    std::optional<std::int64_t> unitsOf(std::optional<std::int64_t> duration)
    {
        if (m_divisions == 0) {
            badValueOf(Tag::divisions);
            return std::nullopt;
        }
        if (!duration) {
            badValueOf(Tag::duration);
            return std::nullopt;
        }
        return *duration * (m_unit / m_divisions);
    }

    bool advance(std::int64_t &time, std::int64_t by)
    {
        time += by;
        if (time > MaxTime) {
            badValueOf(Tag::duration);
            return false;
        }
        return true;
    }

    void move(bool forward)
    {
        const auto units = unitsOf(m_move);
        if (!units)
            return;
        if (forward) {
            if (advance(m_position, *units))
                m_measureEnd = std::max(m_measureEnd, m_position);
        } else if (*units > m_position) {
            badValueOf(Tag::backup); // back past the measure's start
        } else {
            m_position -= *units;
        }
    }

    std::string voiceOfNote() const
    {
        return m_note.voice.empty() ? std::string("1") : m_note.voice;
    }

    // A whole <note> has been read: what only a score has (grace notes, chords, ties, parts,
    // tuplets, dots, its own times) is settled here, and the rest is the melody's rules.
    void noteEnded()
    {
        const int next = static_cast<int>(m_melody.count()) + 1;
        if (m_note.grace) {
            if (!m_note.rest)
                stop(FaultOf(Problem::grace, next));
            return; // a grace note takes no time
        }
        if (m_note.rest)
            return restEnded();
        if (m_melodyPart != 0 && m_melodyPart != m_partNumber)
            return stop(FaultOf(Problem::severalParts));
        // A chord is told by the note it sounds with, the one the user counts.
        if (m_note.chord)
            return stop(FaultOf(Problem::chord, std::max(1, next - 1)));
        // An unpitched note (percussion) is told by the <pitch> it lacks.
        if (!m_note.pitched)
            return stop(FaultOf(Problem::unpitched, next));
        if (m_note.step == 0 || !m_note.octave)
            return badValueOf(m_note.step == 0 ? Tag::step : Tag::octave);
        const auto units = unitsOf(m_note.duration);
        if (!units)
            return;

        static constexpr std::array<int, 7> StepSemitones{9, 11, 0, 2, 4, 5, 7}; // A to G
        const int pitch = static_cast<int>((*m_note.octave + 1) * 12 + m_note.alter.value_or(0)) +
                          StepSemitones[static_cast<std::size_t>(m_note.step - 'A')] + m_transpose;
        const std::string voice = voiceOfNote();
        const std::int64_t start = m_measureStart + m_position;
        if (!advance(m_position, *units))
            return;
        m_measureEnd = std::max(m_measureEnd, m_position);

        if (m_melodyPart == 0) {
            m_melodyPart = m_partNumber;
            m_melodyPartInfo = m_partInfo;
        }
        // Tied notes of one pitch, one after the other, are one note of their values' sum.
        const bool continues = m_melody.count() > 0 && m_lastTies && m_note.tieStop &&
                               pitch == m_melody.lastNote() && start == m_lastEnd &&
                               m_melody.inVoice(voice);
        const int number = continues ? next - 1 : next;
        if (m_note.tuplet)
            return stop(FaultOf(Problem::tuplet, number));
        if (m_note.dotted)
            return stop(FaultOf(Problem::dotted, number));
        if (auto fault = m_melody.voice(voice, number))
            return stop(faultOfMelody(*fault));
        if (!continues && m_melody.count() > 0) {
            if (start < m_lastEnd)
                return stop(FaultOf(Problem::overlapping, number));
            if (start > m_lastEnd)
                m_melody.rest(voice); // a gap in the melody's voice is a rest
            if (auto fault = m_melody.follow({m_lastDuration, m_unit}))
                return stop(faultOfMelody(*fault));
        }
        if (continues) {
            m_lastDuration += *units;
        } else {
            if (auto fault = m_melody.add(pitch))
                return stop(faultOfMelody(*fault));
            m_lastDuration = *units;
        }
        m_lastEnd = start + *units;
        m_lastTies = m_note.tieStart;
    }

    // Rests before the first note and after the last are dropped; one between two notes of
    // the melody's voice refuses the file when the second comes.
    void restEnded()
    {
        const auto units = unitsOf(m_note.duration);
        if (!units || !advance(m_position, *units))
            return;
        m_measureEnd = std::max(m_measureEnd, m_position);
        if (m_partNumber == m_melodyPart)
            m_melody.rest(voiceOfNote());
    }

    Result melody()
    {
        const int info = m_melodyPart != 0 ? m_melodyPartInfo : (m_parts.empty() ? -1 : 0);
        if (info >= 0) {
            const PartInfo &part = m_parts[static_cast<std::size_t>(info)];
            for (const auto &program : {part.program, part.otherProgram}) {
                if (program)
                    m_melody.program(*program);
            }
        }
        if (auto fault = m_melody.finish())
            return {std::nullopt, faultOfMelody(*fault)};
        return {m_melody.take(), {}};
    }

    std::vector<Tag> m_stack;
    std::size_t m_valueDepth = 0; // the depth of the element whose text is read, or 0
    std::string m_value;

    std::vector<PartInfo> m_parts;
    // Into m_parts, by id
    std::unordered_map<std::string, int> m_partIndex;
    int m_scorePart = -1; // the part list's entry being read

    // The part being read: its number among the score's parts from 1, its entry in m_parts
    bool m_inPart = false;
    int m_partNumber = 0;
    int m_partInfo = -1;
    int m_measure = 0;
    std::int64_t m_divisions = 0; // 0 until the part tells them
    std::int64_t m_unit = 0;
    std::int64_t m_measureStart = 0; // the measure's start in the part, in m_unit
    std::int64_t m_position = 0;     // within the measure
    std::int64_t m_measureEnd = 0;   // the furthest the measure has reached
    int m_chromatic = 0;
    int m_octaveChange = 0;
    int m_transpose = 0; // semitones from written to sounding
    bool m_inNote = false;
    NoteElement m_note;
    std::optional<std::int64_t> m_move; // a backup's or forward's duration

    // The melody: its part, and where and how long its last note is, which a tie may still
    // lengthen
    int m_melodyPart = 0;
    int m_melodyPartInfo = -1;
    MelodyBuilder m_melody;
    std::int64_t m_lastEnd = 0;
    std::int64_t m_lastDuration = 0;
    bool m_lastTies = false;
};

// In Tag's order; an element with none is passed over, though it may be a parent that
// another's handler looks for.
const std::array<ScoreReader::Handlers, TagCount> ScoreReader::HandlersOf = [] {
    using R = ScoreReader;
    std::array<Handlers, TagCount> table{};
    const auto set = [&table](Tag tag, Handlers handlers) {
        table[static_cast<std::size_t>(tag)] = handlers;
    };
    set(Tag::scorePart, {&R::startScorePart, &R::endScorePart});
    set(Tag::midiProgram, {&R::startMidiProgram, nullptr, &R::midiProgram});
    set(Tag::part, {&R::startPart, &R::endPart});
    set(Tag::measure, {&R::startMeasure, &R::endMeasure});
    set(Tag::divisions, {&R::startInAttributes, nullptr, &R::divisions});
    set(Tag::transpose, {&R::startTranspose, &R::endTranspose});
    set(Tag::chromatic,
        {&R::startInTranspose, nullptr, &R::semitones<&R::m_chromatic, Tag::chromatic>});
    set(Tag::octaveChange,
        {&R::startInTranspose, nullptr, &R::semitones<&R::m_octaveChange, Tag::octaveChange>});
    set(Tag::backup, {&R::startMove, &R::endMove<false>});
    set(Tag::forward, {&R::startMove, &R::endMove<true>});
    set(Tag::duration, {&R::startDuration, nullptr, &R::duration});
    set(Tag::repeat, {&R::startBarlineRepeat});
    set(Tag::measureRepeat, {&R::startRepeat});
    set(Tag::beatRepeat, {&R::startRepeat});
    set(Tag::sound, {&R::startSound});
    set(Tag::note, {&R::startNote, &R::endNote});
    set(Tag::grace, {&R::mark<Tag::note, &NoteElement::grace>});
    set(Tag::chord, {&R::mark<Tag::note, &NoteElement::chord>});
    set(Tag::rest, {&R::mark<Tag::note, &NoteElement::rest>});
    set(Tag::pitch, {&R::mark<Tag::note, &NoteElement::pitched>});
    set(Tag::dot, {&R::mark<Tag::note, &NoteElement::dotted>});
    set(Tag::timeModification, {&R::mark<Tag::note, &NoteElement::tuplet>});
    set(Tag::tuplet, {&R::mark<Tag::notations, &NoteElement::tuplet>});
    set(Tag::tie, {&R::tie<Tag::note>});
    set(Tag::tied, {&R::tie<Tag::notations>});
    set(Tag::step, {&R::startNoteValue<Tag::pitch>, nullptr, &R::step});
    set(Tag::alter, {&R::startNoteValue<Tag::pitch>, nullptr, &R::alter});
    set(Tag::octave, {&R::startNoteValue<Tag::pitch>, nullptr, &R::octave});
    set(Tag::voice, {&R::startNoteValue<Tag::note>, nullptr, &R::voice});
    return table;
}();

} // namespace

Result ParseMusicXml(std::span<const std::uint8_t> bytes)
{
    return ScoreReader().read(bytes);
}

} // namespace MusicXmlReader
