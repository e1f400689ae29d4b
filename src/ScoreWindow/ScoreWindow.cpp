#include "ScoreWindow.h"

#include "MelodyDocument.h"
#include "ScoreEditor.h"
#include "ScoreView.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QShowEvent>
#include <QStatusBar>

namespace {

// Ctrl+plus on every keyboard: on a US one plus is Shift+=, which Qt names Ctrl+=, and the
// keypad's plus comes as Ctrl++ with the keypad modifier.
QList<QKeySequence> zoomInKeys()
{
    // The platform's own bindings come first and so supply the primary shortcut; the others are
    // added only where the platform lacks them.
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::ZoomIn);
    for (const QKeySequence &key :
         {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal),
          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Plus)}) {
        if (!keys.contains(key))
            keys << key;
    }
    return keys;
}

QList<QKeySequence> zoomOutKeys()
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::ZoomOut);
    if (const QKeySequence key(Qt::CTRL | Qt::Key_Minus); !keys.contains(key))
        keys << key;
    return keys;
}

} // namespace

ScoreWindow::ScoreWindow(MelodyDocument &document, const QList<QAction *> &menuCommands,
                         const QList<QAction *> &editCommands, const QList<QAction *> &keyCommands,
                         QWidget *parent)
    : QMainWindow(parent)
    , m_document(document)
    , m_view(new ScoreView(this))
    , m_editor(new ScoreEditor(document, m_view))
    , m_menuCommands(menuCommands)
{
    setWindowTitle(QStringLiteral("楽譜"));
    setCentralWidget(m_view);
    // As the main window has them: each command directly on the bar, and the edits in a menu
    // of their own.
    menuBar()->addActions(menuCommands);
    m_editCommands = editCommands;
    m_editCommands << nullptr << m_editor->actions();
    QMenu *edit = menuBar()->addMenu(QStringLiteral("編集"));
    for (QAction *action : m_editCommands) {
        if (action)
            edit->addAction(action);
        else
            edit->addSeparator();
    }
    addActions(editCommands);
    addActions(keyCommands);
    // Why a paste changed nothing, in a label of the status bar, so that a screen reader
    // reads it too; until the melody changes.
    auto *why = new QLabel(this);
    why->setObjectName(QStringLiteral("PasteRefused"));
    statusBar()->addWidget(why, 1);
    connect(m_editor, &ScoreEditor::pasteRefused, why, &QLabel::setText);
    // Cleared only when it says something: clearing an empty label lays out and repaints the
    // status bar, on every key.
    connect(&document, &MelodyDocument::changed, why, [why] {
        if (!why->text().isEmpty())
            why->clear();
    });

    auto *zoomIn = new QAction(QStringLiteral("拡大"), this);
    zoomIn->setObjectName(QStringLiteral("ZoomIn"));
    zoomIn->setShortcuts(zoomInKeys());
    connect(zoomIn, &QAction::triggered, this, [this] { m_view->zoomIn(); });
    auto *zoomOut = new QAction(QStringLiteral("縮小"), this);
    zoomOut->setObjectName(QStringLiteral("ZoomOut"));
    zoomOut->setShortcuts(zoomOutKeys());
    connect(zoomOut, &QAction::triggered, this, [this] { m_view->zoomOut(); });
    auto *resetZoom = new QAction(QStringLiteral("元の大きさ"), this);
    resetZoom->setObjectName(QStringLiteral("ResetZoom"));
    resetZoom->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    connect(resetZoom, &QAction::triggered, this, [this] { m_view->resetZoom(); });
    m_zoomActions = {zoomIn, zoomOut, resetZoom};
    addActions(m_zoomActions);

    // The keys of the main window reach this one through its focused control.
    m_view->setFocus();
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_view, &QWidget::customContextMenuRequested, this, &ScoreWindow::showScoreMenu);

    connect(&document, &MelodyDocument::changed, this, &ScoreWindow::follow);
    resize(760, 520);
}

ScoreWindow::~ScoreWindow() = default;

void ScoreWindow::follow()
{
    // A hidden score is brought up to date when it is shown again.
    if (isVisible())
        m_view->setMelody(m_document.melody());
}

void ScoreWindow::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    if (event->spontaneous())
        return;
    // Closed, the score leaves the keys to enter notes at the end again, as the main window
    // alone has them.
    m_editor->cancelDrag();
    m_document.setSelection(Selection::at(m_document.sequence().count()));
}

void ScoreWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (event->spontaneous())
        return;
    m_view->setMelody(m_document.melody());
    // Where the notes are entered, as the note display shows them.
    m_view->showNote(m_document.sequence().count() - 1);
}

void ScoreWindow::setSounding(int noteIndex)
{
    m_view->setSounding(noteIndex);
}

void ScoreWindow::showNote(int noteIndex)
{
    m_view->showNote(noteIndex);
}

void ScoreWindow::showScoreMenu(const QPoint &position)
{
    QMenu menu;
    menu.addActions(m_menuCommands);
    menu.addSeparator();
    for (QAction *action : m_editCommands) {
        if (action)
            menu.addAction(action);
        else
            menu.addSeparator();
    }
    menu.addSeparator();
    menu.addActions(m_zoomActions);
    menu.exec(m_view->viewport()->mapToGlobal(position));
}
