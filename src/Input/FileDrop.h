#pragma once

// Takes a file dropped anywhere on a window. The window alone would miss drops on its text
// boxes: they take drops themselves, and being read-only they refuse every one, so the
// drop never reaches the window. One local file is taken; anything else is refused where
// it is dragged, so that the pointer shows it will not drop.

#include <QObject>

class QWidget;

class FileDrop : public QObject {
    Q_OBJECT

public:
    // Takes drops on window and on each of its widgets that takes drops, for as long as the
    // window lives.
    static FileDrop *install(QWidget *window);

signals:
    void fileDropped(const QString &path);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};
