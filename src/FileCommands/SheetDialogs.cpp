/*
 * Asks for the name and type of a sheet file. The table gives AskSaveName() its filters and
 * extensions, and the index that comes back leads through the same table to the ScoreFileType.
 */
#include "SheetDialogs.h"

#include "SaveDialog.h"

#include <QFile>

#include <array>

namespace {

struct Filter {
    ScoreFileType type;
    const char *text;
    const char *extension;
};
constexpr std::array<Filter, 5> Filters{{
    {ScoreFileType::pdf, "PDF (*.pdf)", "pdf"},
    {ScoreFileType::svg, "SVG (*.svg)", "svg"},
    {ScoreFileType::png, "PNG (*.png)", "png"},
    {ScoreFileType::musicxml, "MusicXML (*.musicxml)", "musicxml"},
    {ScoreFileType::mxl, "圧縮MusicXML (*.mxl)", "mxl"},
}};

int indexOfName(const QString &name)
{
    // Gives -1 for a name of no known type, on which AskSaveName() falls back to the picked
    // filter.
    return IndexOfType(Filters, ScoreFileTypeOf(QFile::encodeName(name).toStdString()));
}

} // namespace

std::optional<SheetTarget> AskSheetTarget(QWidget *parent, const QString &directory)
{
    QList<SaveType> types;
    // One label holds Japanese text, so the labels are read as UTF-8; the extensions are plain
    // ASCII.
    for (const Filter &filter : Filters)
        types.append({QString::fromUtf8(filter.text), QLatin1String(filter.extension)});
    const auto choice = AskSaveName(parent, QStringLiteral("楽譜ファイル作成"), directory,
                                    QStringLiteral("test"), types, indexOfName);
    if (!choice)
        return std::nullopt;
    return SheetTarget{QFile::encodeName(choice->path).toStdString(),
                       Filters[static_cast<std::size_t>(choice->type)].type};
}
