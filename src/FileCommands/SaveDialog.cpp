/*
 * Runs a modal save dialog over a list of types and returns the accepted name with the index of
 * its type. While it is open, picking a filter can rewrite the proposed name; on accepting, the
 * name's own extension counts before the filter does.
 */
#include "SaveDialog.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {

int typeOfFilter(const QList<SaveType> &types, const QString &filter)
{
    for (int i = 0; i < types.size(); ++i) {
        if (types[i].filter == filter)
            return i;
    }
    return 0;
}

} // namespace

std::optional<SaveChoice> AskSaveName(QWidget *parent, const QString &title,
                                      const QString &directory, const QString &stem,
                                      const QList<SaveType> &types,
                                      const std::function<int(const QString &)> &typeOfName)
{
    QFileDialog dialog(parent, title, directory);
    // Qt's own dialog on every desktop: only it lets the name follow the chosen type.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    for (const SaveType &type : types)
        filters << type.filter;
    dialog.setNameFilters(filters);
    // types must not be empty: its first entry gives the starting suffix and the proposed name.
    dialog.setDefaultSuffix(types.constFirst().extension);
    dialog.selectFile(stem + QLatin1Char('.') + types.constFirst().extension);

    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog, &types, &typeOfName](const QString &filter) {
                         const QString extension = types[typeOfFilter(types, filter)].extension;
                         dialog.setDefaultSuffix(extension);
                         const QStringList chosen = dialog.selectedFiles();
                         // A name whose ending names no known type is left as typed.
                         if (chosen.size() != 1 || typeOfName(chosen[0]) < 0)
                             return;
                         // Only the last extension is replaced: "a.b.wav" becomes "a.b.flac" when
                         // FLAC is picked.
                         const QFileInfo name(chosen[0]);
                         dialog.selectFile(name.completeBaseName() + QLatin1Char('.') + extension);
                     });

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().size() != 1)
        return std::nullopt;
    const QString name = dialog.selectedFiles()[0];
    const int type = typeOfName(name);
    // "song.mp3" typed under a WAV filter gives the MP3 index, while a name of unknown type takes
    // the filter's.
    return SaveChoice{name, type >= 0 ? type : typeOfFilter(types, dialog.selectedNameFilter())};
}
