#include "WindowKeys.h"

#include "NoteKeys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>

WindowKeys::WindowKeys(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    // On the application, because a key goes to the focused control and reaches the window
    // only if that control lets it pass.
    qApp->installEventFilter(this);
}

WindowKeys::~WindowKeys()
{
    qApp->removeEventFilter(this);
}

bool WindowKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    // A key travels up from the focused control; it is judged once, where it starts.
    auto *focus = qobject_cast<QWidget *>(watched);
    if (!focus || focus != QApplication::focusWidget() || focus->window() != m_window)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (event->type() == QEvent::KeyRelease) {
        m_lastRelease = {key->key(), key->timestamp()};
        return false;
    }
    return take(focus, key);
}

bool WindowKeys::isRepeat(const QKeyEvent &event) const
{
    // X11 repeats a held key as a release and a press with the same time stamp. Qt tells
    // them from a real release by looking ahead for the press, which on a busy machine has
    // not always arrived yet; the time stamps always match.
    return event.isAutoRepeat() ||
           (m_lastRelease.key == event.key() && m_lastRelease.timestamp == event.timestamp() &&
            event.timestamp() != 0);
}

bool WindowKeys::take(QWidget *focus, QKeyEvent *event)
{
    // The instrument list searches by letter and opens on Space; Escape it has no use for.
    if (qobject_cast<QComboBox *>(focus) && event->key() != Qt::Key_Escape)
        return false;

    if (const int keyIndex = NoteKeyIndex(*event); keyIndex >= 0) {
        // Held down, a key enters one note, not a stream of them.
        if (!isRepeat(*event))
            emit noteKey(keyIndex);
        return true;
    }
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (event->key()) {
    case Qt::Key_Space:
        if (qobject_cast<QAbstractButton *>(focus))
            return false;
        if (!isRepeat(*event))
            emit playKey();
        return true;
    case Qt::Key_Escape:
        emit stopKey();
        return true;
    default:
        return false;
    }
}
