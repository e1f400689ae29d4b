#include "MidiReader.h"

#include "MelodyBuilder.h"
#include "NoteSequence.h"

#include <algorithm>
#include <array>
#include <string_view>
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
    return {std::nullopt, {fault}, fault};
}

// Most telling first: what the file is (notes at once, several channels) before what its
// notes are, and its size, which shortening it alone would not mend, last.
constexpr std::array<Problem, 7> Ranks{
    Problem::overlapping,  Problem::severalChannels, Problem::noKeyForPitch, Problem::unknownLength,
    Problem::unevenLength, Problem::severalPrograms, Problem::tooManyNotes,
};

int rankOf(Problem problem)
{
    return static_cast<int>(std::find(Ranks.begin(), Ranks.end(), problem) - Ranks.begin());
}

// The faults told in the words every reader shares. A voice of a MIDI file is its channel.
constexpr std::array<std::pair<Problem, MelodyProblem>, 7> SharedProblems{{
    {Problem::truncated, MelodyProblem::truncated},
    {Problem::noKeyForPitch, MelodyProblem::noKeyForPitch},
    {Problem::unevenLength, MelodyProblem::unevenLength},
    {Problem::unknownLength, MelodyProblem::unknownLength},
    {Problem::overlapping, MelodyProblem::overlapping},
    {Problem::severalPrograms, MelodyProblem::severalPrograms},
    {Problem::tooManyNotes, MelodyProblem::tooManyNotes},
}};

[[gnu::cold]] Fault faultOfMelody(const MelodyFault &fault)
{
    Problem problem = Problem::severalChannels;
    for (const auto &[midi, shared] : SharedProblems) {
        if (shared == fault.problem)
            problem = midi;
    }
    return Fault{problem, fault.note, static_cast<std::uint8_t>(fault.pitch), fault.shorter,
                 fault.count};
}

// The channel of a note names its voice.
constexpr std::string_view ChannelNames = "0123456789ABCDEF";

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
    if (format > 1)
        return faultOf(Problem::unsupportedFormat);
    if (header.tracks == 0)
        return faultOf(Problem::noTracks);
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
    Parser(std::size_t fileSize, MelodyBuilder &melody)
        : m_notes(fileSize)
        , m_melody(melody)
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

    std::vector<Note> notes() { return m_notes.merged(); }
    // More notes than a window holds, of which only the first were kept.
    bool tooManyNotes() const { return m_tooManyNotes; }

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
                // The rest of the file is still read, for the faults it has beside its size.
                if (!m_notes.noteOn(time, channel, data[0]))
                    m_tooManyNotes = true;
                break;
            }
            [[fallthrough]]; // velocity 0 ends the note
        case NoteOff:
            m_notes.noteOff(time, channel, data[0]);
            break;
        case ProgramChange:
            m_melody.program(data[0]);
            break;
        default:
            break;
        }
        return std::nullopt;
    }

    NoteCollector m_notes;
    MelodyBuilder &m_melody;
    bool m_tooManyNotes = false;
};

// The notes of the file, merged by start, to the melody's rules. A MIDI file tells a note's
// value only by where the next one starts: the notes may sound shorter than their slots, and
// the one length they share is asked for only once all are in. Every fault is counted.
void feed(MelodyBuilder &melody, FaultKinds<Fault> &faults, const std::vector<Note> &notes,
          std::uint32_t division)
{
    melody.reserve(notes.size());
    bool afterOverlap = false;
    for (std::size_t k = 0; k < notes.size(); ++k) {
        const Note &note = notes[k];
        const int number = static_cast<int>(k + 1);
        if (k > 0) {
            const Note &previous = notes[k - 1];
            // A note sounding over a later start sounds over the next one's too, so only
            // the note before needs looking at. The slots of notes at once, up to the next
            // note after them, tell no value.
            const bool overlaps = note.start < previous.end || note.start == previous.start;
            if (overlaps || afterOverlap) [[unlikely]] {
                if (overlaps)
                    faults.add(faultOf(Problem::overlapping, number));
                melody.unvalued();
            } else {
                melody.sameValue({note.start - previous.start, division});
            }
            afterOverlap = overlaps;
        }
        melody.add(note.pitch);
        (void)melody.voice({&ChannelNames[note.channel], 1}, number);
    }
    if (!notes.empty())
        melody.lastSounds({notes.back().end - notes.back().start, division});
    melody.finish();
}

} // namespace

Result ParseMelody(std::span<const std::uint8_t> bytes)
{
    Cursor file(bytes);
    Header header;
    if (const auto fault = readHeader(file, header))
        return refused(*fault);

    MelodyBuilder melody;
    Parser parser(bytes.size(), melody);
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

    FaultKinds<Fault> faults;
    feed(melody, faults, parser.notes(), header.division);
    for (const MelodyFault &fault : melody.faults().kinds())
        faults.add(faultOfMelody(fault));
    if (parser.tooManyNotes())
        faults.add(faultOf(Problem::tooManyNotes));
    if (faults.empty())
        return {melody.take(), {}, {}};
    Result result{std::nullopt, faults.ranked(rankOf), {}};
    result.fault = result.faults.front();
    return result;
}

std::string FaultText(const Fault &fault)
{
    switch (fault.problem) {
    case Problem::notMidi:
        return "MIDIファイルではありません。";
    case Problem::malformed:
        return "MIDIファイルの中身が壊れています。";
    case Problem::unsupportedFormat:
        return "この形式のMIDIファイルには対応していません。";
    case Problem::unsupportedTiming:
        return "このMIDIファイルの時間の刻み方には対応していません。";
    case Problem::noTracks:
        return "MIDIファイルにトラックがありません。";
    case Problem::severalChannels:
        if (fault.count > 1)
            return "ほかの音符と別のチャンネルにある音符が" + std::to_string(fault.count) +
                   "個あります（" + std::to_string(fault.note) + "番目から）。";
        return std::to_string(fault.note) + "番目の音符がほかの音符と別のチャンネルにあります。";
    default:
        break;
    }
    for (const auto &[midi, shared] : SharedProblems) {
        if (midi == fault.problem)
            return MelodyFaultText(
                {shared, fault.note, fault.pitch, fault.shorter, {}, fault.count});
    }
    return "MIDIファイルを読めません。";
}

std::string RefusalText(const Result &result)
{
    std::vector<std::string> lines;
    for (const Fault &fault : result.faults)
        lines.push_back(FaultText(fault));
    return JoinedFaultLines(lines);
}

} // namespace MidiReader
