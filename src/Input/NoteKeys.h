#pragma once

// The computer keys that enter the melody's keys: the home row A S D F G H J K and the
// digits 1 to 8, on the number row and on the keypad, for keys ド to ド↑.

#include <QKeyEvent>
#include <QString>

#include <array>

struct NoteKey {
    Qt::Key letter;
    Qt::Key digit;
    // The keypad's digit with Num Lock off, which Qt names by its other face.
    Qt::Key keypadAlternative;
};

inline constexpr std::array<NoteKey, 8> NoteKeyTable{{
    {Qt::Key_A, Qt::Key_1, Qt::Key_End},
    {Qt::Key_S, Qt::Key_2, Qt::Key_Down},
    {Qt::Key_D, Qt::Key_3, Qt::Key_PageDown},
    {Qt::Key_F, Qt::Key_4, Qt::Key_Left},
    {Qt::Key_G, Qt::Key_5, Qt::Key_Clear},
    {Qt::Key_H, Qt::Key_6, Qt::Key_Right},
    {Qt::Key_J, Qt::Key_7, Qt::Key_Home},
    {Qt::Key_K, Qt::Key_8, Qt::Key_Up},
}};

// The key index that a key press enters, or -1 for a press that is no note. Matched by the
// key, not the typed text, so that Shift and Caps Lock make no difference; with Ctrl, Alt
// or Meta held it is a command, not a note.
int NoteKeyIndex(const QKeyEvent &event);

// How a key's tool tip names its computer keys, as in 「ド (A, 1)」.
QString NoteKeyHint(int keyIndex, const QString &caption);
