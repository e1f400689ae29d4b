#include "ReadOnlyInputGuard.h"

#include <QInputMethodQueryEvent>
#include <QWidget>

void ReadOnlyInputGuard::install(QWidget *box)
{
    box->installEventFilter(new ReadOnlyInputGuard(box));
}

bool ReadOnlyInputGuard::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::InputMethodQuery: {
        // The box answers what it is asked (cursor position and the like), except that it
        // takes input-method text.
        auto *query = static_cast<QInputMethodQueryEvent *>(event);
        watched->event(query);
        if (query->queries() & Qt::ImEnabled)
            query->setValue(Qt::ImEnabled, false);
        return true;
    }
    case QEvent::InputMethod:
        return true;
    default:
        return false;
    }
}
