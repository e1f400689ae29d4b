#pragma once

#include <QPlainTextEdit>

// A plain text box set up as the window's note display is, where the window puts it: the
// baselines give Qt the same text to lay out and paint as the window does.
inline void SetUpAsNoteDisplay(QPlainTextEdit &text, QWidget *window)
{
    text.setParent(window);
    text.setGeometry(8, 296, 441, 137);
    text.setReadOnly(true);
    text.setUndoRedoEnabled(false);
    text.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text.setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
}
