/*
 * Turns a MelodyFault into one Japanese sentence and joins such sentences for a message box.
 * MelodyFaultText chooses the form: a fault found once, or one that names no note, gets the
 * sentence soleText writes for its kind, while most repeated ones get a count and the first note's
 * number through NotesFromText or CountedText. The two NoteName overloads supply the names quoted
 * for pitches no key plays, one from a spelling and one from a MIDI number. No state is kept
 * between calls.
 */
#include "MelodyFault.h"

#include "NoteSequence.h"

#include <array>

namespace {

constexpr int MaxPitch = 127;
// More kinds than this and the message names the first of them and how many more.
constexpr std::size_t MostLines = 5;

const std::string Period = "。";

std::string notesFrom(const std::string &what, const MelodyFault &fault)
{
    return NotesFromText(what, fault.count, fault.note);
}

std::string soleText(const MelodyFault &fault)
{
    const std::string nth = std::to_string(fault.note) + "番目の音符";
    switch (fault.problem) {
    case MelodyProblem::truncated:
        return "ファイルが途中で終わっています。";
    case MelodyProblem::overlapping:
        return "2つの音符が同時に鳴っています（" + nth + "）。";
    case MelodyProblem::severalVoices:
        return nth + "はほかの音符と別の声部にあります。";
    case MelodyProblem::noKeyForPitch:
        // A spelling wins over the pitch, so the user reads the name in the score; a step of 0
        // means there is none.
        if (fault.spelling.step != 0)
            return nth + "は" + NoteName(fault.spelling) + "で、どの鍵盤にもありません。";
        // The range is tested before the cast, as a pitch of 300 would wrap to 44 and be told as
        // G♯2.
        if (fault.pitch >= 0 && fault.pitch <= MaxPitch)
            return nth + "は" + NoteName(static_cast<std::uint8_t>(fault.pitch)) +
                   "で、どの鍵盤にもありません。";
        return nth + "はどの鍵盤にもない高さです。";
    case MelodyProblem::unknownLength:
        // A file that tells a value only once, for all its notes, names no note.
        return (fault.note == 0 ? std::string("音符") : nth) +
               "の長さが、16分音符・8分音符・4分音符・2分音符・全音符のどれでもありません。";
    case MelodyProblem::unevenLength:
        return nth + "がほかの音符より" + (fault.shorter ? "短く" : "長く") + "なっています。";
    case MelodyProblem::rest:
        return "休符があります（" + nth + "の後）。";
    case MelodyProblem::severalPrograms:
        return "2つ以上の楽器が使われています。";
    case MelodyProblem::tooManyNotes:
        return "音符が" + std::to_string(NoteSequence::MaxNotes) + "個を超えています。";
    }
    // Every enumerator returns above, so only a value outside the enumeration gets here.
    return "ファイルを読めません。";
}

} // namespace

std::string NotesFromText(const std::string &what, int count, int firstNote)
{
    return what + "が" + std::to_string(count) + "個あります（" + std::to_string(firstNote) +
           "番目から）。";
}

std::string CountedText(const std::string &first, int count, const std::string &more)
{
    // count includes the fault told in first, hence the count - 1 below: with 3 and "個", "…。"
    // becomes "…（ほかに2個）。".
    if (count <= 1)
        return first;
    std::string text = first;
    // The full stop takes several bytes in UTF-8, so its whole size is cut, not one char.
    if (text.ends_with(Period))
        text.resize(text.size() - Period.size());
    return text + "（ほかに" + std::to_string(count - 1) + more + "）。";
}

std::string MelodyFaultText(const MelodyFault &fault)
{
    if (fault.count <= 1 || fault.note == 0)
        return soleText(fault);
    switch (fault.problem) {
    case MelodyProblem::overlapping:
        return notesFrom("同時に鳴っている音符", fault);
    case MelodyProblem::severalVoices:
        return notesFrom("ほかの音符と別の声部にある音符", fault);
    case MelodyProblem::unevenLength:
        return notesFrom("ほかの音符と長さが違う音符", fault);
    case MelodyProblem::rest:
        return "休符が" + std::to_string(fault.count) + "か所にあります（" +
               std::to_string(fault.note) + "番目の音符の後から）。";
    // The sentence for the first note is kept here because it tells that note's own pitch or
    // length, which the others need not share.
    case MelodyProblem::noKeyForPitch:
    case MelodyProblem::unknownLength:
        return CountedText(soleText(fault), fault.count, "個");
    default:
        return soleText(fault);
    }
}

std::string NoteName(const Spelling &spelling)
{
    const std::string octave = std::to_string(spelling.octave);
    const std::string step(1, spelling.step);
    if (spelling.microtone()) {
        // The sign is dropped before dividing and told in words at the end: -50 / 100 is 0, which
        // would lose it.
        const int cents = spelling.cents < 0 ? -spelling.cents : spelling.cents;
        std::string amount = std::to_string(cents / 100) + ".";
        const int fraction = cents % 100;
        // Gives tenths where they suffice and hundredths otherwise: 150 cents read 1.5, 125 read
        // 1.25 and 105 read 1.05.
        amount += fraction % 10 == 0 ? std::to_string(fraction / 10)
                                     : (fraction < 10 ? "0" : "") + std::to_string(fraction);
        return step + octave + "を" + amount + "半音" + (spelling.cents < 0 ? "下げた" : "上げた") +
               "音";
    }
    static constexpr std::array<const char *, 5> Accidentals{"𝄫", "♭", "", "♯", "𝄪"};
    const int semitones = spelling.cents / 100;
    // The table covers -2 to 2 only, shifted by 2 to index from 0; three sharps on C4 are written
    // C（3）4.
    if (semitones < -2 || semitones > 2)
        return step + "（" + std::to_string(semitones) + "）" + octave;
    return step + Accidentals[static_cast<std::size_t>(semitones + 2)] + octave;
}

std::string JoinedFaultLines(const std::vector<std::string> &lines)
{
    std::string joined;
    // The closing line takes one of the MostLines places: five lines are all shown, six give four
    // and a line counting the other two.
    const std::size_t shown = lines.size() > MostLines ? MostLines - 1 : lines.size();
    for (std::size_t k = 0; k < shown; ++k)
        joined += (k > 0 ? "\n" : "") + lines[k];
    if (shown < lines.size())
        joined += "\nほかに" + std::to_string(lines.size() - shown) + "種類の問題があります。";
    return joined;
}

std::string NoteName(std::uint8_t pitch)
{
    static constexpr std::array<const char *, 12> Names{"C",  "C♯", "D",  "D♯", "E",  "F",
                                                        "F♯", "G",  "G♯", "A",  "A♯", "B"};
    // MIDI octaves start at -1, so 60 / 12 - 1 makes 60 C4, and 0 is C-1.
    return std::string(Names[pitch % 12]) + std::to_string(pitch / 12 - 1);
}
