#pragma once

// The save dialog of the files that come in several types (audio files, sheets): Qt's own
// dialog, whose proposed name follows the type the user picks.

#include <QList>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>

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

// The index in filters (a table of entries that each name their type) of type, or -1 for
// none: what typeOfName gives for a name of that type.
template <typename Filters, typename Type>
int IndexOfType(const Filters &filters, const std::optional<Type> &type)
{
    for (std::size_t i = 0; type && i < filters.size(); ++i) {
        if (filters[i].type == *type)
            return static_cast<int>(i);
    }
    return -1;
}
