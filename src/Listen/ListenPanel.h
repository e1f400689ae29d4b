#pragma once

// The small window beside the main one while listening: the level, the note heard now and
// how far it is from that note, a line when listening cannot go on, and 「停止」. It is a
// tool window so that the main window stays as it is.

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

class ListenPanel : public QWidget {
    Q_OBJECT

public:
    explicit ListenPanel(QWidget *window);

    // The level in dB below full scale, and the note heard, if any: its key's name, its
    // distance from that key in cents, and whether it is refused as off the scale.
    void showLevel(double levelDb);
    void showNote(const QString &name, double cents, bool refused);
    void showNoNote();
    // One line: why listening cannot go on, or that the melody is full; empty for none.
    void showMessage(const QString &message);
    // Beside the window, on its right.
    void placeBeside(QWidget *window);

signals:
    void stopRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QProgressBar *m_level;
    QLabel *m_note;
    QLabel *m_cents;
    QLabel *m_message;
    QPushButton *m_stop;
};
