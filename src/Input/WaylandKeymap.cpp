// The compositor's keymap, and which of its layouts is in use. A Wayland compositor gives
// each keyboard object of a client the keymap, a new one when the user picks another, and
// the layout in use with the modifiers while the client has the focus; Qt 6.4 keeps what
// its keyboard gets to itself. So this makes a seat and keyboard of its own on Qt's
// connection, on an event queue of its own, which it empties whenever the event loop wakes.
// The seat comes from the registry, not from Qt: Qt 6.4 crashes when asked for a seat on a
// compositor that has none (a headless or kiosk one).
// libwayland-client is opened here, on Wayland only: on X11 its loading (and libffi's) would
// only delay the window. Its header's inline requests name the library's interfaces, which
// are data, so the few requests made here are spelled out over the functions looked up.

#include "KeymapSources.h"

#include "LoadedLibrary.h"

#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr const char *WaylandClient = "libwayland-client.so.0";

// clang-format off
#define PIROLUNE_WAYLAND_FUNCTIONS(X)                                                           \
    X(wl_display_create_queue) X(wl_event_queue_destroy) X(wl_display_roundtrip_queue)          \
    X(wl_display_dispatch_queue_pending) X(wl_proxy_create_wrapper) X(wl_proxy_wrapper_destroy) \
    X(wl_proxy_set_queue) X(wl_proxy_marshal_flags) X(wl_proxy_get_version)                     \
    X(wl_proxy_add_listener) X(wl_proxy_destroy)
// clang-format on

struct Wayland {
#define PIROLUNE_DECLARE(name) decltype(&::name) name = nullptr;
    PIROLUNE_WAYLAND_FUNCTIONS(PIROLUNE_DECLARE)
#undef PIROLUNE_DECLARE
    const wl_interface *registryInterface = nullptr;
    const wl_interface *seatInterface = nullptr;
    const wl_interface *keyboardInterface = nullptr;

    wl_registry *getRegistry(wl_display *display) const
    {
        auto *proxy = reinterpret_cast<wl_proxy *>(display);
        return reinterpret_cast<wl_registry *>(
            wl_proxy_marshal_flags(proxy, WL_DISPLAY_GET_REGISTRY, registryInterface,
                                   wl_proxy_get_version(proxy), 0, nullptr));
    }
    wl_seat *bindSeat(wl_registry *registry, std::uint32_t name, std::uint32_t version) const
    {
        return reinterpret_cast<wl_seat *>(wl_proxy_marshal_flags(
            reinterpret_cast<wl_proxy *>(registry), WL_REGISTRY_BIND, seatInterface, version, 0,
            name, seatInterface->name, version, nullptr));
    }
    wl_keyboard *getKeyboard(wl_seat *seat) const
    {
        auto *proxy = reinterpret_cast<wl_proxy *>(seat);
        return reinterpret_cast<wl_keyboard *>(
            wl_proxy_marshal_flags(proxy, WL_SEAT_GET_KEYBOARD, keyboardInterface,
                                   wl_proxy_get_version(proxy), 0, nullptr));
    }
    template <typename Object, typename Listener>
    void listen(Object *object, const Listener &listener, void *data) const
    {
        wl_proxy_add_listener(reinterpret_cast<wl_proxy *>(object),
                              reinterpret_cast<void (**)(void)>(const_cast<Listener *>(&listener)),
                              data);
    }
    template <typename Object> void destroy(Object *object) const
    {
        wl_proxy_destroy(reinterpret_cast<wl_proxy *>(object));
    }
};

const Wayland *OpenWayland(std::string &why)
{
    return API::OpenOnce<Wayland>(why, [](Wayland &lib, std::string &failure) {
        void *handle = API::OpenLibrary(WaylandClient, failure);
        if (!handle)
            return false;
#define PIROLUNE_RESOLVE(name)                                                                     \
    if (!API::Resolve(handle, WaylandClient, #name, lib.name, failure))                            \
        return false;
        PIROLUNE_WAYLAND_FUNCTIONS(PIROLUNE_RESOLVE)
#undef PIROLUNE_RESOLVE
        return API::Resolve(handle, WaylandClient, "wl_registry_interface", lib.registryInterface,
                            failure) &&
               API::Resolve(handle, WaylandClient, "wl_seat_interface", lib.seatInterface,
                            failure) &&
               API::Resolve(handle, WaylandClient, "wl_keyboard_interface", lib.keyboardInterface,
                            failure);
    });
}

class WaylandKeymap final : public KeyboardLayout::Source {
public:
    WaylandKeymap(const Wayland &lib, wl_display *display, KeymapChanged changed)
        : m_lib(lib)
        , m_changed(std::move(changed))
        , m_context(xkb_context_new(XKB_CONTEXT_NO_FLAGS))
        , m_display(display)
        , m_queue(lib.wl_display_create_queue(display))
    {
        auto *onQueue = static_cast<wl_display *>(m_lib.wl_proxy_create_wrapper(display));
        m_lib.wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(onQueue), m_queue);
        m_registry = m_lib.getRegistry(onQueue);
        m_lib.wl_proxy_wrapper_destroy(onQueue);
        m_lib.listen(m_registry, RegistryListener, this);
        // The globals, then the seat's capabilities, then the keymap that answers the
        // keyboard's creation: the first names are there before the window shows.
        for (int i = 0; i < 3; ++i)
            m_lib.wl_display_roundtrip_queue(m_display, m_queue);
        if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
            m_awake = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [this] {
                m_lib.wl_display_dispatch_queue_pending(m_display, m_queue);
            });
    }

    ~WaylandKeymap() override
    {
        QObject::disconnect(m_awake);
        if (m_keyboard)
            m_lib.destroy(m_keyboard);
        if (m_seat)
            m_lib.destroy(m_seat);
        m_lib.destroy(m_registry);
        m_lib.wl_event_queue_destroy(m_queue);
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
        if (self->m_seat || std::strcmp(interface, self->m_lib.seatInterface->name) != 0)
            return;
        self->m_seat = self->m_lib.bindSeat(registry, name, std::min(version, 4u));
        self->m_lib.listen(self->m_seat, SeatListener, self);
    }

    // A keyboard only on a seat that has one, which may come and go (one plugged in later).
    static void capabilities(void *data, wl_seat *seat, std::uint32_t capabilities)
    {
        auto *self = static_cast<WaylandKeymap *>(data);
        const bool keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
        if (keyboard && !self->m_keyboard) {
            self->m_keyboard = self->m_lib.getKeyboard(seat);
            self->m_lib.listen(self->m_keyboard, KeyboardListener, self);
        } else if (!keyboard && self->m_keyboard) {
            self->m_lib.destroy(self->m_keyboard);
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

    const Wayland &m_lib;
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
    std::string why;
    const Wayland *lib = OpenWayland(why);
    if (!lib) {
        qWarning("Cannot follow the keyboard layout: %s", why.c_str());
        return nullptr;
    }
    auto source = std::make_unique<WaylandKeymap>(*lib, display, std::move(changed));
    // With no seat there is no keymap to follow: the names stay those of no layout.
    if (!source->hasSeat())
        return nullptr;
    return source;
}
