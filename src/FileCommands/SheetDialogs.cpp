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
    const auto type = ScoreFileTypeOf(QFile::encodeName(name).toStdString());
    for (std::size_t i = 0; type && i < Filters.size(); ++i) {
        if (Filters[i].type == *type)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

std::optional<SheetTarget> AskSheetTarget(QWidget *parent, const QString &directory)
{
    QList<SaveType> types;
    for (const Filter &filter : Filters)
        types.append({QString::fromUtf8(filter.text), QLatin1String(filter.extension)});
    const auto choice = AskSaveName(parent, QStringLiteral("楽譜ファイル作成"), directory,
                                    QStringLiteral("test"), types, indexOfName);
    if (!choice)
        return std::nullopt;
    return SheetTarget{QFile::encodeName(choice->path).toStdString(),
                       Filters[static_cast<std::size_t>(choice->type)].type};
}
