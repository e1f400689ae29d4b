#include "SheetDialogs.h"

#include "SaveDialog.h"

#include <QFile>

#include <array>

namespace {

struct Filter {
    Score::SheetType type;
    const char *text;
    const char *extension;
};
constexpr std::array<Filter, 3> Filters{{
    {Score::SheetType::pdf, "PDF (*.pdf)", "pdf"},
    {Score::SheetType::svg, "SVG (*.svg)", "svg"},
    {Score::SheetType::png, "PNG (*.png)", "png"},
}};

int indexOfName(const QString &name)
{
    const auto type = Score::SheetTypeOf(QFile::encodeName(name).toStdString());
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
        types.append({QLatin1String(filter.text), QLatin1String(filter.extension)});
    const auto choice = AskSaveName(parent, QStringLiteral("楽譜ファイル作成"), directory,
                                    QStringLiteral("test"), types, indexOfName);
    if (!choice)
        return std::nullopt;
    return SheetTarget{QFile::encodeName(choice->path).toStdString(),
                       Filters[static_cast<std::size_t>(choice->type)].type};
}
