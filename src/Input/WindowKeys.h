#pragma once

// Takes the note keys, Space and Escape for one window, wherever its focus is, before the
// focused control would: a read-only text box would otherwise eat Space as a page scroll.
// It leaves alone the controls that use those keys themselves: the instrument list, which
// searches by letter, and a button reached with Tab, which Space presses.

#include <QObject>

class QKeyEvent;
class QWidget;

class WindowKeys : public QObject {
    Q_OBJECT

public:
    explicit WindowKeys(QWidget *window);
    ~WindowKeys() override;

signals:
    void noteKey(int keyIndex);
    void playKey(); // Space: play, or stop what plays
    void stopKey(); // Escape

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool take(QWidget *focus, QKeyEvent *event);
    bool isRepeat(const QKeyEvent &event) const;

    QWidget *m_window;
    struct {
        int key = 0;
        quint64 timestamp = 0;
    } m_lastRelease;
};
