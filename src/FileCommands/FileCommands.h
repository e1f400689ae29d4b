#pragma once

// The window's file commands, each from its dialog to its end: opening a melody, saving a
// copy, writing test.mid, writing an audio file, printing the score and writing its sheets. They
// ask what they must, leave the work to the reader and the writers, and tell a failure in the
// window's own error box. The window keeps the melody and its undo steps: it hands these the melody
// as it is, and takes back what a file held.

#include "Melody.h"
#include "MidiFile.h"

#include <QMessageBox>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class AudioWriter;
enum class AudioWriteResult;
struct AudioRequest;
class QWidget;

// A modal box over parent with the caption "エラー" and one OK button.
void ShowError(QWidget *parent, QMessageBox::Icon icon, const QString &text);

class FileCommands : public QObject {
    Q_OBJECT

public:
    // Every dialog and box stands over window.
    explicit FileCommands(QWidget *window);
    // Where the dialogs open, in the file system's own encoding; empty for none.
    void setStartDirectory(const std::string &directory);

    // The file the user picks to open, or nothing.
    std::optional<std::string> askOpenPath();
    // The melody of the file at path, or nothing once a box has said why.
    std::optional<Melody> read(const std::string &path);

    // Writes the melody as settings say; a failure is told in a box. True when written.
    bool write(const MelodySettings &settings, const NoteSequence &sequence);
    // Asks for a name and writes the melody there. True when a copy was written.
    bool saveCopy(std::uint8_t lengthTicks, std::int16_t program, const NoteSequence &sequence);

    // Audio files are written with this writer; without one there are none.
    void setAudioWriter(AudioWriter *writer);
    bool canWriteAudio() const;
    // Checks, asks for the file and starts writing request's melody, with its progress shown.
    void createAudio(AudioRequest request);
    // The print dialog, A4 portrait, over the window the command came from; then the score.
    void printScore(QWidget *over, const Melody &melody);
    // Asks for a sheet file's name and type and writes the score there. True when written.
    bool createSheet(QWidget *over, const Melody &melody);

    // Ends every piece of work the commands have running: the window is closing.
    void cancelAll();

signals:
    // Whether an audio file may be asked for now: a writer, and none being written.
    void audioAvailable(bool available);

private:
    void audioFinished(AudioWriteResult result, const QString &why);

    QWidget *m_window;
    QString m_startDirectory;
    AudioWriter *m_audioWriter = nullptr;
};
