#include "NoteKeys.h"

#include <QGuiApplication>
#include <QKeySequence>

namespace {

// On X11 the number row is told apart by its key codes (the evdev codes of 1 to 8 plus the
// X offset of 8), since with Shift held Qt names the key by its shifted symbol, which
// differs from one layout to the next.
constexpr quint32 FirstDigitKeyCode = 10;

} // namespace

int NoteKeyIndex(const QKeyEvent &event)
{
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return -1;
    const bool keypad = modifiers & Qt::KeypadModifier;
    const int key = event.key();
    for (int i = 0; i < static_cast<int>(NoteKeyTable.size()); ++i) {
        const NoteKey &noteKey = NoteKeyTable[static_cast<std::size_t>(i)];
        if (key == noteKey.letter || key == noteKey.digit ||
            (keypad && key == noteKey.keypadAlternative))
            return i;
    }
    if (!keypad && (modifiers & Qt::ShiftModifier) &&
        QGuiApplication::platformName() == QLatin1String("xcb")) {
        const quint32 code = event.nativeScanCode();
        if (code >= FirstDigitKeyCode && code < FirstDigitKeyCode + NoteKeyTable.size())
            return static_cast<int>(code - FirstDigitKeyCode);
    }
    return -1;
}

QString NoteKeyHint(int keyIndex, const QString &caption)
{
    const NoteKey &noteKey = NoteKeyTable[static_cast<std::size_t>(keyIndex)];
    return QStringLiteral("%1 (%2, %3)")
        .arg(caption, QKeySequence(noteKey.letter).toString(QKeySequence::NativeText),
             QKeySequence(noteKey.digit).toString(QKeySequence::NativeText));
}
