// The X server's keymap, and word of every change to it. Qt 6.4 reads the new keymap
// itself but tells the program nothing, so this listens to the same XKB events Qt asked the
// server for, on Qt's own connection.

#include "KeymapSources.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QTimer>

#include <xcb/xcb.h>
// The header names a field "explicit", which is a word of C++.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

namespace {

struct KeymapFree {
    void operator()(xkb_keymap *keymap) const { xkb_keymap_unref(keymap); }
};
struct ContextFree {
    void operator()(xkb_context *context) const { xkb_context_unref(context); }
};

// The fields every XKB event starts with.
struct XkbEventHead {
    std::uint8_t response_type;
    std::uint8_t xkbType;
    std::uint16_t sequence;
    xcb_timestamp_t time;
    std::uint8_t deviceID;
};

class X11Keymap final : public KeyboardLayout::Source, public QAbstractNativeEventFilter {
public:
    X11Keymap(xcb_connection_t *connection, KeymapChanged changed)
        : m_connection(connection)
        , m_changed(std::move(changed))
        , m_context(xkb_context_new(XKB_CONTEXT_NO_FLAGS))
    {
        if (!m_context || !xkb_x11_setup_xkb_extension(m_connection, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                                       XKB_X11_MIN_MINOR_XKB_VERSION,
                                                       XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS,
                                                       nullptr, nullptr, &m_firstEvent, nullptr))
            return;
        // setxkbmap sends a burst of notices; the keymap is read once, after them.
        m_reread.setSingleShot(true);
        m_reread.setInterval(0);
        QObject::connect(&m_reread, &QTimer::timeout, [this] { reread(); });
        // The first read too waits for the event loop: reading and compiling the keymap
        // held back the window by about 0.6 ms, and the names serve only tool tips, which
        // cannot show before the window does.
        m_reread.start();
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~X11Keymap() override
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *head = static_cast<const XkbEventHead *>(message);
        if ((head->response_type & 0x7f) != m_firstEvent)
            return false;
        switch (head->xkbType) {
        case XCB_XKB_NEW_KEYBOARD_NOTIFY:
        case XCB_XKB_MAP_NOTIFY:
            m_reread.start();
            break;
        case XCB_XKB_STATE_NOTIFY: {
            const auto *state = static_cast<const xcb_xkb_state_notify_event_t *>(message);
            if (state->deviceID == m_device && m_keymap && state->group != m_layout) {
                m_layout = state->group;
                m_changed(m_keymap.get(), m_layout);
            }
            break;
        }
        default:
            break;
        }
        return false; // Qt needs them too
    }

private:
    void reread()
    {
        m_device = xkb_x11_get_core_keyboard_device_id(m_connection);
        if (m_device < 0)
            return;
        std::unique_ptr<xkb_keymap, KeymapFree> keymap(xkb_x11_keymap_new_from_device(
            m_context.get(), m_connection, m_device, XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (!keymap)
            return;
        if (xkb_state *state =
                xkb_x11_state_new_from_device(keymap.get(), m_connection, m_device)) {
            m_layout = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
            xkb_state_unref(state);
        }
        m_keymap = std::move(keymap);
        m_changed(m_keymap.get(), m_layout);
    }

    xcb_connection_t *m_connection;
    KeymapChanged m_changed;
    std::unique_ptr<xkb_context, ContextFree> m_context;
    std::unique_ptr<xkb_keymap, KeymapFree> m_keymap;
    std::int32_t m_device = -1;
    xkb_layout_index_t m_layout = 0;
    std::uint8_t m_firstEvent = 0;
    QTimer m_reread;
};

} // namespace

std::unique_ptr<KeyboardLayout::Source> X11KeymapSource(xcb_connection_t *connection,
                                                        KeymapChanged changed)
{
    return std::make_unique<X11Keymap>(connection, std::move(changed));
}
