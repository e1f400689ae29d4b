// The compositor's keymap, and which of its layouts is in use. A Wayland compositor gives
// each keyboard object of a client the keymap, a new one when the user picks another, and
// the layout in use with the modifiers while the client has the focus; Qt 6.4 keeps what
// its keyboard gets to itself. So this makes a seat and keyboard of its own on Qt's
// connection, on an event queue of its own, which it empties whenever the event loop wakes.
// The seat comes from the registry, not from Qt: Qt 6.4 crashes when asked for a seat on a
// compositor that has none (a headless or kiosk one).

#include "KeymapSources.h"

#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

class WaylandKeymap final : public KeyboardLayout::Source {
public:
    WaylandKeymap(wl_display *display, KeymapChanged changed)
        : m_changed(std::move(changed))
        , m_context(xkb_context_new(XKB_CONTEXT_NO_FLAGS))
        , m_display(display)
        , m_queue(wl_display_create_queue(display))
    {
        auto *onQueue = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(onQueue), m_queue);
        m_registry = wl_display_get_registry(onQueue);
        wl_proxy_wrapper_destroy(onQueue);
        wl_registry_add_listener(m_registry, &RegistryListener, this);
        // The globals, then the seat's capabilities, then the keymap that answers the
        // keyboard's creation: the first names are there before the window shows.
        for (int i = 0; i < 3; ++i)
            wl_display_roundtrip_queue(m_display, m_queue);
        if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
            m_awake = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [this] {
                wl_display_dispatch_queue_pending(m_display, m_queue);
            });
    }

    ~WaylandKeymap() override
    {
        QObject::disconnect(m_awake);
        if (m_keyboard)
            wl_keyboard_destroy(m_keyboard);
        if (m_seat)
            wl_seat_destroy(m_seat);
        wl_registry_destroy(m_registry);
        wl_event_queue_destroy(m_queue);
        if (m_keymap)
            xkb_keymap_unref(m_keymap);
        if (m_context)
            xkb_context_unref(m_context);
    }

    bool hasSeat() const { return m_seat != nullptr; }

private:
    static void keymap(void *data, wl_keyboard *, std::uint32_t format, std::int32_t fd,
                       std::uint32_t size)
    {
        auto *self = static_cast<WaylandKeymap *>(data);
        void *text = format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && self->m_context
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
        self->m_changed(keymap, self->m_layout);
    }

    static void modifiers(void *data, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t,
                          std::uint32_t, std::uint32_t layout)
    {
        auto *self = static_cast<WaylandKeymap *>(data);
        if (layout == self->m_layout)
            return;
        self->m_layout = layout;
        if (self->m_keymap)
            self->m_changed(self->m_keymap, layout);
    }

    static void global(void *data, wl_registry *registry, std::uint32_t name, const char *interface,
                       std::uint32_t version)
    {
        auto *self = static_cast<WaylandKeymap *>(data);
        // The first seat is the user's; a desktop has only one.
        if (self->m_seat || std::strcmp(interface, wl_seat_interface.name) != 0)
            return;
        self->m_seat = static_cast<wl_seat *>(
            wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 4u)));
        wl_seat_add_listener(self->m_seat, &SeatListener, self);
    }

    // A keyboard only on a seat that has one, which may come and go (one plugged in later).
    static void capabilities(void *data, wl_seat *seat, std::uint32_t capabilities)
    {
        auto *self = static_cast<WaylandKeymap *>(data);
        const bool keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
        if (keyboard && !self->m_keyboard) {
            self->m_keyboard = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(self->m_keyboard, &KeyboardListener, self);
        } else if (!keyboard && self->m_keyboard) {
            wl_keyboard_destroy(self->m_keyboard);
            self->m_keyboard = nullptr;
        }
    }

    static constexpr wl_registry_listener RegistryListener = {
        global,
        [](void *, wl_registry *, std::uint32_t) {},
    };

    static constexpr wl_seat_listener SeatListener = {
        capabilities,
        [](void *, wl_seat *, const char *) {},
    };

    static constexpr wl_keyboard_listener KeyboardListener = {
        keymap,
        [](void *, wl_keyboard *, std::uint32_t, wl_surface *, wl_array *) {},
        [](void *, wl_keyboard *, std::uint32_t, wl_surface *) {},
        [](void *, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
        modifiers,
        [](void *, wl_keyboard *, std::int32_t, std::int32_t) {},
    };

    KeymapChanged m_changed;
    xkb_context *m_context;
    wl_display *m_display;
    wl_event_queue *m_queue;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    wl_keyboard *m_keyboard = nullptr;
    xkb_keymap *m_keymap = nullptr;
    xkb_layout_index_t m_layout = 0;
    QMetaObject::Connection m_awake;
};

} // namespace

std::unique_ptr<KeyboardLayout::Source> WaylandKeymapSource(KeymapChanged changed)
{
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    if (!native)
        return nullptr;
    auto *display = static_cast<wl_display *>(native->nativeResourceForIntegration("wl_display"));
    if (!display)
        return nullptr;
    auto source = std::make_unique<WaylandKeymap>(display, std::move(changed));
    // With no seat there is no keymap to follow: the names stay those of no layout.
    if (!source->hasSeat())
        return nullptr;
    return source;
}
