#pragma once

// Where a sheet file goes: the save dialog of 「楽譜ファイル作成…」.

#include "SaveDialog.h"
#include "ScoreFiles.h"

#include <QString>

#include <optional>

class QWidget;

using SheetTarget = SaveTarget<ScoreFileType>;

// A save dialog in directory, named test.pdf, with the types PDF, SVG, PNG, MusicXML and
// compressed MusicXML; its type follows the chosen filter or the name's extension. Asks
// before replacing a file. Nothing when the user cancels.
std::optional<SheetTarget> AskSheetTarget(QWidget *parent, const QString &directory);
