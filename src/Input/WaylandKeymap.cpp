// The compositor's keymap. A Wayland compositor hands each keyboard object its keymap, and
// a new one when the user switches layout; Qt 6.4 keeps the one it gets to itself. So
// this opens a connection of its own and asks the seat for a keyboard: it never has the
// focus, so it sees keymaps and no keys.

#include "KeymapSources.h"

#include <QSocketNotifier>

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

class WaylandKeymap final : public KeyboardLayout::Source {
public:
    explicit WaylandKeymap(KeymapChanged changed)
        : m_changed(std::move(changed))
        , m_context(xkb_context_new(XKB_CONTEXT_NO_FLAGS))
        , m_display(wl_display_connect(nullptr))
    {
        if (!m_context || !m_display)
            return;
        m_registry = wl_display_get_registry(m_display);
        wl_registry_add_listener(m_registry, &RegistryListener, this);
        // The seat, then its keyboard, then the keymap: each answers the one before.
        for (int i = 0; i < 3 && !m_keymap; ++i) {
            if (wl_display_roundtrip(m_display) < 0)
                return;
        }
        m_notifier =
            std::make_unique<QSocketNotifier>(wl_display_get_fd(m_display), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
            if (wl_display_dispatch(m_display) < 0)
                m_notifier->setEnabled(false); // the compositor has gone
        });
    }

    ~WaylandKeymap() override
    {
        m_notifier.reset();
        if (m_keymap)
            xkb_keymap_unref(m_keymap);
        if (m_keyboard)
            wl_keyboard_destroy(m_keyboard);
        if (m_seat)
            wl_seat_destroy(m_seat);
        if (m_registry)
            wl_registry_destroy(m_registry);
        if (m_display)
            wl_display_disconnect(m_display);
        if (m_context)
            xkb_context_unref(m_context);
    }

private:
    static void global(void *data, wl_registry *registry, std::uint32_t name, const char *interface,
                       std::uint32_t version)
    {
        auto *self = static_cast<WaylandKeymap *>(data);
        if (self->m_seat || std::strcmp(interface, wl_seat_interface.name) != 0)
            return;
        self->m_seat = static_cast<wl_seat *>(
            wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
        wl_seat_add_listener(self->m_seat, &SeatListener, self);
    }

    static void capabilities(void *data, wl_seat *seat, std::uint32_t capabilities)
    {
        auto *self = static_cast<WaylandKeymap *>(data);
        if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !self->m_keyboard) {
            self->m_keyboard = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(self->m_keyboard, &KeyboardListener, self);
        }
    }

    static void keymap(void *data, wl_keyboard *, std::uint32_t format, std::int32_t fd,
                       std::uint32_t size)
    {
        auto *self = static_cast<WaylandKeymap *>(data);
        void *text = format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1
                         ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0)
                         : MAP_FAILED;
        close(fd);
        if (text == MAP_FAILED)
            return;
        // The text ends in a NUL within size, as the protocol says.
        xkb_keymap *keymap =
            xkb_keymap_new_from_buffer(self->m_context, static_cast<const char *>(text),
                                       strnlen(static_cast<const char *>(text), size),
                                       XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
        munmap(text, size);
        if (!keymap)
            return;
        if (self->m_keymap)
            xkb_keymap_unref(self->m_keymap);
        self->m_keymap = keymap;
        // Which layout is in use comes with the focus, which this keyboard never has.
        self->m_changed(keymap, 0);
    }

    static constexpr wl_registry_listener RegistryListener = {
        global, [](void *, wl_registry *, std::uint32_t) {
        }};
    static constexpr wl_seat_listener SeatListener = {capabilities,
                                                      [](void *, wl_seat *, const char *) {
                                                      }};
    static constexpr wl_keyboard_listener KeyboardListener = {
        keymap,
        [](void *, wl_keyboard *, std::uint32_t, wl_surface *, wl_array *) {},
        [](void *, wl_keyboard *, std::uint32_t, wl_surface *) {},
        [](void *, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
        [](void *, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
           std::uint32_t) {},
        [](void *, wl_keyboard *, std::int32_t, std::int32_t) {},
    };

    KeymapChanged m_changed;
    xkb_context *m_context;
    wl_display *m_display;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    wl_keyboard *m_keyboard = nullptr;
    xkb_keymap *m_keymap = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace

std::unique_ptr<KeyboardLayout::Source> WaylandKeymapSource(KeymapChanged changed)
{
    return std::make_unique<WaylandKeymap>(std::move(changed));
}
