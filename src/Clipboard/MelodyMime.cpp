/*
 * Puts a melody on the clipboard in several forms at once and reads one back from whatever forms
 * are offered. Reading goes from the forms that hold a score or MIDI data down to plain text, and
 * the first one that is present and within the bound decides the outcome, even when its reader
 * refuses it. A form over the bound is passed over but remembered, so that the final message can
 * name the size as the cause.
 */
#include "MelodyMime.h"

#include "Captions.h"
#include "LocalPath.h"
#include "MidiLayout.h"
#include "MusicXmlWriter.h"
#include "OpenMelodyFile.h"

#include <QMimeData>
#include <QUrl>

#include <span>

namespace Clipboard {

namespace {

// Copies the bytes, so the span may come from a temporary that ends with the statement.
QByteArray BytesOf(std::span<const std::uint8_t> bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// Only borrows: the byte array must stay alive and unchanged while the span is in use.
std::span<const std::uint8_t> SpanOf(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

// A file that opens but has no notes counts as a failure here, so a paste that succeeds holds at
// least one note.
Pasted PastedOf(const OpenOutcome &opened)
{
    // One line on the status bar, as the command line prints a refusal of several reasons.
    if (!opened.melody)
        return {std::nullopt,
                QString::fromStdString(opened.why).replace(QLatin1Char('\n'), QLatin1Char(' '))};
    if (opened.melody->notes.empty())
        return {std::nullopt, QStringLiteral("貼り付ける音符がありません。")};
    return {opened.melody->notes, {}};
}

// A form's bytes, unless they are too many to read.
std::optional<QByteArray> FormOf(const QMimeData &data, const QString &type)
{
    if (!data.hasFormat(type))
        return std::nullopt;
    QByteArray bytes = data.data(type);
    if (bytes.size() > MaxBytes)
        return std::nullopt;
    return bytes;
}

const QString TooLarge = QStringLiteral("クリップボードの内容が大きすぎます。");

} // namespace

std::unique_ptr<QMimeData> MimeDataOf(const Melody &melody)
{
    auto data = std::make_unique<QMimeData>();
    data->setText(QString::fromStdString(CaptionsOf(melody.notes)));
    const std::string score = MusicXml::MusicXmlText(melody);
    // An empty score is left out, since NotesOf() would stop at that form and not reach the MIDI
    // one.
    if (!score.empty())
        data->setData(QLatin1String(MusicXmlType), QByteArray::fromStdString(score));
    data->setData(QLatin1String(MidiType),
                  BytesOf(MidiLayout::FileBytes(melody.notes, melody.lengthTicks, melody.program)));
    return data;
}

Pasted NotesOf(const QMimeData &data)
{
    bool tooLarge = false;
    // FormOf() gives nothing both for a missing form and for an oversized one; asking for the
    // format first leaves size as the only reason to set tooLarge.
    const auto read = [&data, &tooLarge](const char *type) -> std::optional<QByteArray> {
        const QString name = QLatin1String(type);
        if (!data.hasFormat(name))
            return std::nullopt;
        auto bytes = FormOf(data, name);
        tooLarge = tooLarge || !bytes;
        return bytes;
    };
    for (const char *type : {MusicXmlType, MusicXmlArchiveType, MidiType, OtherMidiType}) {
        if (const auto bytes = read(type))
            return PastedOf(OpenMelodyBytes(SpanOf(*bytes)));
    }
    if (data.hasUrls()) {
        const QList<QUrl> urls = data.urls();
        // Several URLs, or one that is not a local file, fall through to the text below.
        if (urls.size() == 1 && urls.front().isLocalFile())
            return PastedOf(OpenMelodyFile(API::EncodedPath(urls.front().toLocalFile())));
    }
    if (data.hasText()) {
        const auto bytes = read("text/plain");
        // The flag may come from an earlier form: an oversized score with short captions beside it
        // is reported as too large, and the captions are not pasted.
        if (tooLarge)
            return {std::nullopt, TooLarge};
        const QString text = bytes ? QString::fromUtf8(*bytes) : data.text();
        // A MusicXML score copied as text by an editor.
        if (text.trimmed().startsWith(QLatin1Char('<'))) {
            // Kept in a variable because the span points into it during the call.
            const QByteArray utf8 = text.toUtf8();
            return PastedOf(OpenMelodyBytes(SpanOf(utf8)));
        }
        if (auto notes = NotesOfCaptions(text.toStdString()))
            return {std::move(notes), {}};
        return {std::nullopt, QStringLiteral("クリップボードの文字は音符の名前ではありません。")};
    }
    if (tooLarge)
        return {std::nullopt, TooLarge};
    return {std::nullopt, QStringLiteral("クリップボードに旋律がありません。")};
}

} // namespace Clipboard
