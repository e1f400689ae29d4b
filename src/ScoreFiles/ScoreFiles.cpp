/*
 * Picks a score type from a path's extension, asking the sheet side first and the MusicXML side
 * second, and hands a melody to whichever of the two writes that type. Both report back as one
 * ScoreFileOutcome: a sheet's fields pass through as they are, while a MusicXML result gets its
 * line of Japanese here.
 */
#include "ScoreFiles.h"

#include "MusicXmlWriterFile.h"
#include "ScoreSheet.h"

std::optional<ScoreFileType> ScoreFileTypeOf(const std::string &path)
{
    if (const auto sheet = Score::SheetTypeOf(path)) {
        switch (*sheet) {
        case Score::SheetType::pdf:
            return ScoreFileType::pdf;
        case Score::SheetType::svg:
            return ScoreFileType::svg;
        case Score::SheetType::png:
            return ScoreFileType::png;
        }
    }
    if (const auto packing = MusicXml::PackingOfPath(path))
        return *packing == MusicXml::Packing::compressed ? ScoreFileType::mxl
                                                         : ScoreFileType::musicxml;
    return std::nullopt;
}

bool IsSheet(ScoreFileType type)
{
    // Defined by exclusion: a type added to the enum counts as a sheet until it is named here.
    return type != ScoreFileType::musicxml && type != ScoreFileType::mxl;
}

namespace {

Score::SheetType SheetTypeOf(ScoreFileType type)
{
    switch (type) {
    case ScoreFileType::svg:
        return Score::SheetType::svg;
    case ScoreFileType::png:
        return Score::SheetType::png;
    // The MusicXML types would land here as pdf too, so call this only after IsSheet() has said
    // yes.
    default:
        return Score::SheetType::pdf;
    }
}

} // namespace

ScoreFileOutcome WriteScoreFile(const std::string &path, ScoreFileType type, const Melody &melody)
{
    if (IsSheet(type)) {
        const Score::SheetOutcome sheet = Score::WriteSheet(path, SheetTypeOf(type), melody);
        return {sheet.written, sheet.why, sheet.reason};
    }
    const MusicXml::Packing packing =
        type == ScoreFileType::mxl ? MusicXml::Packing::compressed : MusicXml::Packing::plain;
    const WriteOutcome outcome = WriteMusicXmlFile(path, packing, melody);
    switch (outcome.result) {
    case WriteResult::written:
        return {true, {}, {}};
    case WriteResult::cannotCreate:
        return {false, path + ": 楽譜ファイルを作成できません。", outcome.reason};
    case WriteResult::cannotWrite:
        // Leaves the switch for the return below, which thus reports every result not answered
        // above as a failed write.
        break;
    }
    return {false, path + ": 楽譜ファイルを書き込めません。", outcome.reason};
}
