/*
 * Asks where an audio file goes and shows how far its writing has come. One table ties each type
 * to its filter text, and its indexes are the type numbers exchanged with AskSaveName(). The
 * progress dialog is driven by the writer's signals and sends its cancel back to the writer.
 */
#include "AudioDialogs.h"

#include "AudioWriter.h"
#include "SaveDialog.h"

#include <QFile>

#include <array>

namespace {

struct Filter {
    Audio::FileType type;
    const char *text;
};
// The first entry is the type proposed when the dialog opens.
constexpr std::array<Filter, 5> Filters{{
    {Audio::FileType::wav, "WAV (*.wav)"},
    {Audio::FileType::flac, "FLAC (*.flac)"},
    {Audio::FileType::vorbis, "Ogg Vorbis (*.ogg *.oga)"},
    {Audio::FileType::opus, "Opus (*.opus)"},
    {Audio::FileType::mp3, "MP3 (*.mp3)"},
}};

int indexOfName(const QString &name)
{
    return IndexOfType(Filters, Audio::FileTypeOfName(QFile::encodeName(name).toStdString()));
}

} // namespace

std::optional<AudioTarget> AskAudioTarget(QWidget *parent, const QString &directory)
{
    QList<SaveType> types;
    for (const Filter &filter : Filters)
        types.append({QLatin1String(filter.text), QLatin1String(Audio::ExtensionOf(filter.type))});
    const auto choice = AskSaveName(parent, QStringLiteral("音声ファイル作成"), directory,
                                    QStringLiteral("test"), types, indexOfName);
    if (!choice)
        return std::nullopt;
    return AudioTarget{QFile::encodeName(choice->path).toStdString(),
                       Filters[static_cast<std::size_t>(choice->type)].type};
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
    // Reaching 1000 must not hide or reset the dialog: the work ends with the writer's finished
    // signal, not with the last step.
    setAutoClose(false);
    setAutoReset(false);
    setMinimumDuration(0);
    // Closing deletes the dialog, so its creator need not keep a pointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
    showProgress(0, -1);
    connect(writer, &AudioWriter::progressed, this, &AudioProgressDialog::showProgress);
    // QProgressDialog emits canceled on closing too, so cancel() is also called after finished has
    // closed the dialog.
    connect(this, &QProgressDialog::canceled, writer, &AudioWriter::cancel);
    connect(writer, &AudioWriter::finished, this, &QWidget::close);
    // At once, even for work that ends within the moment QProgressDialog would wait.
    QWidget::show();
}

void AudioProgressDialog::showProgress(int perMille, int secondsLeft)
{
    setValue(perMille);
    // The label drops the tenths of a percent: 437 per mille shows as 43%.
    setLabelText(QStringLiteral("%1 を作成しています… %2%\n%3")
                     .arg(m_fileName)
                     .arg(perMille / 10)
                     .arg(TimeLeftText(secondsLeft)));
}
