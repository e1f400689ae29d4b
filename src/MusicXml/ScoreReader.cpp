#include "FaultKinds.h"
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
// An alteration goes no further than a double sharp or flat, in hundredths of a semitone.
constexpr std::int64_t MaxCents = 200;
constexpr std::int64_t CentsPerSemitone = 100;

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

// A decimal as MusicXML writes an alteration, in hundredths of a semitone within a double
// sharp or flat: "-1", "0.5", " 1.50 ". Digits past the hundredths only name a microtone,
// which no key plays whatever they are.
std::optional<std::int64_t> centsOf(std::string_view text)
{
    text = trimmed(text);
    const std::size_t point = text.find('.');
    const std::string_view head = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const bool negative = head.starts_with('-');
    // ".5" and "-.5" are decimals too.
    const bool bare = head.empty() || head == "-" || head == "+";
    const auto whole =
        bare && !fraction.empty() ? std::optional<std::int64_t>(0) : wholeNumber(head);
    if (!whole || *whole < -MaxCents / CentsPerSemitone || *whole > MaxCents / CentsPerSemitone ||
        !std::all_of(fraction.begin(), fraction.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t hundredths = 0;
    for (std::size_t k = 0; k < 2; ++k)
        hundredths = hundredths * 10 + (k < fraction.size() ? fraction[k] - '0' : 0);
    const bool past = std::any_of(fraction.begin() + std::min<std::size_t>(2, fraction.size()),
                                  fraction.end(), [](char c) { return c != '0'; });
    if (past && hundredths % CentsPerSemitone == 0)
        hundredths += 1; // still off the semitones, however little
    const std::int64_t cents = *whole * CentsPerSemitone + (negative ? -hundredths : hundredths);
    if (cents < -MaxCents || cents > MaxCents)
        return std::nullopt;
    return cents;
}

// Most telling first: how the score is made (parts, voices, chords), then its notes' pitches,
// values (what the page shows of a note before how the notes compare) and rests, then the
// rest.
constexpr std::array<Problem, 16> Ranks{
    Problem::severalParts,  Problem::severalVoices,   Problem::chord,        Problem::overlapping,
    Problem::noKeyForPitch, Problem::unpitched,       Problem::dotted,       Problem::tuplet,
    Problem::grace,         Problem::unknownLength,   Problem::unevenLength, Problem::rest,
    Problem::repeat,        Problem::severalPrograms, Problem::badValue,     Problem::tooManyNotes,
};

int rankOf(Problem problem)
{
    return static_cast<int>(std::find(Ranks.begin(), Ranks.end(), problem) - Ranks.begin());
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
    fault.spelling = melody.spelling;
    fault.count = melody.count;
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
    bool broken = false; // a value of it was refused already
    char step = 0;
    std::optional<std::int64_t> alter; // in hundredths of a semitone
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
            return Refused(*fault);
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
        // A root in a namespace is a score only by its name: an SVG or a web page is none.
        const char *colon = std::strchr(name, ':');
        const Tag local = colon != nullptr ? TagOf(colon + 1) : m_stack.back();
        if (colon != nullptr || !AttributeOf(attributes, "xmlns").empty())
            stop(FaultOf(local == Tag::scorePartwise || local == Tag::scoreTimewise
                             ? Problem::namespaced
                             : Problem::notMusicXml));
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

    // Each value is checked where it is read, so that its line is told; the note it belongs
    // to is passed over, since what it is cannot be known.
    void badValueOf(Tag tag)
    {
        Fault fault = FaultOf(Problem::badValue);
        fault.line = line();
        fault.detail = NameOf(tag);
        m_faults.add(std::move(fault));
        if (m_inNote)
            m_note.broken = true;
    }
    void refuse(Problem problem, int note = 0) { m_faults.add(FaultOf(problem, note)); }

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
        if (!number || *number < 1 || *number > 128) {
            badValueOf(Tag::midiProgram);
            return;
        }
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
        // Writers that leave divisions out mean 1, and notes before them are counted so.
        m_divisions = 1;
        m_unit = 1;
        m_partHasNotes = false;
        m_partRepeat.reset();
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
            if (m_lastValued)
                m_melody.value({m_lastDuration, m_unit});
            else
                m_melody.unvalued();
        }
        // A part of rests alone is passed over, whatever its bar lines say.
        if (m_partRepeat && m_partHasNotes)
            m_faults.add(*m_partRepeat);
        m_partRepeat.reset();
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
            badValueOf(Tag::divisions);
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
        if (!number || *number < -MaxPitch || *number > MaxPitch) {
            badValueOf(Element);
            return;
        }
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
        if (!number || *number < 0) {
            badValueOf(Tag::duration);
            return;
        }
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
        if (step.size() != 1 || step[0] < 'A' || step[0] > 'G') {
            badValueOf(Tag::step);
            return;
        }
        m_note.step = step[0];
    }
    void alter(Tag, std::string_view text)
    {
        const auto cents = centsOf(text);
        if (!cents) {
            badValueOf(Tag::alter);
            return;
        }
        m_note.alter = cents;
    }
    void octave(Tag, std::string_view text)
    {
        const auto number = wholeNumber(text);
        if (!number || *number < 0 || *number > 9) {
            badValueOf(Tag::octave);
            return;
        }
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
        const std::int64_t unit = std::lcm(m_unit, divisions);
        if (unit > MaxUnit)
            return false;
        const std::int64_t factor = unit / m_unit;
        std::vector<std::int64_t *> times{&m_measureStart, &m_position, &m_measureEnd};
        if (m_partNumber == m_melodyPart)
            times.insert(times.end(), {&m_lastEnd, &m_lastDuration});
        // All or none, so that the part reads on in one unit when they would pass the bound.
        std::vector<std::int64_t> scaled(times.size());
        for (std::size_t k = 0; k < times.size(); ++k) {
            if (__builtin_mul_overflow(*times[k], factor, &scaled[k]) || scaled[k] > MaxTime)
                return false;
        }
        for (std::size_t k = 0; k < times.size(); ++k)
            *times[k] = scaled[k];
        m_unit = unit;
        m_divisions = divisions;
        return true;
    }

    // Told when the part ends, and only if it has notes.
    void stopForRepeat()
    {
        Fault fault = FaultOf(Problem::repeat);
        fault.measure = m_measure;
        if (!m_inPart)
            m_faults.add(std::move(fault));
        else if (m_partRepeat)
            ++m_partRepeat->count;
        else
            m_partRepeat = std::move(fault);
    }

    // A duration of the part's divisions in its common unit, or nothing (and a fault) when
    // there is none.
    std::optional<std::int64_t> unitsOf(std::optional<std::int64_t> duration)
    {
        if (!duration) {
            badValueOf(Tag::duration);
            return std::nullopt;
        }
        return *duration * (m_unit / m_divisions);
    }

    // Times never pass MaxTime, however many durations past it the score tells.
    bool advance(std::int64_t &time, std::int64_t by)
    {
        if (by > MaxTime - time) {
            badValueOf(Tag::duration);
            return false;
        }
        time += by;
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
    // tuplets, dots, its own times) is settled here, and the rest is the melody's rules. A
    // note that breaks a rule is counted and passed over, or kept when its place in time is
    // still known, so that the notes after it are judged as the user sees them.
    void noteEnded()
    {
        const int next = static_cast<int>(m_melody.count()) + 1;
        if (m_note.grace) {
            if (!m_note.rest)
                refuse(Problem::grace, next);
            return; // a grace note takes no time
        }
        if (m_note.rest)
            return restEnded();
        m_partHasNotes = true;
        if (m_melodyPart != 0 && m_melodyPart != m_partNumber)
            return refuse(Problem::severalParts);
        // A chord is told by the note it sounds with, the one the user counts.
        if (m_note.chord)
            return refuse(Problem::chord, std::max(1, next - 1));
        // An unpitched note (percussion) is told by the <pitch> it lacks.
        if (!m_note.pitched)
            return refuse(Problem::unpitched, next);
        if (m_note.broken)
            return;
        if (m_note.step == 0 || !m_note.octave)
            return badValueOf(m_note.step == 0 ? Tag::step : Tag::octave);
        const auto units = unitsOf(m_note.duration);
        if (!units)
            return;

        static constexpr std::array<int, 7> StepSemitones{9, 11, 0, 2, 4, 5, 7}; // A to G
        const std::int64_t cents = m_note.alter.value_or(0);
        const int pitch = static_cast<int>((*m_note.octave + 1) * 12 + cents / CentsPerSemitone) +
                          StepSemitones[static_cast<std::size_t>(m_note.step - 'A')] + m_transpose;
        // A transposed note sounds another pitch than the one spelt, and is named by that.
        Spelling spelling;
        if (m_transpose == 0 || cents % CentsPerSemitone != 0)
            spelling = {m_note.step, static_cast<std::int16_t>(cents),
                        static_cast<std::int8_t>(*m_note.octave)};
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
                               pitch == m_lastPitch && start == m_lastEnd &&
                               m_melody.inVoice(voice);
        const int number = continues ? next - 1 : next;
        if (!m_melody.voice(voice, number))
            return;
        if (m_note.tuplet)
            refuse(Problem::tuplet, number);
        if (m_note.dotted)
            refuse(Problem::dotted, number);
        // Its value is refused already, and is no value for the others to be compared with.
        const bool valued = !m_note.tuplet && !m_note.dotted;
        if (!continues && m_melody.count() > 0) {
            if (start < m_lastEnd) {
                refuse(Problem::overlapping, number);
            } else {
                if (start > m_lastEnd)
                    m_melody.rest(voice); // a gap in the melody's voice is a rest
                m_melody.follow(m_lastValued ? std::optional<Duration>({m_lastDuration, m_unit})
                                             : std::nullopt);
            }
        }
        if (continues) {
            m_lastDuration += *units;
            m_lastValued = m_lastValued && valued;
        } else {
            m_melody.add(pitch, spelling);
            m_lastDuration = *units;
            m_lastValued = valued;
            m_lastPitch = pitch;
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
        m_melody.finish();
        for (const MelodyFault &fault : m_melody.faults().kinds())
            m_faults.add(faultOfMelody(fault));
        if (m_faults.empty())
            return {m_melody.take(), {}, {}};
        Result result{std::nullopt, m_faults.ranked(rankOf), {}};
        result.fault = result.faults.front();
        return result;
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
    std::int64_t m_divisions = 1;
    std::int64_t m_unit = 0;
    std::int64_t m_measureStart = 0; // the measure's start in the part, in m_unit
    std::int64_t m_position = 0;     // within the measure
    std::int64_t m_measureEnd = 0;   // the furthest the measure has reached
    int m_chromatic = 0;
    int m_octaveChange = 0;
    int m_transpose = 0; // semitones from written to sounding
    bool m_partHasNotes = false;
    std::optional<Fault> m_partRepeat; // the part's first repeat, and how many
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
    int m_lastPitch = 0;
    bool m_lastTies = false;
    bool m_lastValued = true; // the last note's value is one to judge

    FaultKinds<Fault> m_faults;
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
