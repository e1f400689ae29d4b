#pragma once

// The program's only window. It owns the melody and turns the user's events (start-up, a
// key, "MIDIファイル作成", "クリア", opening a file, saving a copy) into calls on the melody,
// the reader and the writer. It connects the parts beside them: sound, the keyboard, drops,
// and undo.

#include "NoteHighlight.h"
#include "NoteSequence.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QUndoStack>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AudioWriter;
enum class AudioWriteResult;
class QAction;
class QProgressDialog;
class QPushButton;
class QRadioButton;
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

    // Brings back a melody kept from an earlier run, as one undo step, as an open does; it
    // stays unsaved. notes and lengthTicks are as OpenMelody takes them.
    void restoreMelody(std::vector<std::uint8_t> notes, std::optional<std::uint8_t> lengthTicks,
                       std::int16_t program);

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

    void writeTo(const std::string &path);
    MelodyView melodyView();

    void togglePlayback();
    void stopPlayback();
    void showNoteDisplayMenu(const QPoint &position);
    void createAudio();
    void audioFinished(AudioWriteResult result, const QString &why);

    // A modal box with the caption "エラー" and one OK button.
    void showError(QMessageBox::Icon icon, const QString &text);

    std::unique_ptr<Ui::Form1> ui;
    std::array<QPushButton *, 8> Command2{};
    std::array<QRadioButton *, 5> Option1{};
    NoteSequence m_sequence;
    std::string m_outputPath; // the path shown in Text2, in the file system's encoding
    QString m_startDirectory; // where the file dialogs open; empty when there is none

    Sound *m_sound;
    QUndoStack m_undo;
    QAction *m_undoAction;
    QAction *m_redoAction;
    QAction *m_playAction;
    QAction *m_openAction;
    QAction *m_saveCopyAction;
    QAction *m_audioAction;
    AudioWriter *m_audioWriter = nullptr;
    std::unique_ptr<NoteHighlight> m_highlight;
};
