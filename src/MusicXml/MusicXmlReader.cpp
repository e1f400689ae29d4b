/*
 * Turns the bytes of a MusicXML score into a one-voice melody of equal notes, or into the fault
 * that stopped the reading. Expat pushes elements into ScoreReader, which keeps a stack of the
 * open ones, gathers a note's children into one record and judges the note when it closes. Time
 * runs in a unit kept for each part, so ties, gaps and overlaps show when a note's start is
 * compared with the last one's end. A note's length is settled only once the next note or the
 * part's end rules out another tie. ContainerReader uses the same kind of pass to find the score's
 * path in an archive.
 */
#include "MusicXmlReader.h"

#include "MelodyFault.h"
#include "NoteSequence.h"
#include "Vocabulary.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

namespace MusicXmlReader {

namespace {

// The scale in which the length table is searched: 16 ticks to a quarter, so a duration of 2 at 4
// units to the quarter is 2 * 16 / 4 = 8 ticks.
constexpr std::int64_t WriterTicksPerQuarter = 16;
constexpr std::int64_t QuartersInWhole = 4;
constexpr std::size_t MaxNotes = static_cast<std::size_t>(NoteSequence::MaxNotes);
// Divisions, and the common multiple of all a part uses, stay below this, so that a duration
// in the common unit stays far from overflowing.
constexpr std::int64_t MaxUnit = std::int64_t{1} << 24;
// Durations, divisions, octaves and programs are small numbers in any real score.
constexpr std::int64_t MaxNumber = 1'000'000'000;
// No part that a window can hold lasts anywhere near this, in any unit.
constexpr std::int64_t MaxTime = std::int64_t{1} << 60;
// Longer than any number above needs, so that a value of megabytes costs nothing.
constexpr std::size_t MaxValueText = 40;
// An id or a path is kept only to compare it or to show it.
constexpr std::size_t MaxNameText = 256;
// Also the bound on chromatic and octave-change, which keeps the transposition within 127 + 12 *
// 127 = 1651 semitones either way and the pitch sum well within an int.
constexpr int MaxPitch = 127;

Fault faultOf(Problem problem, int note = 0)
{
    Fault fault;
    fault.problem = problem;
    fault.note = note;
    return fault;
}

// The first byte of bytes that starts no well-formed UTF-8 character (no overlong form,
// no surrogate, nothing past U+10FFFF), if any.
std::optional<std::size_t> firstInvalidUtf8(std::span<const std::uint8_t> bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::uint8_t lead = bytes[at];
        if (lead < 0x80) {
            ++at;
            continue;
        }
        std::size_t length = 0;
        // low and high bound only the second byte, where the special cases lie: after E0 a byte
        // below A0 would be overlong, after ED one above 9F a surrogate, after F0 one below 90
        // overlong, and after F4 one above 8F past the last code point. So ED A0 80 fails at its
        // second byte, and the index of ED is returned.
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            // A continuation byte with no lead, C0 and C1, which could start only overlong forms,
            // and F5 and above.
            return at;
        }
        // A character cut off by the end of the input counts as invalid at its lead byte; the test
        // also keeps the loop below inside bytes.
        if (bytes.size() - at < length)
            return at;
        for (std::size_t k = 1; k < length; ++k) {
            const std::uint8_t next = bytes[at + k];
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                return at;
        }
        at += length;
    }
    return std::nullopt;
}

int lineAt(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return 1 + static_cast<int>(std::count(bytes.begin(), bytes.begin() + static_cast<long>(at),
                                           std::uint8_t{'\n'}));
}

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
    // Traced for "-2.0": the sign is noted and removed, the digits give 2, the rest ".0" passes as
    // a fraction of zeros, and the result is -2. "2.5" is refused, and so are ".5", "+" and an
    // empty text, which have no digit where one must come.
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
        // Tested after each digit, so value is at most MaxNumber before the next multiplication
        // and can't overflow, however many digits come.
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

std::string_view attribute(const XML_Char **attributes, std::string_view name)
{
    // Expat passes names and values in turn, ended by a null. A missing attribute and an empty one
    // both give an empty view. A view found here points into expat's memory, so whoever keeps it
    // past the handler must copy it.
    for (const XML_Char **at = attributes; *at; at += 2) {
        if (name == *at)
            return at[1];
    }
    return {};
}

// One pass of expat over untrusted bytes. The document type may name a DTD, which is never
// read; any declaration in the document's own subset stops the pass at once, so that no
// entity can be defined, let alone expanded, and no attribute gets a default from it.
class XmlPass {
public:
    // The parser is owned here and holds this as its user data, so a copy would free it twice and
    // its handlers would still point at the first object.
    XmlPass(const XmlPass &) = delete;
    XmlPass &operator=(const XmlPass &) = delete;

protected:
    // Creates the parser and installs the handlers that refuse declarations. Creation can fail for
    // want of memory and leave m_parser null; the derived constructors test for that before adding
    // their own handlers, and run() turns it into a fault.
    explicit XmlPass(std::string detail)
        : m_parser(XML_ParserCreate("UTF-8")) // the only encoding read, whatever is declared
        , m_detail(std::move(detail))
    {
        if (!m_parser)
            return;
        XML_SetUserData(m_parser, this);
        XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetEntityDeclHandler(m_parser, entityDeclared);
        // A reference to an undeclared entity is no error to expat when the document names a DTD
        // that was not read; expat then skips it and calls this handler. Without the handler the
        // reference would vanish from the text unnoticed.
        XML_SetSkippedEntityHandler(m_parser, entitySkipped);
        XML_SetElementDeclHandler(m_parser, elementDeclared);
        XML_SetAttlistDeclHandler(m_parser, attributeDeclared);
        XML_SetNotationDeclHandler(m_parser, notationDeclared);
    }
    ~XmlPass()
    {
        if (m_parser)
            XML_ParserFree(m_parser);
    }

    // The void * must be cast back to XmlPass *, the type that was registered; the derived readers
    // go down from the reference this gives.
    static XmlPass &passOf(void *data) { return *static_cast<XmlPass *>(data); }

    int line() const { return static_cast<int>(XML_GetCurrentLineNumber(m_parser)); }

    // Ends the pass with fault; expat may still call a handler or two, which look at
    // stopped() first.
    void stop(Fault fault)
    {
        // Only the first fault is kept, since a handler called after it could report a mere
        // consequence. XML_FALSE below makes the stop final, so the parse cannot be resumed.
        if (m_fault)
            return;
        m_fault = std::move(fault);
        XML_StopParser(m_parser, XML_FALSE);
    }
    void stopAtLine(Problem problem, std::string detail = {})
    {
        Fault fault = faultOf(problem);
        fault.line = line();
        fault.detail = detail.empty() ? m_detail : std::move(detail);
        stop(std::move(fault));
    }
    bool stopped() const { return m_fault.has_value(); }

    // The whole of bytes, or why not.
    std::optional<Fault> run(std::span<const std::uint8_t> bytes)
    {
        if (!m_parser)
            return faultOf(Problem::tooLarge); // no memory even for the parser
        // Checked before the cast below, because XML_Parse takes its length as an int.
        if (bytes.size() > MaxXmlSize)
            return faultOf(Problem::tooLarge);
        const auto status = XML_Parse(m_parser, reinterpret_cast<const char *>(bytes.data()),
                                      static_cast<int>(bytes.size()), XML_TRUE);
        // Looked at before status: after XML_StopParser, XML_Parse fails with an error of its own,
        // which would hide the real reason.
        if (m_fault)
            return m_fault;
        if (status == XML_STATUS_OK)
            return std::nullopt;
        return faultOfError(XML_GetErrorCode(m_parser), bytes);
    }

    XML_Parser m_parser;

private:
    Fault faultOfError(XML_Error error, std::span<const std::uint8_t> bytes) const
    {
        Fault fault = faultOf(Problem::malformed);
        fault.line = line();
        fault.detail = m_detail;
        switch (error) {
        case XML_ERROR_NO_ELEMENTS:
        case XML_ERROR_UNCLOSED_TOKEN:
        case XML_ERROR_PARTIAL_CHAR:
        case XML_ERROR_UNCLOSED_CDATA_SECTION:
            fault.problem = Problem::truncated;
            break;
        case XML_ERROR_INVALID_TOKEN:
        case XML_ERROR_UNKNOWN_ENCODING:
        case XML_ERROR_INCORRECT_ENCODING:
            // expat says only that a token is bad; bytes that are no UTF-8 are the likeliest
            // reason for a file from another program, and worth telling apart.
            if (const auto at = firstInvalidUtf8(bytes)) {
                fault.problem = Problem::notUtf8;
                fault.line = lineAt(bytes, *at);
            }
            break;
        // A reference such as &nbsp; in a document that names no DTD ends here, as an undefined
        // entity.
        case XML_ERROR_UNDEFINED_ENTITY:
        case XML_ERROR_RECURSIVE_ENTITY_REF:
        case XML_ERROR_ASYNC_ENTITY:
        case XML_ERROR_BINARY_ENTITY_REF:
        case XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF:
        case XML_ERROR_EXTERNAL_ENTITY_HANDLING:
        case XML_ERROR_ENTITY_DECLARED_IN_PE:
        case XML_ERROR_AMPLIFICATION_LIMIT_BREACH:
            fault.problem = Problem::entity;
            break;
        default:
            break;
        }
        return fault;
    }

    static void XMLCALL entityDeclared(void *data, const XML_Char *, int, const XML_Char *, int,
                                       const XML_Char *, const XML_Char *, const XML_Char *,
                                       const XML_Char *)
    {
        passOf(data).stopAtLine(Problem::entity);
    }
    static void XMLCALL entitySkipped(void *data, const XML_Char *, int)
    {
        passOf(data).stopAtLine(Problem::entity);
    }
    static void XMLCALL elementDeclared(void *data, const XML_Char *, XML_Content *model)
    {
        XmlPass &pass = passOf(data);
        // The handler owns the model that expat hands it and must free it, even though the pass
        // stops.
        XML_FreeContentModel(pass.m_parser, model);
        pass.stopAtLine(Problem::declaration);
    }
    static void XMLCALL attributeDeclared(void *data, const XML_Char *, const XML_Char *,
                                          const XML_Char *, const XML_Char *, int)
    {
        passOf(data).stopAtLine(Problem::declaration);
    }
    static void XMLCALL notationDeclared(void *data, const XML_Char *, const XML_Char *,
                                         const XML_Char *, const XML_Char *)
    {
        passOf(data).stopAtLine(Problem::declaration);
    }

    std::optional<Fault> m_fault;
    std::string m_detail; // which file of an archive, when it is not the score
};

// The elements the melody is read from; every other one is passed over.
enum class Tag : std::uint8_t {
    other,
    scorePartwise,
    scoreTimewise,
    partList,
    scorePart,
    part,
    measure,
    note,
    grace,
    chord,
    pitch,
    step,
    alter,
    octave,
    unpitched,
    rest,
    duration,
    tie,
    voice,
    dot,
    timeModification,
    notations,
    tied,
    tuplet,
    attributes,
    divisions,
    transpose,
    chromatic,
    octaveChange,
    backup,
    forward,
    barline,
    repeat,
    measureRepeat,
    beatRepeat,
    sound,
    midiInstrument,
    midiProgram,
};

// By length first: a few comparisons for each element of a large score.
Tag tagOf(const XML_Char *name)
{
    // A name is compared only with names of its own length, so a new one must go under the case
    // for its length or it will never match.
    const std::string_view n(name);
    switch (n.size()) {
    case 3:
        return n == "dot" ? Tag::dot : n == "tie" ? Tag::tie : Tag::other;
    case 4:
        return n == "note"   ? Tag::note
               : n == "step" ? Tag::step
               : n == "rest" ? Tag::rest
               : n == "part" ? Tag::part
               : n == "tied" ? Tag::tied
                             : Tag::other;
    case 5:
        return n == "pitch"   ? Tag::pitch
               : n == "voice" ? Tag::voice
               : n == "alter" ? Tag::alter
               : n == "chord" ? Tag::chord
               : n == "grace" ? Tag::grace
               : n == "sound" ? Tag::sound
                              : Tag::other;
    case 6:
        return n == "octave"   ? Tag::octave
               : n == "backup" ? Tag::backup
               : n == "tuplet" ? Tag::tuplet
               : n == "repeat" ? Tag::repeat
                               : Tag::other;
    case 7:
        return n == "measure"   ? Tag::measure
               : n == "forward" ? Tag::forward
               : n == "barline" ? Tag::barline
                                : Tag::other;
    case 8:
        return n == "duration" ? Tag::duration : Tag::other;
    case 9:
        return n == "notations"   ? Tag::notations
               : n == "divisions" ? Tag::divisions
               : n == "part-list" ? Tag::partList
               : n == "transpose" ? Tag::transpose
               : n == "chromatic" ? Tag::chromatic
                                  : Tag::other;
    case 10:
        return n == "attributes"   ? Tag::attributes
               : n == "score-part" ? Tag::scorePart
               : n == "unpitched"  ? Tag::unpitched
                                   : Tag::other;
    case 11:
        return n == "beat-repeat" ? Tag::beatRepeat : Tag::other;
    case 12:
        return n == "midi-program" ? Tag::midiProgram : Tag::other;
    case 13:
        return n == "octave-change" ? Tag::octaveChange : Tag::other;
    case 14:
        return n == "score-partwise"   ? Tag::scorePartwise
               : n == "score-timewise" ? Tag::scoreTimewise
               : n == "measure-repeat" ? Tag::measureRepeat
                                       : Tag::other;
    case 15:
        return n == "midi-instrument" ? Tag::midiInstrument : Tag::other;
    case 17:
        return n == "time-modification" ? Tag::timeModification : Tag::other;
    default:
        return Tag::other;
    }
}

// What the part list says of a part, under its id.
struct PartInfo {
    std::string id;
    std::optional<std::int16_t> program; // 0 to 127
    bool severalPrograms = false;
};

// One <note> element, as read so far.
struct NoteElement {
    // Flags and values gather in whatever order the children come and are judged together in
    // endNote(). A step of 0, an unset optional or an empty voice means that the child was absent
    // or empty.
    bool grace = false;
    bool chord = false;
    bool rest = false;
    bool unpitched = false;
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

// Reads a score in one pass. start() pushes each element and decides by its parent whether it
// counts; end() pops it and acts on it. Where an element holds a value, text() collects it between
// the two and endValue() checks it. When the pass has ended without a fault, melody() builds the
// result. An object serves one document, because nothing resets its state.
class ScoreReader : private XmlPass {
public:
    ScoreReader()
        : XmlPass({})
    {
        if (!m_parser)
            return;
        XML_SetElementHandler(m_parser, started, ended);
        XML_SetCharacterDataHandler(m_parser, text);
    }

    Result read(std::span<const std::uint8_t> bytes)
    {
        if (const auto fault = run(bytes))
            return {std::nullopt, *fault};
        return melody();
    }

private:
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
        // Expat may deliver one text in several pieces, so they are appended. m_value stops
        // growing at MaxValueText + 1 = 41 bytes, and the rest is dropped.
        const std::size_t room =
            MaxValueText + 1 - std::min(reader.m_value.size(), MaxValueText + 1);
        reader.m_value.append(chars, std::min(static_cast<std::size_t>(length), room));
    }

    // The parser is not namespace-aware, so a prefix arrives inside the name and xmlns as an
    // ordinary attribute. Both m:score-partwise and a score-partwise with a non-empty xmlns are
    // refused as namespaced, before the tag is looked at.
    void startRoot(const XML_Char *name, const XML_Char **attributes)
    {
        // A prefix declared on the root (for xlink, say) leaves the root itself unqualified.
        if (std::strchr(name, ':') != nullptr || !attribute(attributes, "xmlns").empty())
            stop(faultOf(Problem::namespaced));
        else if (m_stack.back() == Tag::scoreTimewise)
            stop(faultOf(Problem::timewise));
        else if (m_stack.back() != Tag::scorePartwise)
            stop(faultOf(Problem::notMusicXml));
    }

    // The text of this element is a value to read when it ends.
    void readValue()
    {
        // The depth, not the tag, marks the element, so text is collected until the element at
        // exactly this depth ends. start() has already pushed it, so the depth is at least 1 and
        // can't be taken for the 0 that means none.
        m_valueDepth = m_stack.size();
        m_value.clear();
    }

    void start(const XML_Char *name, const XML_Char **attributes)
    {
        if (stopped())
            return;
        const Tag parent = m_stack.empty() ? Tag::other : m_stack.back();
        const Tag tag = tagOf(name);
        // Elements that are passed over are pushed too, as Tag::other, so each end() pops its own
        // element and the parent tests below stay right.
        m_stack.push_back(tag);
        if (m_stack.size() == 1) {
            startRoot(name, attributes);
            return;
        }
        switch (tag) {
        case Tag::scorePart:
            // Registers the part's id before its program is read, so that programOf() knows whose
            // program it is.
            if (parent == Tag::partList)
                m_scorePart = partNamed(attribute(attributes, "id"));
            break;
        case Tag::part:
            if (parent == Tag::scorePartwise)
                startPart(attribute(attributes, "id"));
            break;
        case Tag::measure:
            if (parent == Tag::part && m_inPart) {
                // Counts measure elements from 1 within the part; their number attribute is not
                // read.
                ++m_measure;
                m_position = 0;
                m_measureEnd = 0;
            }
            break;
        case Tag::note:
            if (parent == Tag::measure && m_inPart) {
                m_note = NoteElement{};
                m_inNote = true;
            }
            break;
        case Tag::grace:
        case Tag::chord:
        case Tag::rest:
        case Tag::unpitched:
        case Tag::pitch:
        case Tag::dot:
        case Tag::timeModification:
        case Tag::tie:
            if (parent == Tag::note && m_inNote)
                noteChild(tag, attributes);
            break;
        case Tag::tied:
        case Tag::tuplet:
            if (parent == Tag::notations && m_inNote)
                noteChild(tag, attributes);
            break;
        case Tag::step:
        case Tag::alter:
        case Tag::octave:
            if (parent == Tag::pitch && m_inNote)
                readValue();
            break;
        case Tag::voice:
            if (parent == Tag::note && m_inNote)
                readValue();
            break;
        case Tag::duration:
            if ((parent == Tag::note && m_inNote) || parent == Tag::backup ||
                parent == Tag::forward)
                readValue();
            break;
        case Tag::divisions:
            if (parent == Tag::attributes && m_inPart)
                readValue();
            break;
        case Tag::transpose:
            if (parent == Tag::attributes && m_inPart) {
                // Either child may be missing, so both start from 0; otherwise a value from an
                // earlier transpose would carry over.
                m_chromatic = 0;
                m_octaveChange = 0;
            }
            break;
        case Tag::chromatic:
        case Tag::octaveChange:
            if (parent == Tag::transpose && m_inPart)
                readValue();
            break;
        case Tag::backup:
        case Tag::forward:
            // Cleared so that a backup or forward without a duration becomes a fault in unitsOf()
            // instead of reusing the last one's.
            if (parent == Tag::measure && m_inPart)
                m_move.reset();
            break;
        case Tag::repeat:
            if (parent == Tag::barline)
                stopForRepeat();
            break;
        case Tag::measureRepeat:
        case Tag::beatRepeat:
            stopForRepeat();
            break;
        case Tag::sound:
            for (const char *jump : {"dacapo", "dalsegno", "tocoda"}) {
                if (!attribute(attributes, jump).empty())
                    stopForRepeat();
            }
            break;
        case Tag::midiProgram:
            if (parent == Tag::midiInstrument)
                readValue();
            break;
        default:
            break;
        }
    }

    void noteChild(Tag tag, const XML_Char **attributes)
    {
        switch (tag) {
        case Tag::grace:
            m_note.grace = true;
            break;
        case Tag::chord:
            m_note.chord = true;
            break;
        case Tag::rest:
            m_note.rest = true;
            break;
        case Tag::unpitched:
            m_note.unpitched = true;
            break;
        case Tag::pitch:
            m_note.pitched = true;
            break;
        case Tag::dot:
            m_note.dotted = true;
            break;
        case Tag::timeModification:
        case Tag::tuplet:
            m_note.tuplet = true;
            break;
        case Tag::tie:
        case Tag::tied: {
            // <tie> is the sound and <tied> the picture; writers give both, or either.
            const std::string_view type = attribute(attributes, "type");
            // A note in the middle of a chain of ties needs both flags: one continue sets them,
            // and so do a stop and a start given separately.
            m_note.tieStart = m_note.tieStart || type == "start" || type == "continue";
            m_note.tieStop = m_note.tieStop || type == "stop" || type == "continue";
            break;
        }
        default:
            break;
        }
    }

    void end()
    {
        if (stopped())
            return;
        const Tag tag = m_stack.back();
        std::optional<std::string> value;
        // m_stack still holds the ending element, so the depths match only for the element that
        // readValue() was called for, not for a child inside it.
        if (m_valueDepth == m_stack.size()) {
            value = std::move(m_value);
            m_value.clear();
            m_valueDepth = 0;
        }
        m_stack.pop_back();
        const Tag parent = m_stack.empty() ? Tag::other : m_stack.back();
        if (value) {
            endValue(tag, parent, *value);
            return;
        }
        switch (tag) {
        case Tag::scorePart:
            m_scorePart = -1;
            break;
        case Tag::part:
            if (parent == Tag::scorePartwise)
                endPart();
            break;
        case Tag::measure:
            // The next measure starts where this one reached furthest, not at m_position. After a
            // note of 4 units, a backup of 4 and a rest of 2, the position is 2 but the measure
            // lasted 4.
            if (parent == Tag::part && m_inPart)
                advance(m_measureStart, m_measureEnd);
            break;
        case Tag::note:
            if (parent == Tag::measure && m_inNote) {
                m_inNote = false;
                endNote();
            }
            break;
        case Tag::transpose:
            // Takes effect for the notes that follow, until another transpose or the next part. A
            // chromatic of -2 with an octave change of -1 gives -14.
            if (parent == Tag::attributes && m_inPart)
                m_transpose = m_chromatic + 12 * m_octaveChange;
            break;
        case Tag::backup:
        case Tag::forward:
            if (parent == Tag::measure && m_inPart)
                move(tag == Tag::forward);
            break;
        default:
            break;
        }
    }

    // Each value is checked where it is read, so that its line is told.
    void endValue(Tag tag, Tag parent, const std::string &text)
    {
        const auto number = wholeNumber(text);
        const auto bad = [this, tag] {
            static constexpr std::array<std::pair<Tag, const char *>, 10> Names{{
                {Tag::step, "step"},
                {Tag::alter, "alter"},
                {Tag::octave, "octave"},
                {Tag::voice, "voice"},
                {Tag::duration, "duration"},
                {Tag::divisions, "divisions"},
                {Tag::chromatic, "chromatic"},
                {Tag::octaveChange, "octave-change"},
                {Tag::midiProgram, "midi-program"},
                {Tag::other, ""},
            }};
            // A tag whose case calls bad() needs an entry in Names, since the result of the search
            // is dereferenced as it stands.
            const auto *name = std::find_if(Names.begin(), Names.end(), [tag](const auto &entry) {
                return entry.first == tag;
            });
            stopAtLine(Problem::badValue, name->second);
        };
        switch (tag) {
        case Tag::step: {
            const std::string_view step = trimmed(text);
            if (step.size() != 1 || step[0] < 'A' || step[0] > 'G')
                return bad();
            m_note.step = step[0];
            break;
        }
        case Tag::alter:
            // From a double flat to a double sharp. A quarter tone such as 0.5 is no whole number,
            // so it is refused as well.
            if (!number || *number < -2 || *number > 2)
                return bad();
            m_note.alter = number;
            break;
        case Tag::octave:
            if (!number || *number < 0 || *number > 9)
                return bad();
            m_note.octave = number;
            break;
        case Tag::voice:
            m_note.voice = trimmed(text);
            break;
        case Tag::duration:
            if (!number || *number < 0)
                return bad();
            if (parent == Tag::note)
                m_note.duration = number;
            else
                m_move = number;
            break;
        case Tag::divisions:
            // The upper bound is tested before setDivisions() is called, so the common multiple
            // computed there is at most 2^24 * 2^24 = 2^48 and fits in 64 bits.
            if (!number || *number <= 0 || *number > MaxUnit || !setDivisions(*number))
                return bad();
            break;
        case Tag::chromatic:
        case Tag::octaveChange:
            if (!number || *number < -MaxPitch || *number > MaxPitch)
                return bad();
            (tag == Tag::chromatic ? m_chromatic : m_octaveChange) = static_cast<int>(*number);
            break;
        case Tag::midiProgram:
            // MusicXML counts programs from 1.
            if (!number || *number < 1 || *number > 128)
                return bad();
            // Stored from 0, so 1 becomes 0 and 128 becomes 127.
            programOf(static_cast<std::int16_t>(*number - 1));
            break;
        default:
            break;
        }
    }

    // Finds the part with this id or adds one, so a part that the part list left out still gets an
    // entry. It gives an index and not a reference, because m_parts may move its entries when it
    // grows. When it returns -1 the pass has been stopped.
    int partNamed(std::string_view id)
    {
        id = id.substr(0, MaxNameText);
        for (std::size_t k = 0; k < m_parts.size(); ++k) {
            if (m_parts[k].id == id)
                return static_cast<int>(k);
        }
        if (m_parts.size() >= static_cast<std::size_t>(MaxParts)) {
            stop(faultOf(Problem::tooManyParts));
            return -1;
        }
        m_parts.push_back({std::string(id), std::nullopt, false});
        return static_cast<int>(m_parts.size() - 1);
    }

    void programOf(std::int16_t program)
    {
        // Inside a part the program belongs to the part being played, otherwise to the part-list
        // entry being read. Outside both the index is -1 and the program is ignored.
        const int index = m_inPart ? m_partInfo : m_scorePart;
        if (index < 0)
            return;
        PartInfo &part = m_parts[static_cast<std::size_t>(index)];
        // Differing programs are only marked here, because the melody's part may not be known yet.
        // melody() refuses the file only when the part it takes is marked, so other parts may
        // change programs.
        if (part.program && *part.program != program)
            part.severalPrograms = true;
        part.program = program;
    }

    void startPart(std::string_view id)
    {
        m_partInfo = partNamed(id);
        if (stopped())
            return;
        ++m_partNumber;
        m_inPart = true;
        m_measure = 0;
        // 0 until a divisions element comes, so that a duration before it is refused by unitsOf()
        // and not measured with the previous part's divisions.
        m_divisions = 0;
        m_unit = 0;
        m_measureStart = 0;
        m_position = 0;
        m_measureEnd = 0;
        m_transpose = 0;
    }

    void endPart()
    {
        // No next note will close the last one, so its length is judged here, while m_unit is
        // still that of its part; the next startPart() sets it to 0.
        if (m_inPart && m_partNumber == m_melodyPart && !m_notes.empty())
            endValueOfLast();
        m_inPart = false;
        m_partInfo = -1;
    }

    // Times are counted in a unit that every divisions of the part divides, so that
    // changing divisions midway loses nothing.
    bool setDivisions(std::int64_t divisions)
    {
        if (m_unit == 0) {
            m_unit = divisions;
        } else {
            // With 4 units to the quarter so far and divisions of 6, the common unit becomes 12
            // and the factor 3. A position of 8 becomes 24, two quarters as before, and a duration
            // of 6 divisions will count 6 * (12 / 6) = 12 units, one quarter.
            const std::int64_t unit = std::lcm(m_unit, divisions);
            if (unit > MaxUnit)
                return false;
            const std::int64_t factor = unit / m_unit;
            std::vector<std::int64_t *> times{&m_measureStart, &m_position, &m_measureEnd};
            // m_lastEnd and m_lastDuration are in the unit of the melody's part, so a change of
            // divisions in another part must not scale them.
            if (m_partNumber == m_melodyPart)
                times.insert(times.end(), {&m_lastEnd, &m_lastDuration});
            for (std::int64_t *time : times) {
                // On false some times may be scaled already and others not; endValue() then stops
                // the pass, so they are not used again.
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
        Fault fault = faultOf(Problem::repeat);
        fault.measure = m_measure;
        stop(std::move(fault));
    }

    // A duration of the part's divisions in its common unit, or nothing (and a fault) when
    // there is none or no divisions yet to tell its length.
    std::optional<std::int64_t> unitsOf(std::optional<std::int64_t> duration)
    {
        if (m_divisions == 0) {
            stopAtLine(Problem::badValue, "divisions");
            return std::nullopt;
        }
        if (!duration) {
            stopAtLine(Problem::badValue, "duration");
            return std::nullopt;
        }
        // The division is exact, since m_unit is a multiple of each divisions value the part has
        // used. A duration of at most 10^9 and a factor of at most 2^24 keep the product below
        // 2^54.
        return *duration * (m_unit / m_divisions);
    }

    bool advance(std::int64_t &time, std::int64_t by)
    {
        // Both numbers are at most MaxTime, 2^60, before the addition, so the sum can't overflow
        // before it is tested.
        time += by;
        if (time > MaxTime) {
            stopAtLine(Problem::badValue, "duration");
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
            stopAtLine(Problem::badValue, "backup"); // back past the measure's start
        } else {
            m_position -= *units;
        }
    }

    // Judges a note once its children are known, then appends it to the melody or lengthens the
    // last note by it. The order of the tests decides which fault is told for a note that has
    // several.
    void endNote()
    {
        const int next = static_cast<int>(m_notes.size()) + 1;
        if (m_note.grace) {
            if (!m_note.rest)
                stop(faultOf(Problem::grace, next));
            return; // a grace note takes no time
        }
        // Rests are taken out before the part is compared, so other parts may hold rests beside
        // the melody without being refused.
        if (m_note.rest)
            return endRest();
        if (m_melodyPart != 0 && m_melodyPart != m_partNumber)
            return stop(faultOf(Problem::severalParts));
        // A chord is told by the note it sounds with, the one the user counts.
        if (m_note.chord)
            return stop(faultOf(Problem::chord, std::max(1, next - 1)));
        if (m_note.unpitched || !m_note.pitched)
            return stop(faultOf(Problem::unpitched, next));
        if (m_note.step == 0 || !m_note.octave)
            return stopAtLine(Problem::badValue, m_note.step == 0 ? "step" : "octave");
        const auto units = unitsOf(m_note.duration);
        if (!units)
            return;

        static constexpr std::array<int, 7> StepSemitones{9, 11, 0, 2, 4, 5, 7}; // A to G
        // Octave 4 starts at middle C, pitch 60, so F sharp 4 is (4 + 1) * 12 + 1 + 5 = 66. The
        // octave is that of the written letter: C flat 4 gives 59, just below middle C.
        const int pitch = static_cast<int>((*m_note.octave + 1) * 12 + m_note.alter.value_or(0)) +
                          StepSemitones[static_cast<std::size_t>(m_note.step - 'A')] + m_transpose;
        // A note without a voice counts as voice 1, so it agrees with notes that say so.
        const std::string voice = m_note.voice.empty() ? std::string("1") : m_note.voice;
        // Must be taken before advance() moves m_position to the note's end.
        const std::int64_t start = m_measureStart + m_position;
        if (!advance(m_position, *units))
            return;
        m_measureEnd = std::max(m_measureEnd, m_position);

        // The first note to get this far fixes the part and voice that later notes are held to.
        if (m_melodyPart == 0) {
            m_melodyPart = m_partNumber;
            m_melodyPartInfo = m_partInfo;
            m_voice = voice;
        }
        // Tied notes of one pitch, one after the other, are one note of their values' sum.
        const bool continues = !m_notes.empty() && m_lastTies && m_note.tieStop &&
                               pitch == m_notes.back() && start == m_lastEnd && voice == m_voice;
        // A tied continuation belongs to the note already stored, so its faults carry that note's
        // number: with 5 notes stored, a continuation is told as 5 and a new note as 6.
        const int number = continues ? next - 1 : next;
        if (m_note.tuplet)
            return stop(faultOf(Problem::tuplet, number));
        if (m_note.dotted)
            return stop(faultOf(Problem::dotted, number));
        if (voice != m_voice)
            return stop(faultOf(Problem::severalVoices, number));
        if (!continues && !m_notes.empty()) {
            // A new note must start exactly at m_lastEnd. An earlier start means two notes sound
            // at once. A later one is a gap, which a forward can leave without a rest element, and
            // it is told as a rest after the last note.
            if (start < m_lastEnd)
                return stop(faultOf(Problem::overlapping, number));
            if (m_restAfter || start > m_lastEnd)
                return stop(faultOf(Problem::rest, number - 1));
            // The new note shows that no tie lengthens the last one, so that one's length is
            // judged now, before m_lastDuration is overwritten.
            if (!endValueOfLast())
                return;
        }
        if (continues) {
            // Two tied quarters of 4 units each make 8, judged later as a half note.
            m_lastDuration += *units;
        } else {
            if (m_notes.size() >= MaxNotes)
                return stop(faultOf(Problem::tooManyNotes));
            // The range is tested first, because the cast to 8 bits would turn a pitch of 300 into
            // 44, a different note.
            if (pitch < 0 || pitch > MaxPitch ||
                CaptionOf(static_cast<std::uint8_t>(pitch)).empty()) {
                Fault fault = faultOf(Problem::noKeyForPitch, number);
                fault.pitch = pitch;
                return stop(std::move(fault));
            }
            m_notes.push_back(static_cast<std::uint8_t>(pitch));
            m_lastDuration = *units;
        }
        m_lastEnd = start + *units;
        // Taken from the latest piece, so a chain of ties goes on only while each piece starts a
        // tie of its own.
        m_lastTies = m_note.tieStart;
    }

    // Rests before the first note and after the last are dropped; one between two notes of
    // the melody's voice refuses the file when the second comes.
    void endRest()
    {
        // A rest takes its time whatever its part and voice; only one in the melody's voice, after
        // a note, is remembered below.
        const auto units = unitsOf(m_note.duration);
        if (!units || !advance(m_position, *units))
            return;
        m_measureEnd = std::max(m_measureEnd, m_position);
        const std::string voice = m_note.voice.empty() ? std::string("1") : m_note.voice;
        if (m_partNumber == m_melodyPart && voice == m_voice && !m_notes.empty())
            m_restAfter = true;
    }

    // The value of the last note, now that no tie can lengthen it. It is told by the time the
    // note takes, which is what every player plays and what a MIDI file of the score holds;
    // the drawn <type> is not read, so that the two can never disagree about a melody.
    bool endValueOfLast()
    {
        const int number = static_cast<int>(m_notes.size());
        std::optional<std::uint8_t> ticks;
        // The first test limits the note to a whole note and so also keeps the product after it
        // from overflowing. The second refuses a length that falls between ticks, such as 1 unit
        // of 3 to the quarter, where 16 is no multiple of 3.
        if (m_lastDuration <= QuartersInWhole * m_unit &&
            m_lastDuration * WriterTicksPerQuarter % m_unit == 0) {
            const std::int64_t written = m_lastDuration * WriterTicksPerQuarter / m_unit;
            for (const NoteLength &length : LengthTable) {
                if (length.ticks == written)
                    ticks = length.ticks;
            }
        }
        if (!ticks) {
            stop(faultOf(Problem::unknownLength, number));
            return false;
        }
        // The first note judged sets the length and the later ones must equal it, so the fault
        // names the first note that differs.
        if (m_length && *m_length != *ticks) {
            Fault fault = faultOf(Problem::unevenLength, number);
            fault.shorter = *ticks < *m_length;
            stop(std::move(fault));
            return false;
        }
        m_length = ticks;
        return true;
    }

    Result melody()
    {
        // A score without notes has no melody part, so the first part known gives the program.
        // Without parts the Melody keeps its default program.
        const int info = m_melodyPart != 0 ? m_melodyPartInfo : (m_parts.empty() ? -1 : 0);
        Melody melody;
        if (info >= 0) {
            const PartInfo &part = m_parts[static_cast<std::size_t>(info)];
            if (part.severalPrograms)
                return {std::nullopt, faultOf(Problem::severalPrograms)};
            melody.program = part.program.value_or(0);
        }
        melody.notes = std::move(m_notes);
        if (m_length)
            melody.lengthTicks = *m_length;
        return {std::move(melody), {}};
    }

    std::vector<Tag> m_stack;
    std::size_t m_valueDepth = 0; // the depth of the element whose text is read, or 0
    std::string m_value;

    std::vector<PartInfo> m_parts;
    int m_scorePart = -1; // the part list's entry being read

    // The part being read: its number among the score's parts from 1, its entry in m_parts
    bool m_inPart = false;
    int m_partNumber = 0;
    int m_partInfo = -1;
    int m_measure = 0;
    std::int64_t m_divisions = 0; // 0 until the part tells them
    // Units to a quarter note: the least common multiple of the divisions seen so far in the part,
    // 0 before the first.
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

    // The melody: the part and voice of its first note, and where its last note stands
    int m_melodyPart = 0;
    int m_melodyPartInfo = -1;
    std::string m_voice;
    std::vector<std::uint8_t> m_notes;
    std::optional<std::uint8_t> m_length;
    std::int64_t m_lastEnd = 0;
    std::int64_t m_lastDuration = 0;
    bool m_lastTies = false;
    // Never cleared, because the next note that continues no tie stops the pass.
    bool m_restAfter = false;
};

// META-INF/container.xml: the first root file is the score.
class ContainerReader : private XmlPass {
public:
    ContainerReader()
        : XmlPass("META-INF/container.xml")
    {
        if (!m_parser)
            return;
        // The path stands in an attribute, so neither text nor element ends need a handler.
        XML_SetStartElementHandler(m_parser, started);
    }

    ContainerResult read(std::span<const std::uint8_t> bytes)
    {
        // The pass runs to the end of the document even after the path was found, so a container
        // broken further on is still refused.
        if (const auto fault = run(bytes))
            return {std::nullopt, *fault};
        if (!m_rootFile)
            return {std::nullopt, faultOf(Problem::noRootFile)};
        return {std::move(m_rootFile), {}};
    }

private:
    static void XMLCALL started(void *data, const XML_Char *name, const XML_Char **attributes)
    {
        auto &reader = static_cast<ContainerReader &>(passOf(data));
        if (reader.stopped() || reader.m_rootFile || std::string_view(name) != "rootfile")
            return;
        const std::string_view path = attribute(attributes, "full-path");
        // An element without a path is passed over, and a later one can still give it.
        if (!path.empty())
            reader.m_rootFile = std::string(path.substr(0, MaxNameText));
    }

    std::optional<std::string> m_rootFile;
};

} // namespace

Result ParseMusicXml(std::span<const std::uint8_t> bytes)
{
    return ScoreReader().read(bytes);
}

ContainerResult ParseContainer(std::span<const std::uint8_t> bytes)
{
    return ContainerReader().read(bytes);
}

std::string FaultText(const Fault &fault)
{
    const std::string nth = std::to_string(fault.note) + "番目の音符";
    // detail names a file inside an archive here, except for badValue, whose sentence already
    // holds it as the element's name.
    const std::string where =
        (fault.detail.empty() || fault.problem == Problem::badValue ? std::string()
                                                                    : fault.detail + "の") +
        std::to_string(fault.line) + "行目";
    switch (fault.problem) {
    case Problem::malformed:
        return "XMLの書き方に誤りがあります（" + where + "）。";
    case Problem::notUtf8:
        return "UTF-8の文字として読めないバイトがあります（" + where + "）。";
    case Problem::truncated:
        return "ファイルが途中で終わっています。";
    case Problem::tooLarge:
        return "ファイルが大きすぎます。";
    case Problem::entity:
        return "実体（ENTITY）が使われています。安全のため開きません（" + where + "）。";
    case Problem::declaration:
        return "文書型宣言の中に宣言があります。安全のため開きません（" + where + "）。";
    case Problem::notMusicXml:
        return "MusicXMLファイルではありません。";
    case Problem::timewise:
        return "小節ごとに書かれたMusicXML（score-timewise）には対応していません。";
    case Problem::namespaced:
        return "名前空間の付いたMusicXMLには対応していません。";
    case Problem::badValue:
        return "<" + fault.detail + ">の値が正しくないか、ありません（" + where + "）。";
    case Problem::tooManyParts:
        return "パートが" + std::to_string(MaxParts) + "個を超えています。";
    case Problem::severalParts:
        return "2つ以上のパートに音符があります。";
    case Problem::severalVoices:
        return nth + "はほかの音符と別の声部にあります。";
    case Problem::overlapping:
        return "2つの音符が同時に鳴っています（" + nth + "）。";
    case Problem::chord:
        return nth + "は和音です。";
    case Problem::grace:
        return nth + "は装飾音です。";
    case Problem::unpitched:
        return nth + "には音の高さがありません。";
    case Problem::tuplet:
        return nth + "は連符です。";
    case Problem::dotted:
        return nth + "は付点音符です。";
    case Problem::repeat:
        return "繰り返しの記号があります（" + std::to_string(fault.measure) + "小節目）。";
    case Problem::noKeyForPitch:
        // A transposition can take the pitch outside 0 to 127, where the cast to 8 bits could name
        // a different note, so such a pitch is told without a name.
        if (fault.pitch >= 0 && fault.pitch <= MaxPitch)
            return nth + "は" + NoteName(static_cast<std::uint8_t>(fault.pitch)) +
                   "で、どの鍵盤にもありません。";
        return nth + "はどの鍵盤にもない高さです。";
    case Problem::unknownLength:
        return nth + "の長さが、16分音符・8分音符・4分音符・2分音符・全音符のどれでもありません。";
    case Problem::unevenLength:
        return nth + "がほかの音符より" + (fault.shorter ? "短く" : "長く") + "なっています。";
    case Problem::rest:
        return "休符があります（" + nth + "の後）。";
    case Problem::severalPrograms:
        return "2つ以上の楽器が使われています。";
    case Problem::tooManyNotes:
        return "音符が" + std::to_string(NoteSequence::MaxNotes) + "個を超えています。";
    case Problem::notArchive:
        return "MusicXMLの圧縮ファイル（.mxl）として読めません。";
    case Problem::brokenArchive:
        return "圧縮ファイルの中身を読めません（壊れているか、対応していない圧縮方式です）。";
    case Problem::noContainer:
        return "圧縮ファイルにMETA-INF/container.xmlがありません。";
    case Problem::noRootFile:
        return "META-INF/container.xmlが楽譜のファイルを指していません。";
    case Problem::rootFileMissing:
        return "META-INF/container.xmlが指す「" + fault.detail +
               "」が圧縮ファイルの中にありません。";
    case Problem::inflatedTooLarge:
        return "圧縮ファイルの中の楽譜が大きすぎます。";
    }
    return "MusicXMLファイルを読めません。";
}

} // namespace MusicXmlReader
