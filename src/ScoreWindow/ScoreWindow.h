#pragma once

// The second window, 「楽譜」: the melody on a staff, as the main window has it at every
// moment. It holds no melody of its own; the main window hands it the notes, length and
// instrument after each change, and the note that sounds. The keys and commands of the main
// window are the main window's own actions, shared, so that they do here what they do there.

#include "Melody.h"

#include <QMainWindow>

class QAction;
class ScoreView;

class ScoreWindow : public QMainWindow {
    Q_OBJECT

public:
    // menuCommands stand on the window's menu bar and in the score's own menu; keyCommands
    // only lend their keys. The actions stay their owner's.
    ScoreWindow(const QList<QAction *> &menuCommands, const QList<QAction *> &keyCommands,
                QWidget *parent = nullptr);
    ~ScoreWindow() override;

    ScoreView *view() const { return m_view; }

    void setMelody(const Melody &melody);
    // The note the playback sounds, marked and kept in view; -1 for none.
    void setSounding(int noteIndex);
    // Scrolls so that the note is in view.
    void showNote(int noteIndex);

private:
    void showScoreMenu(const QPoint &position);

    ScoreView *m_view;
    QList<QAction *> m_menuCommands;
    QList<QAction *> m_zoomActions;
};
