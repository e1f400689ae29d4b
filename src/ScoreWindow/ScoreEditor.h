#pragma once

// Editing the melody in the score, as in a text box: the caret and the selection moved by
// clicks and keys, notes taken away, moved up and down or dragged to another pitch, and cut,
// copied and pasted with other programs. Every change is a request to the document; the view
// only shows it.

#include <QObject>
#include <QPoint>

#include <cstdint>

class MelodyDocument;
class QAction;
class QKeyEvent;
class QMouseEvent;
class QWidget;
class ScoreView;
struct Selection;

class ScoreEditor : public QObject {
    Q_OBJECT

public:
    ScoreEditor(MelodyDocument &document, ScoreView *view);

    // 切り取り, コピー, 貼り付け, 削除 and すべてを選択, with their keys, for the window's menus.
    QList<QAction *> actions() const { return m_actions; }
    // Ends a drag of a note's pitch, putting the note back; false when there was none.
    bool cancelDrag();

signals:
    // A note the user picked or moved, to be heard.
    void noteChosen(std::uint8_t note);
    // An edit that would take the melody past the notes it may hold.
    void tooManyNotes();
    // Why a paste changed nothing, in one line.
    void pasteRefused(const QString &why);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool keyPressed(QKeyEvent *event);
    void mousePressed(QMouseEvent *event);
    void mouseMoved(QMouseEvent *event);
    void mouseReleased();
    void select(Selection selection, int passedNote = -1);
    void removeForward();
    void cut();
    void copy();
    void paste();
    void transpose(int steps);
    void previewDrag(int steps);

    MelodyDocument &m_document;
    ScoreView *m_view;
    QWidget *m_viewport;
    QList<QAction *> m_actions;
    struct Drag {
        int note = -1; // the note whose head is dragged, -1 for none
        int fromY = 0;
        std::uint8_t pitch = 0; // where it started
        std::uint8_t shown = 0; // where it stands now
    } m_drag;
};
