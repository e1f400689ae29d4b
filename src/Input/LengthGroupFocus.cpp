#include "LengthGroupFocus.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QRadioButton>

#include <algorithm>

LengthGroupFocus::LengthGroupFocus(std::span<QRadioButton *const> group, QObject *parent)
    : QObject(parent)
    , m_group(group.begin(), group.end())
{
    for (QRadioButton *button : m_group)
        button->installEventFilter(this);
    // Told after the focus events of each move: the next move starts afresh.
    connect(qApp, &QApplication::focusChanged, this, [this] { m_focusWasInGroup = false; });
}

bool LengthGroupFocus::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::FocusOut:
        m_focusWasInGroup = true;
        return false;
    case QEvent::FocusIn: {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        const bool fromOutside = !std::exchange(m_focusWasInGroup, false);
        // Coming in with Tab lands on the chosen option. Within the group the focus moves
        // by the arrow keys, which are left as they are.
        QRadioButton *target = chosen();
        if (fromOutside && target && target != watched &&
            (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason))
            target->setFocus(reason);
        return false;
    }
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
            return false;
        const bool backward = key->key() == Qt::Key_Backtab ||
                              (key->key() == Qt::Key_Tab && key->modifiers() & Qt::ShiftModifier);
        if (key->key() != Qt::Key_Tab && !backward)
            return false;
        if (QWidget *next = beyondGroup(static_cast<QWidget *>(watched), !backward)) {
            next->setFocus(backward ? Qt::BacktabFocusReason : Qt::TabFocusReason);
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

bool LengthGroupFocus::contains(const QObject *widget) const
{
    return std::find(m_group.begin(), m_group.end(), widget) != m_group.end();
}

QRadioButton *LengthGroupFocus::chosen() const
{
    const auto found =
        std::find_if(m_group.begin(), m_group.end(), [](auto *b) { return b->isChecked(); });
    return found == m_group.end() ? nullptr : *found;
}

// The next stop of the window's Tab order outside the group, by the rules Qt's own Tab
// follows.
QWidget *LengthGroupFocus::beyondGroup(QWidget *from, bool forward) const
{
    QWidget *window = from->window();
    for (QWidget *w = from;;) {
        w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
        if (w == from)
            return nullptr;
        if (!contains(w) && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() &&
            w->isVisibleTo(window) && w->isEnabled() && w->window() == window)
            return w;
    }
}
