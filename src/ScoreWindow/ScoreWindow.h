#pragma once

// The second window, 「楽譜」: the document's melody on a staff, as it is at every moment
// while the window is shown; hidden, it catches up when shown again. The melody is edited
// here as in a text box (ScoreEditor), with an 「編集」 menu. The main window tells it the note
// that sounds. The keys and commands of the main window are the main window's own actions,
// shared, so that they do here what they do there.

#include <QMainWindow>

class MelodyDocument;
class QAction;
class ScoreEditor;
class ScoreView;

class ScoreWindow : public QMainWindow {
    Q_OBJECT

public:
    // menuCommands stand on the window's menu bar and in the score's own menu; editCommands
    // (undo and redo) head the 「編集」 menu; keyCommands only lend their keys. The actions stay
    // their owner's.
    ScoreWindow(MelodyDocument &document, const QList<QAction *> &menuCommands,
                const QList<QAction *> &editCommands, const QList<QAction *> &keyCommands,
                QWidget *parent = nullptr);
    ~ScoreWindow() override;

    ScoreView *view() const { return m_view; }
    ScoreEditor *editor() const { return m_editor; }

    // The note the playback sounds, marked and kept in view; -1 for none.
    void setSounding(int noteIndex);
    // Scrolls so that the note is in view.
    void showNote(int noteIndex);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void follow();
    void showScoreMenu(const QPoint &position);

    MelodyDocument &m_document;
    ScoreView *m_view;
    ScoreEditor *m_editor;
    QList<QAction *> m_menuCommands;
    QList<QAction *> m_editCommands;
    QList<QAction *> m_zoomActions;
};
