#include "AudioDialogs.h"

#include "AudioWriter.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include <array>

namespace {

struct Filter {
    Audio::FileType type;
    const char *text;
};
constexpr std::array<Filter, 5> Filters{{
    {Audio::FileType::wav, "WAV (*.wav)"},
    {Audio::FileType::flac, "FLAC (*.flac)"},
    {Audio::FileType::vorbis, "Ogg Vorbis (*.ogg *.oga)"},
    {Audio::FileType::opus, "Opus (*.opus)"},
    {Audio::FileType::mp3, "MP3 (*.mp3)"},
}};

Audio::FileType typeOfFilter(const QString &filter)
{
    for (const Filter &known : Filters) {
        if (filter == QLatin1String(known.text))
            return known.type;
    }
    return Audio::FileType::wav;
}

std::optional<Audio::FileType> typeOfName(const QString &name)
{
    return Audio::FileTypeOfName(QFile::encodeName(name).toStdString());
}

} // namespace

std::optional<AudioTarget> AskAudioTarget(QWidget *parent, const QString &directory)
{
    QFileDialog dialog(parent, QStringLiteral("音声ファイル作成"), directory);
    // Qt's own dialog on every desktop: only it lets the name follow the chosen type.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    for (const Filter &filter : Filters)
        filters << QLatin1String(filter.text);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(QStringLiteral("wav"));
    dialog.selectFile(QStringLiteral("test.wav"));

    // Choosing another type renames test.wav to test.flac, so that name and type agree and
    // the question before replacing is asked of the file that will be written.
    QObject::connect(
        &dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString &filter) {
            const QString extension = QLatin1String(Audio::ExtensionOf(typeOfFilter(filter)));
            dialog.setDefaultSuffix(extension);
            const QStringList chosen = dialog.selectedFiles();
            if (chosen.size() != 1 || !typeOfName(chosen[0]))
                return;
            const QFileInfo name(chosen[0]);
            dialog.selectFile(name.completeBaseName() + QLatin1Char('.') + extension);
        });

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().size() != 1)
        return std::nullopt;
    const QString name = dialog.selectedFiles()[0];
    const auto type = typeOfName(name);
    return AudioTarget{QFile::encodeName(name).toStdString(),
                       type ? *type : typeOfFilter(dialog.selectedNameFilter())};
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
    setAutoClose(false);
    setAutoReset(false);
    setMinimumDuration(0);
    setAttribute(Qt::WA_DeleteOnClose);
    showProgress(0, -1);
    connect(writer, &AudioWriter::progressed, this, &AudioProgressDialog::showProgress);
    connect(this, &QProgressDialog::canceled, writer, &AudioWriter::cancel);
    connect(writer, &AudioWriter::finished, this, &QWidget::close);
    // At once, even for work that ends within the moment QProgressDialog would wait.
    QWidget::show();
}

void AudioProgressDialog::showProgress(int perMille, int secondsLeft)
{
    setValue(perMille);
    setLabelText(QStringLiteral("%1 を作成しています… %2%\n%3")
                     .arg(m_fileName)
                     .arg(perMille / 10)
                     .arg(TimeLeftText(secondsLeft)));
}
