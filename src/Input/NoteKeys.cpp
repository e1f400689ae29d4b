/*
 * Turns a key event into the index of a note key, or -1, and names those keys for display. Under
 * xcb and Wayland the key's place decides, whatever the layout prints there; elsewhere the key's
 * symbol does. NoteKeyPositions and NoteKeyTable must keep the same order, since one index serves
 * both.
 */
#include "NoteKeys.h"

#include <QGuiApplication>
#include <QKeySequence>

namespace {

// The keypad's keys have places of their own, so that they need no keypad flag, which Qt's
// Wayland support does not set.
int ByPosition(quint32 code)
{
    for (int i = 0; i < static_cast<int>(NoteKeyPositions.size()); ++i) {
        const NoteKeyPosition &position = NoteKeyPositions[static_cast<std::size_t>(i)];
        if (code == position.row || code == position.digit || code == position.keypad)
            return i;
    }
    return -1;
}

// The alternative counts only with the keypad flag, because keys off the keypad can give the same
// Qt key.
int ByPrintedKey(int key, bool keypad)
{
    for (int i = 0; i < static_cast<int>(NoteKeyTable.size()); ++i) {
        const NoteKey &noteKey = NoteKeyTable[static_cast<std::size_t>(i)];
        if (key == noteKey.letter || key == noteKey.digit ||
            (keypad && key == noteKey.keypadAlternative))
            return i;
    }
    return -1;
}

QString NativeName(Qt::Key key)
{
    return QKeySequence(key).toString(QKeySequence::NativeText);
}

} // namespace

ScanCodes PlatformScanCodes()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"))
               ? ScanCodes::XkbKeyCodes
               : ScanCodes::Unknown;
}

int NoteKeyIndex(const QKeyEvent &event)
{
    return NoteKeyIndex(event, PlatformScanCodes());
}

int NoteKeyIndex(const QKeyEvent &event, ScanCodes scanCodes)
{
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    // Shift is let through, so a shifted note key still gives its index.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return -1;
    // A place that matches nothing is final: trying the symbol too would let a second key give the
    // same note. Code 0 means the event carries none, so the symbol decides.
    if (scanCodes == ScanCodes::XkbKeyCodes && event.nativeScanCode() != 0)
        return ByPosition(event.nativeScanCode());
    return ByPrintedKey(event.key(), modifiers & Qt::KeypadModifier);
}

NoteKeyNames UsNoteKeyNames()
{
    NoteKeyNames names;
    for (std::size_t i = 0; i < NoteKeyTable.size(); ++i) {
        names.row[i] = NativeName(NoteKeyTable[i].letter);
        names.digit[i] = NativeName(NoteKeyTable[i].digit);
    }
    return names;
}

QString NoteKeyHint(int keyIndex, const QString &caption)
{
    return NoteKeyHint(keyIndex, caption, UsNoteKeyNames());
}

QString NoteKeyHint(int keyIndex, const QString &caption, const NoteKeyNames &names)
{
    const auto i = static_cast<std::size_t>(keyIndex);
    // One arg call fills all three at once, so a % in a key's name stays text.
    return QStringLiteral("%1 (%2, %3)").arg(caption, names.row[i], names.digit[i]);
}
