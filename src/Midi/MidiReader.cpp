#include "MidiReader.h"

#include "NoteSequence.h"
#include "Vocabulary.h"

#include <algorithm>
#include <array>
#include <utility>

namespace MidiReader {

namespace {

constexpr std::size_t HeaderMinLength = 6;
constexpr std::size_t TagSize = 4;
constexpr std::size_t LengthSize = 4;
constexpr std::size_t FieldSize = 2;
// A variable-length number holds 28 bits at most, in four bytes.
constexpr int MaxVarLenBytes = 4;
constexpr int Channels = 16;
constexpr int Pitches = 128;
constexpr std::int64_t WriterTicksPerQuarter = 16;
constexpr std::size_t MaxNotes = static_cast<std::size_t>(NoteSequence::MaxNotes);
constexpr std::int32_t None = -1;
// A note-on takes a delta and two data bytes at the least, under running status.
constexpr std::size_t MinNoteBytes = 3;

constexpr std::uint8_t StatusBit = 0x80;
constexpr std::uint8_t NoteOff = 0x80;
constexpr std::uint8_t NoteOn = 0x90;
constexpr std::uint8_t ProgramChange = 0xC0;
constexpr std::uint8_t ChannelPressure = 0xD0;
constexpr std::uint8_t SystemExclusive = 0xF0;
constexpr std::uint8_t SystemExclusiveGoOn = 0xF7;
constexpr std::uint8_t MetaEvent = 0xFF;
constexpr std::uint8_t EndOfTrack = 0x2F;

Fault faultOf(Problem problem, int note = 0, std::uint8_t pitch = 0)
{
    return Fault{problem, note, pitch};
}

Result refused(Fault fault)
{
    return {std::nullopt, fault};
}

// Reads forward through a span and can never step past its end: every read says whether
// the bytes were there, and nothing moves when they were not.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes)
        : m_bytes(bytes)
    {}

    std::size_t remaining() const { return m_bytes.size() - m_at; }
    bool atEnd() const { return m_at == m_bytes.size(); }

    bool peek(std::uint8_t &value) const
    {
        if (atEnd())
            return false;
        value = m_bytes[m_at];
        return true;
    }

    bool byte(std::uint8_t &value)
    {
        if (!peek(value))
            return false;
        ++m_at;
        return true;
    }

    bool take(std::size_t count, std::span<const std::uint8_t> &part)
    {
        if (count > remaining())
            return false;
        part = m_bytes.subspan(m_at, count);
        m_at += count;
        return true;
    }

    bool skip(std::size_t count)
    {
        std::span<const std::uint8_t> part;
        return take(count, part);
    }

    bool bigEndian(std::size_t width, std::uint32_t &value)
    {
        std::span<const std::uint8_t> part;
        if (!take(width, part))
            return false;
        value = 0;
        for (std::uint8_t b : part)
            value = (value << 8) | b;
        return true;
    }

    // A variable-length number: truncated when the bytes run out, malformed past four bytes.
    std::optional<Problem> varLen(std::uint32_t &value)
    {
        value = 0;
        for (int i = 0; i < MaxVarLenBytes; ++i) {
            std::uint8_t b = 0;
            if (!byte(b))
                return Problem::truncated;
            value = (value << 7) | (b & 0x7Fu);
            if ((b & 0x80u) == 0)
                return std::nullopt;
        }
        return Problem::malformed;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_at = 0;
};

struct Note {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::uint8_t channel = 0;
    std::uint8_t pitch = 0;
};

// Collects the notes of every track. Within a track a note-off ends the earliest note of its
// channel and pitch that still sounds, so that a note-on written just before the note-off
// of the same pitch at the same tick starts a new note instead of cutting itself off.
class NoteCollector {
public:
    // Room for as many notes as the file can hold, so that the lists grow once.
    explicit NoteCollector(std::size_t fileSize)
    {
        m_first.fill(None);
        m_last.fill(None);
        const std::size_t most = std::min(MaxNotes, fileSize / MinNoteBytes);
        m_notes.reserve(most);
        m_nextSounding.reserve(most);
    }

    // False when the melody would pass the largest one a window holds.
    bool noteOn(std::int64_t time, std::uint8_t channel, std::uint8_t pitch)
    {
        if (m_notes.size() >= MaxNotes)
            return false;
        const auto index = static_cast<std::int32_t>(m_notes.size());
        m_notes.push_back({time, time, channel, pitch});
        m_nextSounding.push_back(None);
        const std::size_t key = keyOf(channel, pitch);
        if (m_last[key] == None) {
            m_first[key] = index;
            m_soundingKeys.push_back(static_cast<std::uint16_t>(key));
        } else {
            m_nextSounding[static_cast<std::size_t>(m_last[key])] = index;
        }
        m_last[key] = index;
        return true;
    }

    void noteOff(std::int64_t time, std::uint8_t channel, std::uint8_t pitch)
    {
        const std::size_t key = keyOf(channel, pitch);
        const std::int32_t index = m_first[key];
        if (index == None)
            return;
        m_notes[static_cast<std::size_t>(index)].end = time;
        m_first[key] = m_nextSounding[static_cast<std::size_t>(index)];
        if (m_first[key] == None)
            m_last[key] = None;
    }

    // Notes still sounding when their track ends sound to its end. Only the keys that had a
    // note are visited, so that a file of many empty tracks costs no more than its bytes.
    void endTrack(std::int64_t time)
    {
        for (std::uint16_t key : m_soundingKeys) {
            for (std::int32_t index = m_first[key]; index != None;
                 index = m_nextSounding[static_cast<std::size_t>(index)])
                m_notes[static_cast<std::size_t>(index)].end = time;
            m_first[key] = None;
            m_last[key] = None;
        }
        m_soundingKeys.clear();
    }

    // Every track's notes, merged by start; notes that start together keep their file order.
    // The notes of one track come in order already, and most files have one such track.
    std::vector<Note> merged()
    {
        const auto byStart = [](const Note &a, const Note &b) {
            return a.start < b.start;
        };
        if (!std::is_sorted(m_notes.begin(), m_notes.end(), byStart))
            std::stable_sort(m_notes.begin(), m_notes.end(), byStart);
        return std::move(m_notes);
    }

private:
    static std::size_t keyOf(std::uint8_t channel, std::uint8_t pitch)
    {
        return static_cast<std::size_t>(channel) * Pitches + pitch;
    }

    std::vector<Note> m_notes;
    std::vector<std::int32_t> m_nextSounding; // the next note of the same key that sounds
    std::array<std::int32_t, Channels * Pitches> m_first;
    std::array<std::int32_t, Channels * Pitches> m_last;
    std::vector<std::uint16_t> m_soundingKeys;
};

struct Header {
    std::uint32_t tracks = 0;
    std::uint32_t division = 0;
};

std::optional<Fault> readHeader(Cursor &file, Header &header)
{
    std::span<const std::uint8_t> tag;
    if (!file.take(TagSize, tag) || !std::equal(tag.begin(), tag.end(), "MThd"))
        return faultOf(Problem::notMidi);
    std::uint32_t length = 0;
    if (!file.bigEndian(LengthSize, length))
        return faultOf(Problem::truncated);
    if (length < HeaderMinLength)
        return faultOf(Problem::malformed);
    std::span<const std::uint8_t> body;
    if (!file.take(length, body))
        return faultOf(Problem::truncated);

    Cursor fields(body);
    std::uint32_t format = 0;
    (void)fields.bigEndian(FieldSize, format);
    (void)fields.bigEndian(FieldSize, header.tracks);
    (void)fields.bigEndian(FieldSize, header.division);
    if (format > 1 || header.tracks == 0)
        return faultOf(Problem::unsupportedFormat);
    if ((header.division & 0x8000u) != 0 || header.division == 0)
        return faultOf(Problem::unsupportedTiming);
    return std::nullopt;
}

// The number of data bytes that follow a channel message's status.
int dataBytesOf(std::uint8_t status)
{
    const std::uint8_t kind = status & 0xF0u;
    return kind == ProgramChange || kind == ChannelPressure ? 1 : 2;
}

class Parser {
public:
    explicit Parser(std::size_t fileSize)
        : m_notes(fileSize)
    {}

    std::optional<Fault> track(std::span<const std::uint8_t> bytes)
    {
        Cursor track(bytes);
        std::int64_t time = 0;
        std::uint8_t runningStatus = 0;
        while (!track.atEnd()) {
            std::uint32_t delta = 0;
            if (const auto problem = track.varLen(delta))
                return faultOf(*problem);
            time += delta;

            std::uint8_t status = 0;
            if (!track.peek(status))
                return faultOf(Problem::truncated);
            if ((status & StatusBit) != 0) {
                (void)track.skip(1);
            } else if (runningStatus != 0) {
                status = runningStatus;
            } else {
                return faultOf(Problem::malformed);
            }

            if (status == MetaEvent) {
                runningStatus = 0;
                std::uint8_t type = 0;
                if (!track.byte(type))
                    return faultOf(Problem::truncated);
                if (const auto fault = skipData(track))
                    return fault;
                if (type == EndOfTrack)
                    break; // what follows the end of a track is not part of it
            } else if (status == SystemExclusive || status == SystemExclusiveGoOn) {
                runningStatus = 0;
                if (const auto fault = skipData(track))
                    return fault;
            } else if (status >= SystemExclusive) {
                return faultOf(Problem::malformed); // no other system message belongs in a file
            } else {
                runningStatus = status;
                if (const auto fault = channelMessage(track, status, time))
                    return fault;
            }
        }
        m_notes.endTrack(time);
        return std::nullopt;
    }

    std::optional<std::int16_t> program() const { return m_program; }
    bool severalPrograms() const { return m_severalPrograms; }
    std::vector<Note> notes() { return m_notes.merged(); }

private:
    // The data of a meta or system-exclusive event, after its length.
    static std::optional<Fault> skipData(Cursor &track)
    {
        std::uint32_t length = 0;
        if (const auto problem = track.varLen(length))
            return faultOf(*problem);
        if (!track.skip(length))
            return faultOf(Problem::truncated);
        return std::nullopt;
    }

    std::optional<Fault> channelMessage(Cursor &track, std::uint8_t status, std::int64_t time)
    {
        std::array<std::uint8_t, 2> data{};
        for (int i = 0; i < dataBytesOf(status); ++i) {
            if (!track.byte(data[static_cast<std::size_t>(i)]))
                return faultOf(Problem::truncated);
            if ((data[static_cast<std::size_t>(i)] & StatusBit) != 0)
                return faultOf(Problem::malformed);
        }
        const std::uint8_t channel = status & 0x0Fu;
        switch (status & 0xF0u) {
        case NoteOn:
            if (data[1] != 0) {
                if (!m_notes.noteOn(time, channel, data[0]))
                    return faultOf(Problem::tooManyNotes);
                break;
            }
            [[fallthrough]]; // velocity 0 ends the note
        case NoteOff:
            m_notes.noteOff(time, channel, data[0]);
            break;
        case ProgramChange:
            if (m_program && *m_program != data[0])
                m_severalPrograms = true;
            m_program = data[0];
            break;
        default:
            break;
        }
        return std::nullopt;
    }

    NoteCollector m_notes;
    std::optional<std::int16_t> m_program;
    bool m_severalPrograms = false;
};

bool hasKey(std::uint8_t pitch)
{
    return !CaptionOf(pitch).empty();
}

// The writer's length whose slot, in the file's ticks, is exactly slot.
std::optional<std::uint8_t> lengthOfSlot(std::int64_t slot, std::uint32_t division)
{
    for (const NoteLength &length : LengthTable) {
        if (slot * WriterTicksPerQuarter == std::int64_t{length.ticks} * division)
            return length.ticks;
    }
    return std::nullopt;
}

// A lone note tells its length only by its sound, which players and notation programs cut
// short: the length that equals it, or the shortest that holds it.
std::optional<std::uint8_t> lengthHolding(std::int64_t sound, std::uint32_t division)
{
    for (const NoteLength &length : LengthTable) {
        const std::int64_t scaled = std::int64_t{length.ticks} * division;
        if (scaled % WriterTicksPerQuarter == 0 && sound * WriterTicksPerQuarter <= scaled)
            return length.ticks;
    }
    return std::nullopt;
}

// The melody that the notes of the file make, or why they make none the window holds.
Result melodyOf(const std::vector<Note> &notes, std::optional<std::int16_t> program,
                bool severalPrograms, std::uint32_t division)
{
    // Lengths are compared in the file's ticks; a sound or slot that long cannot match any
    // length, and the bound keeps the products below far from overflowing.
    const std::int64_t longest = std::int64_t{LengthTable.back().ticks} * division;
    std::int64_t slot = 0;
    for (std::size_t k = 0; k < notes.size(); ++k) {
        const Note &note = notes[k];
        const int number = static_cast<int>(k + 1);
        if (k > 0) {
            const Note &previous = notes[k - 1];
            // A note sounding over a later start sounds over the next one's too, so only
            // the note before needs looking at.
            if (note.start < previous.end || note.start == previous.start)
                return refused(faultOf(Problem::overlapping, number));
            const std::int64_t previousSlot = note.start - previous.start;
            if (k == 1)
                slot = previousSlot;
            else if (previousSlot != slot)
                return refused(Fault{Problem::unevenLength, number - 1, 0, previousSlot < slot});
        }
        if (!hasKey(note.pitch))
            return refused(faultOf(Problem::noKeyForPitch, number, note.pitch));
        if (note.channel != notes.front().channel)
            return refused(faultOf(Problem::severalChannels, number));
    }
    if (notes.size() > 1 && notes.back().end - notes.back().start > slot)
        return refused(faultOf(Problem::unevenLength, static_cast<int>(notes.size())));
    if (severalPrograms)
        return refused(faultOf(Problem::severalPrograms));

    std::optional<std::uint8_t> length;
    if (notes.size() == 1) {
        const std::int64_t sound = notes.front().end - notes.front().start;
        length = sound <= longest ? lengthHolding(sound, division) : std::nullopt;
    } else if (notes.size() > 1) {
        length = slot <= longest ? lengthOfSlot(slot, division) : std::nullopt;
    }
    if (!notes.empty() && !length)
        return refused(faultOf(Problem::unknownLength));
    Melody melody;
    melody.program = program.value_or(0);
    if (length)
        melody.lengthTicks = *length;
    melody.notes.reserve(notes.size());
    for (const Note &note : notes)
        melody.notes.push_back(note.pitch);
    return {std::move(melody), {}};
}

} // namespace

Result ParseMelody(std::span<const std::uint8_t> bytes)
{
    Cursor file(bytes);
    Header header;
    if (const auto fault = readHeader(file, header))
        return refused(*fault);

    Parser parser(bytes.size());
    for (std::uint32_t found = 0; found < header.tracks;) {
        std::span<const std::uint8_t> tag;
        std::uint32_t length = 0;
        std::span<const std::uint8_t> body;
        if (!file.take(TagSize, tag) || !file.bigEndian(LengthSize, length) ||
            !file.take(length, body))
            return refused(faultOf(Problem::truncated));
        if (!std::equal(tag.begin(), tag.end(), "MTrk"))
            continue; // a chunk of a kind we do not know
        if (const auto fault = parser.track(body))
            return refused(*fault);
        ++found;
    }

    return melodyOf(parser.notes(), parser.program(), parser.severalPrograms(), header.division);
}

std::string FaultText(const Fault &fault)
{
    const std::string nth = std::to_string(fault.note) + "番目の音符";
    switch (fault.problem) {
    case Problem::notMidi:
        return "MIDIファイルではありません。";
    case Problem::truncated:
        return "ファイルが途中で終わっています。";
    case Problem::malformed:
        return "MIDIファイルの中身が壊れています。";
    case Problem::unsupportedFormat:
        return "この形式のMIDIファイルには対応していません。";
    case Problem::unsupportedTiming:
        return "このMIDIファイルの時間の刻み方には対応していません。";
    case Problem::noKeyForPitch:
        return nth + "は" + NoteName(fault.pitch) + "で、どの鍵盤にもありません。";
    case Problem::unevenLength:
        return nth + "がほかの音符より" + (fault.shorter ? "短く" : "長く") + "なっています。";
    case Problem::unknownLength:
        return "音符の長さが、16分音符・8分音符・4分音符・2分音符・全音符のどれでもありません。";
    case Problem::overlapping:
        return "2つの音符が同時に鳴っています（" + nth + "）。";
    case Problem::severalChannels:
        return nth + "がほかの音符と別のチャンネルにあります。";
    case Problem::severalPrograms:
        return "2つ以上の楽器が使われています。";
    case Problem::tooManyNotes:
        return "音符が" + std::to_string(NoteSequence::MaxNotes) + "個を超えています。";
    }
    return "MIDIファイルを読めません。";
}

std::string NoteName(std::uint8_t pitch)
{
    static constexpr std::array<const char *, 12> Names{"C",  "C♯", "D",  "D♯", "E",  "F",
                                                        "F♯", "G",  "G♯", "A",  "A♯", "B"};
    return std::string(Names[pitch % 12]) + std::to_string(pitch / 12 - 1);
}

} // namespace MidiReader
