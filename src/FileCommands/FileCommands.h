#pragma once

// The window's file commands, each from its dialog to its end: opening a melody, saving a
// copy, writing test.mid, writing an audio file, printing the score and writing its sheets.
// They ask what they must, leave the work to the readers and the writers, and tell a failure
// in the window's own error box. They write the document's melody as it is when asked, and
// open a file's melody into it.

#include <QMessageBox>
#include <QObject>
#include <QString>

#include <optional>
#include <string>

class AudioWriter;
enum class AudioWriteResult;
class MelodyDocument;
class QWidget;

// A modal box over parent with the caption "エラー" and one OK button.
void ShowError(QWidget *parent, QMessageBox::Icon icon, const QString &text);

class FileCommands : public QObject {
    Q_OBJECT

public:
    // Every dialog and box stands over window; the melody is the document's.
    FileCommands(QWidget *window, MelodyDocument &document);

    // Where the dialogs open, in the file system's own encoding; empty for none.
    void setStartDirectory(const std::string &directory);

    // The file the user picks to open, or nothing.
    std::optional<std::string> askOpenPath();
    // Opens the melody of the file at path in the document, as one step of undo, or says in
    // a box why it cannot. True when opened.
    bool openFile(const std::string &path);
    // Writes the document's melody as a MIDI file at path; a failure is told in a box. True
    // when written.
    bool writeMidiFile(const std::string &path);
    // Asks for a name and writes the melody there. True when a copy was written.
    bool saveCopy();

    // Audio files are written with this writer; without one there are none.
    void setAudioWriter(AudioWriter *writer);
    bool canWriteAudio() const;
    // Checks, asks for the file and starts writing the melody as it is now, with its progress
    // shown.
    void createAudio();
    // The print dialog, A4 portrait, over the window the command came from; then the score.
    void printScore(QWidget *over);
    // Asks for a sheet file's name and type and writes the score there. True when written.
    bool createSheet(QWidget *over);
    // Ends every piece of work the commands have running: the window is closing.
    void cancelAll();

signals:
    // Whether an audio file may be asked for now: a writer, and none being written.
    void audioAvailable(bool available);

private:
    void audioFinished(AudioWriteResult result, const QString &why);

    QWidget *m_window;
    MelodyDocument &m_document;
    QString m_startDirectory;
    AudioWriter *m_audioWriter = nullptr;
};
