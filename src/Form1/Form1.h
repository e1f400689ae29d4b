#pragma once

// The program's main window. It owns the melody and turns the user's events (start-up, a
// key, "MIDIファイル作成", "クリア", opening a file, saving a copy) into calls on the melody,
// the reader and the writer. It connects the parts beside them: sound, the keyboard, drops,
// undo, and the score window, which shows the melody on a staff and shares its keys.

#include "Melody.h"
#include "NoteHighlight.h"
#include "NoteSequence.h"

#include <QMainWindow>
#include <QUndoStack>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AudioWriter;
class FileCommands;
class QAction;
class QPushButton;
class QRadioButton;
class ScoreWindow;
class Sound;
struct MelodyView;

namespace Ui {
class Form1;
}

class Form1 : public QMainWindow {
    Q_OBJECT

public:
    // With no sound the window works as ever, silently.
    explicit Form1(Sound *sound = nullptr, QWidget *parent = nullptr);
    ~Form1() override;

    const NoteSequence &sequence() const { return m_sequence; }

    // Opens the melody of the file at path in place of the one shown, as one undo step, or
    // tells in a box why it cannot. Every way of opening a file ends here.
    void openFile(const std::string &path); // in the file system's own encoding
    void openFile(const QString &path);

    // Writes audio files with this writer; without one there is no such command.
    void setAudioWriter(AudioWriter *writer);

    // Opens the score window, or raises it when it is open.
    void showScore();
    // The score window once it has been opened; nothing before.
    ScoreWindow *scoreWindow() const { return m_score.get(); }

    // Brings back a melody kept from an earlier run, as one undo step, as an open does; it
    // stays unsaved. notes and lengthTicks are as OpenMelody takes them.
    void restoreMelody(Melody melody);

    std::uint8_t lengthTicks() const;
    std::int16_t program() const;

signals:
    // The melody, the instrument or the length changed, in any way.
    void stateChanged();
    // What the window holds now is in a file: written, copied or opened.
    void stateSaved();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void Form_Load();
    void Command2_Click(int Index);
    void CreateMidi_Click();
    void AllClear_Click();
    void Open_Click();
    void SaveCopy_Click();

    MelodyView melodyView();

    void togglePlayback();
    void stopPlayback();
    void showNoteDisplayMenu(const QPoint &position);
    void createAudio();
    void updateScore();
    Melody melody() const;
    QWidget *commandWindow();

    std::unique_ptr<Ui::Form1> ui;
    std::array<QPushButton *, 8> Command2{};
    std::array<QRadioButton *, 5> Option1{};
    NoteSequence m_sequence;
    std::string m_outputPath; // the path shown in Text2, in the file system's encoding
    FileCommands *m_files;

    Sound *m_sound;
    QUndoStack m_undo;
    QAction *m_undoAction;
    QAction *m_redoAction;
    QAction *m_playAction;
    QAction *m_openAction;
    QAction *m_saveCopyAction;
    QAction *m_audioAction;
    QAction *m_scoreAction;
    QAction *m_printAction;
    QAction *m_sheetAction;
    std::unique_ptr<NoteHighlight> m_highlight;
    std::unique_ptr<ScoreWindow> m_score;
};
