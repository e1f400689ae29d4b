#include "KeyboardLayout.h"

#include "KeymapSources.h"

#include <QGuiApplication>

namespace {

// The symbol a key gives at one shift level, as it is printed on the key: letters upper
// case. Empty where the key gives no character there (a dead key, nothing at all).
QString PrintedSymbol(xkb_keymap *keymap, xkb_keycode_t key, xkb_layout_index_t layout,
                      xkb_level_index_t level)
{
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, key);
    if (layouts == 0)
        return {};
    // A key with fewer layouts than the keymap gives its first in the others, as X does.
    const xkb_keysym_t *symbols = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap, key, layout < layouts ? layout : 0, level,
                                         &symbols) != 1)
        return {};
    const char32_t character = xkb_keysym_to_utf32(symbols[0]);
    if (character < 0x20 || character == 0x7f)
        return {};
    return QString::fromUcs4(&character, 1).toUpper();
}

} // namespace

NoteKeyNames NoteKeyNamesOf(xkb_keymap *keymap, xkb_layout_index_t layout)
{
    NoteKeyNames names = UsNoteKeyNames();
    for (std::size_t i = 0; i < NoteKeyPositions.size(); ++i) {
        const NoteKeyPosition &position = NoteKeyPositions[i];
        const QString unshifted = PrintedSymbol(keymap, position.row, layout, 0);
        if (!unshifted.isEmpty())
            names.row[i] = unshifted;

        const QString digits[] = {PrintedSymbol(keymap, position.digit, layout, 0),
                                  PrintedSymbol(keymap, position.digit, layout, 1)};
        if (digits[0].size() == 1 && digits[0][0].isDigit())
            names.digit[i] = digits[0];
        else if (digits[1].size() == 1 && digits[1][0].isDigit())
            names.digit[i] = digits[1];
        else if (!digits[0].isEmpty())
            names.digit[i] = digits[0];
    }
    return names;
}

KeyboardLayout::KeyboardLayout(QObject *parent)
    : QObject(parent)
{
    const auto changed = [this](xkb_keymap *keymap, xkb_layout_index_t layout) {
        setNames(NoteKeyNamesOf(keymap, layout));
    };
    const QString platform = QGuiApplication::platformName();
    // Only for the X11 platform itself: offscreen has the same interface, for GLX, with no
    // connection behind it.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (platform == QLatin1String("xcb") && x11 && x11->connection())
        m_source = X11KeymapSource(x11->connection(), changed);
    else if (platform.startsWith(QLatin1String("wayland")))
        m_source = WaylandKeymapSource(changed);
}

KeyboardLayout::~KeyboardLayout() = default;

void KeyboardLayout::setNames(const NoteKeyNames &names)
{
    if (names == m_names)
        return;
    m_names = names;
    emit namesChanged();
}
