#include "MelodyFault.h"

#include "NoteSequence.h"

#include <array>

namespace {

constexpr int MaxPitch = 127;

} // namespace

std::string MelodyFaultText(const MelodyFault &fault)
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
    return "ファイルを読めません。";
}

std::string NoteName(std::uint8_t pitch)
{
    static constexpr std::array<const char *, 12> Names{"C",  "C♯", "D",  "D♯", "E",  "F",
                                                        "F♯", "G",  "G♯", "A",  "A♯", "B"};
    return std::string(Names[pitch % 12]) + std::to_string(pitch / 12 - 1);
}
