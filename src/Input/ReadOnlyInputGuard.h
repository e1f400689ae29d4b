#pragma once

// Keeps input methods away from a read-only text box. Qt's read-only text boxes still say
// that they take input-method text, so an input method composes the typed letters inside
// them (and may commit them there when the focus leaves). Guarded, the box says no, the
// keys arrive as plain key presses, and no composed text reaches it.

#include <QObject>

class QWidget;

class ReadOnlyInputGuard : public QObject {
    Q_OBJECT

public:
    // Guards box for as long as it lives.
    static void install(QWidget *box);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};
