#pragma once

// The program's main window. It shows the melody document in its controls and turns the
// user's events (start-up, a key, "MIDIファイル作成", "クリア", opening a file, saving a copy)
// into requests to the document and the file commands. It connects the parts beside them:
// sound, the keyboard, drops, listening, and the score window, which shows the same document
// on a staff and shares its keys.

#include "MelodyDocument.h"
#include "NoteHighlight.h"

#include <QMainWindow>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class AudioWriter;
class FileCommands;
class Listener;
class QAction;
class QPushButton;
class QRadioButton;
class ScoreWindow;
class Sound;

namespace Ui {
class Form1;
}

class Form1 : public QMainWindow {
    Q_OBJECT

public:
    // With no sound the window works as ever, silently.
    explicit Form1(Sound *sound = nullptr, QWidget *parent = nullptr);
    ~Form1() override;

    MelodyDocument &document() { return m_document; }
    const NoteSequence &sequence() const { return m_document.sequence(); }
    std::uint8_t lengthTicks() const { return m_document.lengthTicks(); }
    std::int16_t program() const { return m_document.program(); }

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

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createActions();
    void connectKeys(QWidget *window);
    void connectSound();
    void connectListening();
    void connectDocument();

    void Form_Load();
    void Command2_Click(int Index);
    void CreateMidi_Click();
    void AllClear_Click();
    void Open_Click();
    void SaveCopy_Click();
    void togglePlayback();
    void stopPlayback();
    void showNoteDisplayMenu(const QPoint &position);
    void showLength(std::uint8_t ticks);
    QWidget *commandWindow();

    MelodyDocument m_document;
    std::unique_ptr<Ui::Form1> ui;
    std::array<QPushButton *, 8> Command2{};
    std::array<QRadioButton *, 5> Option1{};
    std::string m_outputPath; // the path shown in Text2, in the file system's encoding
    FileCommands *m_files;
    Sound *m_sound;
    Listener *m_listener = nullptr;
    QAction *m_undoAction = nullptr;
    QAction *m_redoAction = nullptr;
    QAction *m_playAction = nullptr;
    QAction *m_openAction = nullptr;
    QAction *m_saveCopyAction = nullptr;
    QAction *m_audioAction = nullptr;
    QAction *m_scoreAction = nullptr;
    QAction *m_printAction = nullptr;
    QAction *m_sheetAction = nullptr;
    std::unique_ptr<NoteHighlight> m_highlight;
    int m_playedFrom = 0; // the melody's note that the playback started at
    std::unique_ptr<ScoreWindow> m_score;
};
