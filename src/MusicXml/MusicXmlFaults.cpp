/*
 * Puts the faults of a MusicXML file into Japanese sentences and builds the result of a refused
 * file. FaultText tries three sources in turn: the wording shared with the other readers, then a
 * text with a count for some kinds that occur more than once, then a sentence of its own.
 * RefusalText runs it over a result's faults and hands the lines on in the order in which the
 * result holds them.
 */
#include "MelodyFault.h"
#include "MusicXmlReader.h"

#include <array>
#include <optional>
#include <utility>

namespace MusicXmlReader {

namespace {

// The faults told in the words every reader shares.
constexpr std::array<std::pair<Problem, MelodyProblem>, 9> SharedProblems{{
    {Problem::truncated, MelodyProblem::truncated},
    {Problem::overlapping, MelodyProblem::overlapping},
    {Problem::severalVoices, MelodyProblem::severalVoices},
    {Problem::noKeyForPitch, MelodyProblem::noKeyForPitch},
    {Problem::unknownLength, MelodyProblem::unknownLength},
    {Problem::unevenLength, MelodyProblem::unevenLength},
    {Problem::rest, MelodyProblem::rest},
    {Problem::severalPrograms, MelodyProblem::severalPrograms},
    {Problem::tooManyNotes, MelodyProblem::tooManyNotes},
}};

std::string notesFrom(const std::string &what, const Fault &fault)
{
    return NotesFromText(what, fault.count, fault.note);
}

// The text of a kind that the score has more than once, where it reads better than the
// first one's with a count.
std::optional<std::string> countedText(const Fault &fault)
{
    // A count of 1 goes on to FaultText's own sentence, which names the single note or measure.
    if (fault.count <= 1)
        return std::nullopt;
    switch (fault.problem) {
    case Problem::chord:
        return notesFrom("和音の音符", fault);
    case Problem::grace:
        return notesFrom("装飾音", fault);
    case Problem::unpitched:
        return notesFrom("音の高さがない音符", fault);
    case Problem::tuplet:
        return notesFrom("連符の音符", fault);
    case Problem::dotted:
        return notesFrom("付点音符", fault);
    case Problem::repeat:
        return "繰り返しの記号が" + std::to_string(fault.count) + "か所にあります（" +
               std::to_string(fault.measure) + "小節目から）。";
    // Kinds without a case here keep their ordinary sentence even when counted; badValue, for one,
    // adds its count there.
    default:
        return std::nullopt;
    }
}

} // namespace

Result Refused(Fault fault)
{
    // The braces copy fault into the list, and only then is it moved into the single field, so
    // both hold the same fault. Moving first could leave the list with an emptied detail.
    Result result{std::nullopt, {fault}, {}};
    result.fault = std::move(fault);
    return result;
}

std::string RefusalText(const Result &result)
{
    std::vector<std::string> lines;
    for (const Fault &fault : result.faults)
        lines.push_back(FaultText(fault));
    return JoinedFaultLines(lines);
}

std::string FaultText(const Fault &fault)
{
    // Shared kinds return here, so the switch below needs no case for them, and their count
    // travels along instead of going through countedText.
    for (const auto &[ours, shared] : SharedProblems) {
        if (ours == fault.problem)
            return MelodyFaultText(
                {shared, fault.note, fault.pitch, fault.shorter, fault.spelling, fault.count});
    }
    if (auto counted = countedText(fault))
        return *counted;
    const std::string nth = std::to_string(fault.note) + "番目の音符";
    const std::string where =
        (fault.detail.empty() || fault.problem == Problem::badValue ? std::string()
                                                                    : fault.detail + "の") +
        std::to_string(fault.line) + "行目";
    switch (fault.problem) {
    case Problem::malformed:
        return "XMLの書き方に誤りがあります（" + where + "）。";
    case Problem::notUtf8:
        return "UTF-8の文字として読めないバイトがあります（" + where + "）。";
    case Problem::tooLarge:
        return "ファイルが大きすぎます。";
    case Problem::entity:
        return "実体（ENTITY）が使われています。安全のため開きません（" + where + "）。";
    case Problem::declaration:
        return "文書型宣言の中に宣言があります。安全のため開きません（" + where + "）。";
    case Problem::tooDeep:
        return "要素の入れ子が" + std::to_string(MaxDepth) + "段を超えています（" + where + "）。";
    case Problem::tooManyNames:
        return "要素と属性の名前が" + std::to_string(MaxNames) + "種類を超えています（" + where +
               "）。";
    case Problem::longName:
        return "名前が" + std::to_string(MaxNameLength) + "バイトを超える要素か属性があります（" +
               where + "）。";
    case Problem::tooManyAttributes:
        return "1つの要素の属性が" + std::to_string(MaxAttributes) + "個を超えています（" + where +
               "）。";
    case Problem::markupTooLarge:
        return "1つのタグかコメントが大きすぎます（" + where + "）。";
    case Problem::notMusicXml:
        return "MusicXMLファイルではありません。";
    case Problem::timewise:
        return "小節ごとに書かれたMusicXML（score-timewise）には対応していません。";
    case Problem::namespaced:
        return "名前空間の付いたMusicXMLには対応していません。";
    case Problem::badValue:
        // The count includes the place already named, so a count of 3 adds ほかに2か所, two others.
        return "<" + fault.detail + ">の値が正しくないか、ありません（" + where +
               (fault.count > 1 ? "、ほかに" + std::to_string(fault.count - 1) + "か所" : "") +
               "）。";
    case Problem::tooManyParts:
        return "パートが" + std::to_string(MaxParts) + "個を超えています。";
    case Problem::severalParts:
        return "2つ以上のパートに音符があります。";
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
    // Reached by a kind that neither the table above nor a case here covers; it gets the general
    // sentence after the switch.
    default:
        break;
    }
    return "MusicXMLファイルを読めません。";
}

} // namespace MusicXmlReader
