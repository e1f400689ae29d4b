#pragma once

// The user's keyboard layout, as far as the note keys' names go: how the current layout
// prints each note key, kept up to date while the user switches layouts. Read with
// xkbcommon from the X server on X11 and from the compositor on Wayland; elsewhere the
// US names.

#include "NoteKeys.h"

#include <QObject>

#include <xkbcommon/xkbcommon.h>

#include <memory>

// How keymap prints the note keys in one of its layouts (its groups, in X's word). A key
// is named by its unshifted symbol; a number-row key whose unshifted symbol is no digit
// (& é " on AZERTY) by the digit it gives with Shift, as people know it.
NoteKeyNames NoteKeyNamesOf(xkb_keymap *keymap, xkb_layout_index_t layout);

class KeyboardLayout : public QObject {
    Q_OBJECT

public:
    explicit KeyboardLayout(QObject *parent);
    ~KeyboardLayout() override;

    const NoteKeyNames &names() const { return m_names; }

    // Where the keymap comes from; one for each platform that has one.
    class Source {
    public:
        virtual ~Source() = default;
    };

signals:
    void namesChanged();

private:
    void setNames(const NoteKeyNames &names);

    NoteKeyNames m_names = UsNoteKeyNames();
    std::unique_ptr<Source> m_source;
};
