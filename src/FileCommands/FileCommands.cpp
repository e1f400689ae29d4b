/*
 * Runs the file commands on the document itself: they ask for a path in a dialog, hand the work to
 * a reader or writer and tell a failure in a box. Paths are QString inside the dialogs and encoded
 * std::string outside them. Opening, saving, printing and sheets are done when their call returns.
 * Audio goes on in the writer after createAudio() has returned, and its finished signal brings
 * control back to audioFinished().
 */
#include "FileCommands.h"

#include "AudioDialogs.h"
#include "AudioWriter.h"
#include "LocalPath.h"
#include "MelodyDocument.h"
#include "MidiFile.h"
#include "OpenMelodyFile.h"
#include "ScoreSheet.h"
#include "SheetDialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>

namespace {

// MIDI files first, then everything. Qt's own dialog ignores case in these patterns, but
// the desktop's own dialog need not (GTK's matches them case by case), so each letter names
// both cases; the patterns are kept out of the label, where they would read as noise.
QStringList midiFilters()
{
    return {QStringLiteral("MIDIファイル (*.[mM][iI][dD] *.[mM][iI][dD][iI] *.[sS][mM][fF])"),
            QStringLiteral("すべてのファイル (*)")};
}

// What opens: MIDI files and MusicXML scores together first, then each kind, then everything.
QStringList openFilters()
{
    const QString midi = QStringLiteral("*.[mM][iI][dD] *.[mM][iI][dD][iI] *.[sS][mM][fF]");
    const QString score =
        QStringLiteral("*.[mM][uU][sS][iI][cC][xX][mM][lL] *.[xX][mM][lL] *.[mM][xX][lL]");
    return {QStringLiteral("MIDI・MusicXMLファイル (%1 %2)").arg(midi, score),
            QStringLiteral("MIDIファイル (%1)").arg(midi),
            QStringLiteral("MusicXMLファイル (%1)").arg(score),
            QStringLiteral("すべてのファイル (*)")};
}

void prepareDialog(QFileDialog &dialog, const QString &directory,
                   const QStringList &filters = midiFilters())
{
    dialog.setDirectory(directory);
    dialog.setNameFilters(filters);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
}

const QString NoNotesText = QStringLiteral("音符がありません。先に鍵盤で音符を入力してください。");

// The one name a dialog was accepted with, or nothing.
std::optional<std::string> chosenPath(QFileDialog &dialog)
{
    // exec() holds the caller until the dialog is closed, while events of the rest of the program
    // are still handled.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return API::EncodedPath(dialog.selectedFiles().constFirst());
}

} // namespace

void ShowError(QWidget *parent, QMessageBox::Icon icon, const QString &text)
{
    QMessageBox box(icon, QStringLiteral("エラー"), text, QMessageBox::Ok, parent);
    box.exec();
}

// The window is the Qt parent and so deletes this object. The document is only referred to and
// must exist for as long as commands are run.
FileCommands::FileCommands(QWidget *window, MelodyDocument &document)
    : QObject(window)
    , m_window(window)
    , m_document(document)
{}

void FileCommands::setStartDirectory(const std::string &directory)
{
    m_startDirectory = API::DecodedPath(directory);
}

std::optional<std::string> FileCommands::askOpenPath()
{
    QFileDialog dialog(m_window, QStringLiteral("開く"));
    prepareDialog(dialog, m_startDirectory, openFilters());
    dialog.setFileMode(QFileDialog::ExistingFile);
    return chosenPath(dialog);
}

bool FileCommands::openFile(const std::string &path)
{
    OpenOutcome outcome = OpenMelodyFile(path);
    // The document is touched only once the file has been read, so a failed open leaves the melody
    // and its undo steps as they were. The user is shown why; the reason, when there is one, goes
    // to the log.
    if (!outcome.melody) {
        if (!outcome.reason.empty())
            qWarning("Cannot open %s: %s", path.c_str(), outcome.reason.c_str());
        ShowError(m_window, QMessageBox::Critical,
                  QStringLiteral("ファイルを開けません。\n") + QString::fromStdString(outcome.why));
        return false;
    }
    // open() also marks the melody as saved, so nothing more is needed here.
    m_document.open(std::move(*outcome.melody));
    return true;
}

bool FileCommands::writeMidiFile(const std::string &path)
{
    const MelodySettings settings{path, m_document.lengthTicks(), m_document.program()};
    const WriteOutcome outcome = WriteMidiFile(settings, m_document.sequence());
    // Only a written file marks the document as saved. Both failures leave that mark alone, show
    // their own text and fall through to the false at the end.
    switch (outcome.result) {
    case WriteResult::written:
        m_document.markSaved();
        return true;
    case WriteResult::cannotCreate:
        qWarning("Cannot create %s: %s", settings.path.c_str(), outcome.reason.c_str());
        ShowError(m_window, QMessageBox::Critical, QStringLiteral("ファイルが作成出来ません。"));
        break;
    case WriteResult::cannotWrite:
        qWarning("Cannot write %s: %s", settings.path.c_str(), outcome.reason.c_str());
        ShowError(m_window, QMessageBox::Critical,
                  QStringLiteral("ファイルの書き込みに失敗しました。"));
        break;
    }
    return false;
}

bool FileCommands::saveCopy()
{
    QFileDialog dialog(m_window, QStringLiteral("コピーを保存"));
    prepareDialog(dialog, m_startDirectory);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Added to a name typed without an extension: "tune" is written as "tune.mid".
    dialog.setDefaultSuffix(QStringLiteral("mid"));
    dialog.selectFile(QStringLiteral("test.mid"));
    const auto path = chosenPath(dialog);
    // Without a path, after a cancel, nothing is written and the document's saved mark stays as it
    // was.
    return path && writeMidiFile(*path);
}

void FileCommands::setAudioWriter(AudioWriter *writer)
{
    m_audioWriter = writer;
    // The writer may be null, which leaves audio unavailable; the signal below tells listeners
    // which of the two now holds.
    if (writer)
        connect(writer, &AudioWriter::finished, this, &FileCommands::audioFinished);
    emit audioAvailable(canWriteAudio());
}

bool FileCommands::canWriteAudio() const
{
    return m_audioWriter && !m_audioWriter->busy();
}

void FileCommands::createAudio()
{
    // The melody as it is now: what is entered while the dialogs are open or the file is
    // written belongs to the next one.
    AudioRequest request;
    request.melody = m_document.melody();
    // Also keeps a null writer from being used in the sound font check below.
    if (!canWriteAudio())
        return;
    // This check and the one for notes come before the dialog, so that nobody picks a file name
    // for work that cannot start.
    if (const QString problem = SoundFontProblem(m_audioWriter->soundFont()); !problem.isEmpty()) {
        ShowError(m_window, QMessageBox::Critical, problem);
        return;
    }
    if (request.melody.notes.empty()) {
        ShowError(m_window, QMessageBox::Warning, NoNotesText);
        return;
    }

    const auto target = AskAudioTarget(m_window, m_startDirectory);
    if (!target)
        return;
    request.path = target->path;
    request.type = target->type;
    // Waits until after the dialog, because the request it judges needs the chosen type.
    if (const QString problem = LimitProblem(request); !problem.isEmpty()) {
        ShowError(m_window, QMessageBox::Critical, problem);
        return;
    }
    m_audioWriter->start(std::move(request));
    emit audioAvailable(false);
    // The name is taken from target because request has been moved from. No pointer is kept: the
    // box deletes itself on closing, and cancelAll() finds it as a child of the window.
    new AudioProgressDialog(m_audioWriter, QFileInfo(API::DecodedPath(target->path)).fileName(),
                            m_window);
}

void FileCommands::audioFinished(AudioWriteResult result, const QString &why)
{
    // Sent before the box, which would otherwise hold the news back until it is dismissed. A
    // result other than failed ends without a box.
    emit audioAvailable(true);
    if (result == AudioWriteResult::failed)
        ShowError(m_window, QMessageBox::Critical, why);
}

void FileCommands::printScore(QWidget *over)
{
    // Copied before the dialog opens, so what is printed is the melody as it was when the command
    // was given.
    const Melody melody = m_document.melody();
    QPrinter printer(QPrinter::HighResolution);
    // A4 portrait is what the dialog starts from; the user's choices there are written into the
    // same printer.
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    QPrintDialog dialog(&printer, over);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (!Score::PrintScore(printer, melody)) {
        // Printing to a file leaves the printer name empty, so the log then names the output file.
        qWarning("Cannot print to %s",
                 qPrintable(printer.printerName().isEmpty() ? printer.outputFileName()
                                                            : printer.printerName()));
        ShowError(over, QMessageBox::Critical, QStringLiteral("印刷できませんでした。"));
    }
}

bool FileCommands::createSheet(QWidget *over)
{
    // One copy serves the check for notes and the writing, whatever happens to the document while
    // the dialog is open.
    const Melody melody = m_document.melody();
    if (melody.notes.empty()) {
        ShowError(over, QMessageBox::Warning, NoNotesText);
        return false;
    }
    const auto target = AskSheetTarget(over, m_startDirectory);
    if (!target)
        return false;
    const ScoreFileOutcome outcome = WriteScoreFile(target->path, target->type, melody);
    if (!outcome.written) {
        qWarning("Cannot write %s: %s", target->path.c_str(), outcome.reason.c_str());
        ShowError(over, QMessageBox::Critical, QString::fromStdString(outcome.why));
    }
    return outcome.written;
}

void FileCommands::cancelAll()
{
    // The temporary goes, the old file stays, and the progress dialog must not keep the
    // program alive.
    if (m_audioWriter)
        m_audioWriter->cancel();
    // createAudio() made the window their parent, which is how they are found. close() leaves the
    // deletion to the event loop, so no dialog vanishes while the loop still runs over the list.
    for (auto *dialog : m_window->findChildren<AudioProgressDialog *>())
        dialog->close();
}
