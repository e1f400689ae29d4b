#pragma once

// The save dialog of the files that come in several types (audio files, sheets): Qt's own
// dialog, whose proposed name follows the type the user picks.

#include "LocalPath.h"

#include <QList>
#include <QString>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

class QWidget;

struct SaveType {
    QString filter;    // as the list of types shows it, "PDF (*.pdf)"
    QString extension; // the one a name of this type is given, "pdf"
};

struct SaveChoice {
    QString path;
    int type; // an index into the types offered
};

// A save dialog in directory proposing the name stem with the first type's extension.
// Picking another type renames a name of a known type to the new one, so that name and type
// agree and the question before replacing is asked of the file that will be written.
// typeOfName gives the index of the type a name's extension names, or -1. The type chosen
// is the name's, or the picked one's for a name of no known type. Nothing when cancelled.
std::optional<SaveChoice> AskSaveName(QWidget *parent, const QString &title,
                                      const QString &directory, const QString &stem,
                                      const QList<SaveType> &types,
                                      const std::function<int(const QString &)> &typeOfName);

// One entry of the list of types in a save dialog, in UTF-8: "PDF (*.pdf)" and "pdf".
template <typename Type> struct SaveFilter {
    Type type;
    const char *text;
    const char *extension;
};

template <typename Type> struct SaveTarget {
    std::string path; // in the file system's own encoding
    Type type;
};

// AskSaveName over a table of filters, proposing test.EXT of the first one; typeOfPath gives
// the type a path's extension names (std::optional<Type>), in the file system's encoding.
template <typename Type, std::size_t N, typename TypeOfPath>
std::optional<SaveTarget<Type>>
AskSaveTarget(QWidget *parent, const QString &title, const QString &directory,
              const std::array<SaveFilter<Type>, N> &filters, TypeOfPath typeOfPath)
{
    QList<SaveType> types;
    for (const SaveFilter<Type> &filter : filters)
        types.append({QString::fromUtf8(filter.text), QString::fromUtf8(filter.extension)});
    const auto indexOfName = [&filters, &typeOfPath](const QString &name) {
        const std::optional<Type> type = typeOfPath(API::EncodedPath(name));
        for (std::size_t i = 0; type && i < filters.size(); ++i) {
            if (filters[i].type == *type)
                return static_cast<int>(i);
        }
        return -1;
    };
    const auto choice =
        AskSaveName(parent, title, directory, QStringLiteral("test"), types, indexOfName);
    if (!choice)
        return std::nullopt;
    return SaveTarget<Type>{API::EncodedPath(choice->path),
                            filters[static_cast<std::size_t>(choice->type)].type};
}
