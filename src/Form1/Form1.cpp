#include "Form1.h"

#include "ui_Form1.h"

#include "AudioWriter.h"
#include "Directory.h"
#include "FileCommands.h"
#include "FileDrop.h"
#include "KeyboardLayout.h"
#include "LengthGroupFocus.h"
#include "Listener.h"
#include "LocalPath.h"
#include "NoteDisplay.h"
#include "NoteKeys.h"
#include "ReadOnlyInputGuard.h"
#include "ScoreEditor.h"
#include "ScoreWindow.h"
#include "Sound.h"
#include "Vocabulary.h"
#include "WindowKeys.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QMenu>

namespace {

// The playback item of the note display's menu, with its key in the menu's key column.
QString playbackText(bool playing)
{
    return (playing ? QStringLiteral("停止") : QStringLiteral("再生")) + QLatin1Char('\t') +
           QKeySequence(Qt::Key_Space).toString(QKeySequence::NativeText);
}

// Both redo keys on every desktop, whatever the platform's own list holds.
QList<QKeySequence> redoKeys()
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Redo);
    for (const QKeySequence &key :
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)}) {
        if (!keys.contains(key))
            keys << key;
    }
    return keys;
}

// Save As has no key in some platforms' lists (Qt's own X11 one among them).
QList<QKeySequence> saveCopyKeys()
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::SaveAs);
    if (const QKeySequence key(Qt::CTRL | Qt::SHIFT | Qt::Key_S); !keys.contains(key))
        keys << key;
    return keys;
}

} // namespace

Form1::Form1(Sound *sound, QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::Form1>())
    , m_files(new FileCommands(this, m_document))
    , m_sound(sound)
{
    ui->setupUi(this);
    m_listener = new Listener(m_document, m_sound, this);
    Command2 = {ui->Command2_0, ui->Command2_1, ui->Command2_2, ui->Command2_3,
                ui->Command2_4, ui->Command2_5, ui->Command2_6, ui->Command2_7};
    Option1 = {ui->Option1_0, ui->Option1_1, ui->Option1_2, ui->Option1_3, ui->Option1_4};

    // In one go: the list's model then tells of one insertion, not of 128.
    QStringList instruments;
    instruments.reserve(static_cast<qsizetype>(InstrumentList.size()));
    for (std::string_view name : InstrumentList)
        instruments << QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    ui->Combo1->addItems(instruments);

    for (int i = 0; i < static_cast<int>(Command2.size()); ++i)
        connect(Command2[i], &QPushButton::clicked, this, [this, i] { Command2_Click(i); });
    connect(ui->CreateMidi, &QAction::triggered, this, &Form1::CreateMidi_Click);
    connect(ui->AllClear, &QAction::triggered, this, &Form1::AllClear_Click);

    // The keyboard: notes, playback, and what input methods and Tab may do.
    connectKeys(this);
    ReadOnlyInputGuard::install(ui->Text1);
    ReadOnlyInputGuard::install(ui->Text2);
    new LengthGroupFocus(Option1, this);

    // Each key's tool tip names its computer keys as the user's layout prints them.
    auto *layout = new KeyboardLayout(this);
    const auto nameKeys = [this, layout] {
        for (int i = 0; i < static_cast<int>(Command2.size()); ++i)
            Command2[i]->setToolTip(NoteKeyHint(i, Command2[i]->text(), layout->names()));
    };
    nameKeys();
    connect(layout, &KeyboardLayout::namesChanged, this, nameKeys);

    createActions();
    connectListening();
    connect(FileDrop::install(this), &FileDrop::fileDropped, this,
            qOverload<const QString &>(&Form1::openFile));
    ui->Text1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->Text1, &QWidget::customContextMenuRequested, this, &Form1::showNoteDisplayMenu);

    connectDocument();
    connectSound();

    // The layout gives the client area; the menu bar comes on top of it.
    resize(ui->centralWidget->minimumSize() + QSize(0, ui->menuBar->sizeHint().height()));
    Form_Load();
}

Form1::~Form1() = default;

void Form1::createActions()
{
    // Undo and redo work wherever the focus is in the window, and stay off the menu bar.
    m_undoAction = m_document.undoStack()->createUndoAction(this, QStringLiteral("元に戻す"));
    m_undoAction->setShortcuts(QKeySequence::Undo);
    m_redoAction = m_document.undoStack()->createRedoAction(this, QStringLiteral("やり直し"));
    m_redoAction->setShortcuts(redoKeys());
    addActions({m_undoAction, m_redoAction});

    // Opening and saving a copy work wherever the focus is, and stay off the menu bar too.
    m_openAction = new QAction(QStringLiteral("開く…"), this);
    m_openAction->setObjectName(QStringLiteral("Open"));
    m_openAction->setShortcuts(QKeySequence::Open);
    connect(m_openAction, &QAction::triggered, this, &Form1::Open_Click);
    m_saveCopyAction = new QAction(QStringLiteral("コピーを保存…"), this);
    m_saveCopyAction->setObjectName(QStringLiteral("SaveCopy"));
    m_saveCopyAction->setShortcuts(saveCopyKeys());
    connect(m_saveCopyAction, &QAction::triggered, this, &Form1::SaveCopy_Click);
    addActions({m_openAction, m_saveCopyAction});

    // Playback is found in the note display's menu too; its key is Space, taken by the keys.
    m_playAction = new QAction(playbackText(false), this);
    connect(m_playAction, &QAction::triggered, this, &Form1::togglePlayback);
    // Writing an audio file: in the same menu, with a key that works wherever the focus is.
    m_audioAction = new QAction(QStringLiteral("音声ファイル作成…"), this);
    m_audioAction->setObjectName(QStringLiteral("CreateAudio"));
    m_audioAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    m_audioAction->setEnabled(false);
    connect(m_audioAction, &QAction::triggered, m_files, &FileCommands::createAudio);
    connect(m_files, &FileCommands::audioAvailable, m_audioAction, &QAction::setEnabled);
    addAction(m_audioAction);
    // The score: its window, its printing and its sheet files, with keys that work in both
    // windows.
    m_scoreAction = new QAction(QStringLiteral("楽譜を表示"), this);
    m_scoreAction->setObjectName(QStringLiteral("ShowScore"));
    m_scoreAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M));
    connect(m_scoreAction, &QAction::triggered, this, &Form1::showScore);
    m_printAction = new QAction(QStringLiteral("印刷…"), this);
    m_printAction->setObjectName(QStringLiteral("PrintScore"));
    m_printAction->setShortcuts(QKeySequence::Print);
    connect(m_printAction, &QAction::triggered, this,
            [this] { m_files->printScore(commandWindow()); });
    m_sheetAction = new QAction(QStringLiteral("楽譜ファイル作成…"), this);
    m_sheetAction->setObjectName(QStringLiteral("CreateSheet"));
    connect(m_sheetAction, &QAction::triggered, this,
            [this] { m_files->createSheet(commandWindow()); });
    addActions({m_scoreAction, m_printAction, m_sheetAction});
}

void Form1::connectKeys(QWidget *window)
{
    auto *keys = new WindowKeys(window);
    connect(keys, &WindowKeys::noteKey, this, &Form1::Command2_Click);
    connect(keys, &WindowKeys::playKey, this, &Form1::togglePlayback);
    connect(keys, &WindowKeys::stopKey, this, [this, window] {
        // A drag of a note's pitch is put back first, as Esc does in any editor.
        if (m_score && window == m_score.get() && m_score->editor()->cancelDrag())
            return;
        if (m_sound && m_sound->isPlaying())
            m_sound->stop();
        else
            m_document.setSelection(Selection::at(m_document.sequence().count()));
    });
    // Escape stops listening as it stops playback.
    connect(keys, &WindowKeys::stopKey, m_listener, &Listener::stop);
}

void Form1::connectListening()
{
    // 「聴き取り」 and its key, in this window and, through its menu bar, the score's.
    addAction(m_listener->action());
    connect(m_listener, &Listener::entered, this, [this](int index) {
        if (m_score)
            m_score->showNote(index);
    });
}

void Form1::connectSound()
{
    if (!m_sound)
        return;
    connect(m_sound, &Sound::noteSounding, this, [this](int index) {
        // The playback may start at a selected note: its notes count from there.
        index += m_playedFrom;
        m_highlight->show(index);
        if (m_score)
            m_score->setSounding(index);
    });
    connect(m_sound, &Sound::playingChanged, this, [this](bool playing) {
        m_playAction->setText(playbackText(playing));
        if (!playing) {
            m_highlight->clear();
            if (m_score)
                m_score->setSounding(-1);
        }
    });
}

void Form1::connectDocument()
{
    // The controls show the document, and what the user picks in them goes to it.
    auto *display = new NoteDisplay(ui->Text1, m_document);
    m_highlight = std::make_unique<NoteHighlight>(ui->Text1, *display);
    connect(&m_document, &MelodyDocument::programChanged, ui->Combo1, &QComboBox::setCurrentIndex);
    connect(ui->Combo1, &QComboBox::currentIndexChanged, &m_document,
            [this](int index) { m_document.setProgram(static_cast<std::int16_t>(index)); });
    connect(&m_document, &MelodyDocument::lengthChanged, this, &Form1::showLength);
    for (QRadioButton *option : Option1) {
        connect(option, &QRadioButton::toggled, this, [this](bool checked) {
            if (!checked)
                return;
            std::array<bool, LengthTable.size()> selected{};
            for (std::size_t i = 0; i < Option1.size(); ++i)
                selected[i] = Option1[i]->isChecked();
            m_document.setLengthTicks(LengthTicks(selected));
        });
    }
    showLength(m_document.lengthTicks());
    // Nothing plays on into a melody that another has replaced.
    connect(&m_document, &MelodyDocument::replacing, this, &Form1::stopPlayback);
}

void Form1::showLength(std::uint8_t ticks)
{
    for (std::size_t i = 0; i < LengthTable.size(); ++i) {
        if (LengthTable[i].ticks == ticks)
            Option1[i]->setChecked(true);
    }
}

void Form1::Form_Load()
{
    ui->Combo1->setCurrentIndex(0);

    // Without a start directory there is nowhere safe to write: the path stays empty,
    // and writing to it fails as a file that cannot be created.
    const auto directory = API::CurrentDirectory();
    if (directory) {
        m_outputPath = *directory + "/test.mid";
        ui->Text2->setText(API::DecodedPath(m_outputPath));
    }
    m_files->setStartDirectory(directory.value_or(std::string()));
    ui->Text1->setFocus();
}

void Form1::Command2_Click(int Index)
{
    if (!m_document.enterKey(Index)) {
        ShowError(this, QMessageBox::Warning, QStringLiteral("これ以上音符を入力できません。"));
        return;
    }
    if (m_score)
        m_score->showNote(m_document.selection().caret - 1);
    if (m_sound) {
        m_sound->playKey(KeyTable[static_cast<std::size_t>(Index)].note, m_document.lengthTicks(),
                         m_document.program());
        m_listener->keySounded(m_document.lengthTicks());
    }
}

void Form1::CreateMidi_Click()
{
    m_files->writeMidiFile(m_outputPath);
}

void Form1::AllClear_Click()
{
    m_document.clear();
}

void Form1::Open_Click()
{
    if (const auto path = m_files->askOpenPath())
        openFile(*path);
}

void Form1::openFile(const QString &path)
{
    openFile(API::EncodedPath(path));
}

void Form1::openFile(const std::string &path)
{
    m_files->openFile(path);
}

void Form1::SaveCopy_Click()
{
    m_files->saveCopy();
}

void Form1::togglePlayback()
{
    if (!m_sound)
        return;
    if (m_sound->isPlaying()) {
        m_sound->stop();
        return;
    }
    // With notes selected, from the first of them to the end.
    Melody melody = m_document.melody();
    const Selection selection = m_document.selection();
    m_playedFrom = selection.empty() ? 0 : selection.start();
    melody.notes.erase(melody.notes.begin(), melody.notes.begin() + m_playedFrom);
    m_highlight->begin(m_document.notes());
    m_sound->play(melody);
}

void Form1::stopPlayback()
{
    if (m_sound)
        m_sound->stop();
}

void Form1::showNoteDisplayMenu(const QPoint &position)
{
    // The display's own items first, then ours.
    std::unique_ptr<QMenu> menu(ui->Text1->createStandardContextMenu(position));
    menu->addSeparator();
    menu->addAction(m_playAction);
    menu->addSeparator();
    menu->addAction(m_openAction);
    menu->addAction(m_saveCopyAction);
    menu->addAction(m_audioAction);
    menu->addAction(m_sheetAction);
    menu->addSeparator();
    menu->addAction(m_undoAction);
    menu->addAction(m_redoAction);
    menu->addSeparator();
    menu->addAction(m_scoreAction);
    menu->addAction(m_listener->action());
    menu->exec(ui->Text1->viewport()->mapToGlobal(position));
}

void Form1::setAudioWriter(AudioWriter *writer)
{
    m_files->setAudioWriter(writer);
}

void Form1::showScore()
{
    if (!m_score) {
        // The main window's commands, and its keys, do the same in the score window.
        m_score = std::make_unique<ScoreWindow>(
            m_document, QList<QAction *>{m_printAction, m_sheetAction, m_listener->action()},
            QList<QAction *>{m_undoAction, m_redoAction},
            QList<QAction *>{m_openAction, m_saveCopyAction, m_audioAction, m_scoreAction});
        // What the user picks or moves in the score is heard, as a key is, and is no note
        // sung in.
        connect(m_score->editor(), &ScoreEditor::noteChosen, this, [this](std::uint8_t note) {
            if (!m_sound)
                return;
            m_sound->playKey(note, m_document.lengthTicks(), m_document.program());
            m_listener->keySounded(m_document.lengthTicks());
        });
        connect(m_score->editor(), &ScoreEditor::tooManyNotes, this, [this] {
            ShowError(m_score.get(), QMessageBox::Warning,
                      QStringLiteral("これ以上音符を入力できません。"));
        });
        // The program ends with the main window, whether or not this one is open.
        m_score->setAttribute(Qt::WA_QuitOnClose, false);
        connectKeys(m_score.get());
        connect(FileDrop::install(m_score.get()), &FileDrop::fileDropped, this,
                qOverload<const QString &>(&Form1::openFile));
    }
    m_score->show();
    m_score->raise();
    m_score->activateWindow();
}

QWidget *Form1::commandWindow()
{
    // A command given in the score window shows its dialogs over that window.
    if (m_score && QApplication::activeWindow() == m_score.get())
        return m_score.get();
    return this;
}

void Form1::closeEvent(QCloseEvent *event)
{
    // The program ends with its window, also while a file is written.
    m_files->cancelAll();
    m_listener->stop();
    if (m_score)
        m_score->close();
    QMainWindow::closeEvent(event);
}
