#pragma once

// The computer keys that enter the melody's keys: the eight keys of the home row (A S D F G
// H J K on a US keyboard) and the digits 1 to 8, on the number row and on the keypad, for
// keys ド to ド↑. They are taken by their place on the keyboard, so that the row under the
// fingers is the scale on every layout; where the platform gives no place, by the key's
// printed symbol.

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

// The same keys by their place: X keyboard key codes (the kernel's evdev codes plus 8),
// which are what X11 and Wayland both give as a key's native scan code.
struct NoteKeyPosition {
    quint32 row;
    quint32 digit;
    quint32 keypad;
};

inline constexpr std::array<NoteKeyPosition, 8> NoteKeyPositions{{
    {38, 10, 87},
    {39, 11, 88},
    {40, 12, 89},
    {41, 13, 83},
    {42, 14, 84},
    {43, 15, 85},
    {44, 16, 79},
    {45, 17, 80},
}};

// What a key event's native scan code means: on X11 and Wayland an X keyboard key code;
// elsewhere (and for an event made up by a program, whose code is 0) nothing we know.
enum class ScanCodes { Unknown, XkbKeyCodes };
ScanCodes PlatformScanCodes();

// The key index that a key press enters, or -1 for a press that is no note. Matched by the
// key's place or, with no place known, by the key, not the typed text, so that Shift and
// Caps Lock make no difference; with Ctrl, Alt or Meta held it is a command, not a note.
int NoteKeyIndex(const QKeyEvent &event);
int NoteKeyIndex(const QKeyEvent &event, ScanCodes scanCodes);

// How the user's layout prints the note keys, for the tool tips: the home row's eight
// keys and the number row's eight.
struct NoteKeyNames {
    std::array<QString, 8> row;
    std::array<QString, 8> digit;

    friend bool operator==(const NoteKeyNames &, const NoteKeyNames &) = default;
};

// The names a US keyboard prints, for when the layout is not known.
NoteKeyNames UsNoteKeyNames();

// How a key's tool tip names its computer keys, as in 「ド (A, 1)」.
QString NoteKeyHint(int keyIndex, const QString &caption);
QString NoteKeyHint(int keyIndex, const QString &caption, const NoteKeyNames &names);
