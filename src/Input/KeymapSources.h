#pragma once

// The platforms' keymaps, for KeyboardLayout. Each source calls back with a keymap and the
// layout in use whenever either changes, and with the first as soon as it can: on X11 once
// the event loop runs, on Wayland at once.

#include "KeyboardLayout.h"

#include <functional>

struct xcb_connection_t;

using KeymapChanged = std::function<void(xkb_keymap *keymap, xkb_layout_index_t layout)>;

std::unique_ptr<KeyboardLayout::Source> X11KeymapSource(xcb_connection_t *connection,
                                                        KeymapChanged changed);
std::unique_ptr<KeyboardLayout::Source> WaylandKeymapSource(KeymapChanged changed);
