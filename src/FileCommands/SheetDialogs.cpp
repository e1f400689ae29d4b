/*
 * Binds the general save dialog to the sheet formats: the table gives each type its filter label
 * and extension, and ScoreFileTypeOf is passed along to tell a type from a path.
 */
#include "SheetDialogs.h"

#include <array>

namespace {

constexpr std::array<SaveFilter<ScoreFileType>, 5> Filters{{
    {ScoreFileType::pdf, "PDF (*.pdf)", "pdf"},
    {ScoreFileType::svg, "SVG (*.svg)", "svg"},
    {ScoreFileType::png, "PNG (*.png)", "png"},
    {ScoreFileType::musicxml, "MusicXML (*.musicxml)", "musicxml"},
    {ScoreFileType::mxl, "圧縮MusicXML (*.mxl)", "mxl"},
}};

} // namespace

std::optional<SheetTarget> AskSheetTarget(QWidget *parent, const QString &directory)
{
    return AskSaveTarget(parent, QStringLiteral("楽譜ファイル作成"), directory, Filters,
                         [](const std::string &path) { return ScoreFileTypeOf(path); });
}
