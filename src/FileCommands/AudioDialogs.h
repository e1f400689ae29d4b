#pragma once

// The two dialogs of writing an audio file: where to, and how far it is. The work itself
// is AudioWriter's; these only ask and show.

#include "AudioFile.h"
#include "SaveDialog.h"

#include <QProgressDialog>
#include <QString>

#include <optional>
#include <string>

class AudioWriter;
class QWidget;

using AudioTarget = SaveTarget<Audio::FileType>;

// A save dialog in directory, named test.wav, with the five types; its type follows the
// chosen filter or the name's extension. Asks before replacing a file. Nothing when the
// user cancels.
std::optional<AudioTarget> AskAudioTarget(QWidget *parent, const QString &directory);

// Shows the writer's progress and about how long is left, and cancels it with Cancel.
// Non-modal: the window stays usable meanwhile. Closes itself when the work ends.
class AudioProgressDialog : public QProgressDialog {
    Q_OBJECT

public:
    AudioProgressDialog(AudioWriter *writer, const QString &fileName, QWidget *parent);

private:
    void showProgress(int perMille, int secondsLeft);

    QString m_fileName;
};
