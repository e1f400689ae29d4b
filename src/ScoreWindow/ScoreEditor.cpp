/*
 * Turns keys, mouse events and edit actions on the score into requests to the document, whose
 * selectionChanged signal then brings the view up to date. An event filter takes keys from the
 * view and mouse events from its viewport. Caret moves and clicks go through select(), which also
 * decides which note is heard. A pitch drag is the exception to this path: from press to release
 * it lives in m_drag and is painted from a copy of the melody, and the document hears of it once,
 * on release.
 */
#include "ScoreEditor.h"

#include "MelodyDocument.h"
#include "MelodyMime.h"
#include "ScoreView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>

namespace {

QAction *editAction(QObject *parent, const QString &text, const QList<QKeySequence> &keys)
{
    auto *action = new QAction(text, parent);
    action->setShortcuts(keys);
    // Only while the score has the focus: the main window's note display keeps its own copy.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    return action;
}

} // namespace

// The view is the parent of the editor and of its actions, so they go when it goes. The document
// is held by reference and must outlive them.
ScoreEditor::ScoreEditor(MelodyDocument &document, ScoreView *view)
    : QObject(view)
    , m_document(document)
    , m_view(view)
    , m_viewport(view->viewport())
{
    QAction *cut =
        editAction(view, QStringLiteral("切り取り"), QKeySequence::keyBindings(QKeySequence::Cut));
    cut->setObjectName(QStringLiteral("Cut"));
    connect(cut, &QAction::triggered, this, &ScoreEditor::cut);
    QAction *copy =
        editAction(view, QStringLiteral("コピー"), QKeySequence::keyBindings(QKeySequence::Copy));
    copy->setObjectName(QStringLiteral("Copy"));
    connect(copy, &QAction::triggered, this, &ScoreEditor::copy);
    QAction *paste = editAction(view, QStringLiteral("貼り付け"),
                                QKeySequence::keyBindings(QKeySequence::Paste));
    paste->setObjectName(QStringLiteral("Paste"));
    connect(paste, &QAction::triggered, this, &ScoreEditor::paste);
    QAction *remove = editAction(view, QStringLiteral("削除"), {QKeySequence(Qt::Key_Delete)});
    remove->setObjectName(QStringLiteral("Delete"));
    connect(remove, &QAction::triggered, this, &ScoreEditor::removeForward);
    QAction *all = editAction(view, QStringLiteral("すべてを選択"),
                              QKeySequence::keyBindings(QKeySequence::SelectAll));
    all->setObjectName(QStringLiteral("SelectAll"));
    // Goes through select() as the keys do, so that a selection that comes to a single note is
    // heard.
    connect(all, &QAction::triggered, this,
            [this] { select(Caret::all(m_document.sequence().count())); });
    m_actions = {cut, copy, paste, remove, all};
    view->addActions(m_actions);

    // Only a selection can be cut; anything can be copied.
    const auto enable = [cut](Selection selection) {
        cut->setEnabled(!selection.empty());
    };
    connect(&document, &MelodyDocument::selectionChanged, this, enable);
    // The signal tells only of later changes, so the selection that already stands is applied by
    // hand, here and to the view below.
    enable(document.selection());
    connect(&document, &MelodyDocument::selectionChanged, view, &ScoreView::setSelection);
    view->setSelection(document.selection());

    view->installEventFilter(this);
    m_viewport->installEventFilter(this);
}

bool ScoreEditor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && event->type() == QEvent::KeyPress)
        return keyPressed(static_cast<QKeyEvent *>(event));
    // Compared by address alone: events still come while the view is being destroyed.
    if (watched != m_viewport)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends this in place of the second press of a quick pair; without it that press could not
    // select a note or start a drag.
    case QEvent::MouseButtonDblClick:
        mousePressed(static_cast<QMouseEvent *>(event));
        return true;
    case QEvent::MouseMove:
        mouseMoved(static_cast<QMouseEvent *>(event));
        return true;
    case QEvent::MouseButtonRelease:
        mouseReleased();
        return true;
    default:
        return false;
    }
}

bool ScoreEditor::keyPressed(QKeyEvent *event)
{
    const Selection selection = m_document.selection();
    const int count = m_document.sequence().count();
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    // With Ctrl, Alt or the like held, the key is left to the view. The keypad modifier is let
    // through because the keypad's own arrows carry it.
    if (event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))
        return false;
    switch (event->key()) {
    case Qt::Key_Left:
        // The caret stands between notes: going left from 3 passes note 2, going right from 3
        // passes note 3. With Shift, with a selection or at the end of the melody, no passed note
        // is given.
        select(Caret::left(selection, extend),
               !extend && selection.empty() && selection.caret > 0 ? selection.caret - 1 : -1);
        return true;
    case Qt::Key_Right:
        select(Caret::right(selection, count, extend),
               !extend && selection.empty() && selection.caret < count ? selection.caret : -1);
        return true;
    case Qt::Key_Home:
        select(Caret::home(selection, extend));
        return true;
    case Qt::Key_End:
        select(Caret::end(selection, count, extend));
        return true;
    case Qt::Key_Up:
        transpose(1);
        return true;
    case Qt::Key_Down:
        transpose(-1);
        return true;
    case Qt::Key_Backspace:
        m_document.removeBackward();
        return true;
    default:
        return false;
    }
}

void ScoreEditor::select(Selection selection, int passedNote)
{
    m_document.setSelection(selection);
    // What the user lands on is heard: one note selected, or the note the caret passed.
    const Selection now = m_document.selection();
    // A selection of one note wins over passedNote; an empty or longer one falls back on it. The
    // range check below keeps -1 silent and the index within the melody.
    const int note = now.size() == 1 ? now.start() : passedNote;
    if (note >= 0 && note < m_document.sequence().count())
        emit noteChosen(m_document.notes()[static_cast<std::size_t>(note)]);
}

void ScoreEditor::mousePressed(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_view->setFocus(Qt::MouseFocusReason);
    const int note = m_view->noteAt(event->position().toPoint());
    if (note < 0) {
        // Away from the notes: where the keys enter them, at the end.
        select(Selection::at(m_document.sequence().count()));
        return;
    }
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    select(Caret::clickNote(m_document.selection(), note, extend));
    // A click with Shift only extends the selection. A drag starts with both pitches equal, so
    // letting go without moving changes nothing.
    if (!extend) {
        const std::uint8_t pitch = m_document.notes()[static_cast<std::size_t>(note)];
        m_drag = {note, event->position().toPoint().y(), pitch, pitch};
    }
}

void ScoreEditor::mouseMoved(QMouseEvent *event)
{
    if (m_drag.note < 0 || !(event->buttons() & Qt::LeftButton))
        return;
    // Measured from where the press was, not from the last move, so small moves add up and going
    // back to the start gives the first pitch again.
    previewDrag(m_view->stepsBetween(m_drag.fromY, event->position().toPoint().y()));
}

void ScoreEditor::previewDrag(int steps)
{
    // Past either end of the eight, the note stays at the last key.
    std::optional<std::uint8_t> pitch;
    // Walks back towards 0 until StepOf() gives a pitch: if 5 steps are asked and only 3 exist, it
    // tries 5, 4, then 3. It ends only on a pitch, so 0 steps must give one.
    for (int tried = steps; !pitch; tried += tried > 0 ? -1 : 1)
        pitch = StepOf(m_drag.pitch, tried);
    // Moves within the same step neither repaint nor sound the note again.
    if (*pitch == m_drag.shown)
        return;
    m_drag.shown = *pitch;
    // Shown, and heard, as it goes; the document changes once, when the note is let go.
    Melody shown = m_document.melody();
    // Only the copy changes; the document keeps the old pitch, from which cancelDrag() restores
    // the view.
    shown.notes[static_cast<std::size_t>(m_drag.note)] = *pitch;
    m_view->setMelody(shown);
    emit noteChosen(*pitch);
}

void ScoreEditor::mouseReleased()
{
    // The drag is cleared before the document is asked, so whatever the change sets off finds none
    // in progress.
    const Drag drag = std::exchange(m_drag, {});
    if (drag.note >= 0 && drag.shown != drag.pitch)
        m_document.replaceNote(drag.note, drag.shown);
}

bool ScoreEditor::cancelDrag()
{
    if (m_drag.note < 0)
        return false;
    // Cleared first, so that the button's release, still to come, finds no drag and edits nothing.
    m_drag = {};
    m_view->setMelody(m_document.melody());
    return true;
}

void ScoreEditor::removeForward()
{
    m_document.removeForward();
}

void ScoreEditor::transpose(int steps)
{
    // Silent when the document reports no change. Otherwise the first selected note stands for
    // them all, and its index is not checked here: success must mean that a note is there.
    if (m_document.transposeSelection(steps))
        emit noteChosen(
            m_document.notes()[static_cast<std::size_t>(m_document.selection().start())]);
}

void ScoreEditor::copy()
{
    // The clipboard takes ownership of the data, hence release().
    QApplication::clipboard()->setMimeData(
        Clipboard::MimeDataOf(m_document.selectedMelody()).release());
}

void ScoreEditor::cut()
{
    // The action is disabled for an empty selection as well; this check keeps such a cut from
    // replacing what the clipboard holds and from reaching removeForward(), which Delete shares.
    if (m_document.selection().empty())
        return;
    // Copied before the removal, which takes away the selected notes that copy() reads.
    copy();
    m_document.removeForward();
}

void ScoreEditor::paste()
{
    const QMimeData *data = QApplication::clipboard()->mimeData();
    if (!data) {
        emit pasteRefused(QStringLiteral("クリップボードに旋律がありません。"));
        return;
    }
    // The data still belongs to the clipboard, so it is read at once and not kept.
    const Clipboard::Pasted pasted = Clipboard::NotesOf(*data);
    if (!pasted.notes) {
        emit pasteRefused(pasted.why);
        return;
    }
    // Clipboard trouble was answered above with a reason of its own; a refusal by the document
    // itself is reported as too many notes.
    if (!m_document.replaceSelection(*pasted.notes))
        emit tooManyNotes();
}
