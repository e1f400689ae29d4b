/*
 * Gives the audio save dialog its list of types and ties a progress box to a writer. The box is
 * joined to the writer by signals alone: progress comes in, a cancel goes out, and the end of the
 * work closes the box, which then deletes itself.
 */
#include "AudioDialogs.h"

#include "AudioWriter.h"
#include "SaveDialog.h"

#include <array>

namespace {

// The extensions are the ones the writer gives each type.
constexpr std::array<SaveFilter<Audio::FileType>, 5> Filters{{
    {Audio::FileType::wav, "WAV (*.wav)", "wav"},
    {Audio::FileType::flac, "FLAC (*.flac)", "flac"},
    {Audio::FileType::vorbis, "Ogg Vorbis (*.ogg *.oga)", "ogg"},
    {Audio::FileType::opus, "Opus (*.opus)", "opus"},
    {Audio::FileType::mp3, "MP3 (*.mp3)", "mp3"},
}};

} // namespace

std::optional<AudioTarget> AskAudioTarget(QWidget *parent, const QString &directory)
{
    return AskSaveTarget(parent, QStringLiteral("音声ファイル作成"), directory, Filters,
                         [](const std::string &path) { return Audio::FileTypeOfName(path); });
}

AudioProgressDialog::AudioProgressDialog(AudioWriter *writer, const QString &fileName,
                                         QWidget *parent)
    : QProgressDialog(parent)
    , m_fileName(fileName)
{
    setWindowTitle(QStringLiteral("音声ファイル作成"));
    setCancelButtonText(QStringLiteral("キャンセル"));
    setRange(0, 1000);
    setWindowModality(Qt::NonModal);
    // A full bar must not hide or reset the box; the writer's finished signal closes it.
    setAutoClose(false);
    setAutoReset(false);
    setMinimumDuration(0);
    setAttribute(Qt::WA_DeleteOnClose);
    showProgress(0, -1);
    connect(writer, &AudioWriter::progressed, this, &AudioProgressDialog::showProgress);
    connect(this, &QProgressDialog::canceled, writer, &AudioWriter::cancel);
    // QProgressDialog emits canceled from its close event, so this close also reaches the writer's
    // cancel(), after the work has ended.
    connect(writer, &AudioWriter::finished, this, &QWidget::close);
    // At once, even for work that ends within the moment QProgressDialog would wait.
    QWidget::show();
}

void AudioProgressDialog::showProgress(int perMille, int secondsLeft)
{
    setValue(perMille);
    // Whole percent, cut and not rounded: 457 shows as 45%, 999 as 99%.
    setLabelText(QStringLiteral("%1 を作成しています… %2%\n%3")
                     .arg(m_fileName)
                     .arg(perMille / 10)
                     .arg(TimeLeftText(secondsLeft)));
}
