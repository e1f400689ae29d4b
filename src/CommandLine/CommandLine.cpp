#include "CommandLine.h"

#include <QCommandLineParser>
#include <QFile>

namespace {

// Takes the part of arguments[0] after its last slash, so "/usr/bin/foo" gives "foo". No
// arguments, an empty name and one ending in a slash all lead to the fixed name.
QString ProgramName(const std::vector<std::string> &arguments)
{
    const QString path =
        arguments.empty() ? QString() : QFile::decodeName(QByteArray::fromStdString(arguments[0]));
    const QString name = path.section(QLatin1Char('/'), -1);
    return name.isEmpty() ? QStringLiteral("pirolune") : name;
}

// An argument whose bytes are no valid text in the file system's encoding cannot go through
// the parser's text unchanged (each bad byte would become U+FFFD, and two such names could
// read alike): it stands there for itself by a mark that no decoded text can hold, a lone
// surrogate and its place on the command line, and its bytes are taken back from that.
constexpr char16_t MarkLetter = 0xD800;

QString ForParser(const std::vector<std::string> &arguments, std::size_t index)
{
    const QByteArray bytes = QByteArray::fromStdString(arguments[index]);
    const QString text = QFile::decodeName(bytes);
    if (index == 0 || QFile::encodeName(text) == bytes)
        return text;
    const QString mark = QChar(MarkLetter) + QString::number(index);
    if (text.startsWith(QLatin1String("--")) && text.contains(QLatin1Char('=')))
        return text.left(text.indexOf(QLatin1Char('=')) + 1) + mark;
    // An option that is no text is an unknown option, and the parser says so.
    if (text.startsWith(QLatin1Char('-')))
        return text;
    return mark;
}

// An argument (or an option's value) as it was given, byte for byte.
std::string Given(const std::vector<std::string> &arguments, const QString &value)
{
    if (value.startsWith(QChar(MarkLetter))) {
        const std::string &argument = arguments[value.mid(1).toULongLong()];
        const std::size_t equals = argument.find('=');
        return argument.starts_with("--") && equals != std::string::npos
                   ? argument.substr(equals + 1)
                   : argument;
    }
    // Any other was decoded without loss.
    return QFile::encodeName(value).toStdString();
}

CommandLine Misuse(const QString &program, const QString &what)
{
    // One arg() call with both values replaces the markers in a single pass, so a "%1" inside what
    // stays as it is.
    return {CommandLine::Action::misuse, std::nullopt,
            QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(program, what),
            std::nullopt};
}

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string> &arguments)
{
    const QString program = ProgramName(arguments);
    QStringList decoded;
    for (std::size_t index = 0; index < arguments.size(); ++index)
        decoded << ForParser(arguments, index);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Compose a one-voice melody and save it as a MIDI file."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption exportAudio(
        QStringLiteral("export-audio"),
        QStringLiteral("Write the melody of FILE to OUT as an audio file (.wav, .flac, .ogg, "
                       ".opus or .mp3, by OUT's extension), and exit."),
        QStringLiteral("OUT"));
    const QCommandLineOption exportScore(
        QStringLiteral("export-score"),
        QStringLiteral("Write the melody of FILE to OUT as a score (.pdf, .svg, .png, "
                       ".musicxml or .mxl, by OUT's extension; SVG and PNG one file a page), "
                       "and exit."),
        QStringLiteral("OUT"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(exportAudio);
    parser.addOption(exportScore);
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("A MIDI or MusicXML file to open in the window."),
                                 QStringLiteral("[FILE]"));

    if (!parser.parse(decoded))
        return Misuse(program, parser.errorText());
    if (parser.isSet(help)) {
        // Qt names the program from the running application, which does not exist yet.
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), program);
        return {CommandLine::Action::help, std::nullopt, text, std::nullopt};
    }
    if (parser.isSet(version))
        return {CommandLine::Action::version, std::nullopt,
                QStringLiteral("%1 %2\n").arg(program, QStringLiteral(PIROLUNE_VERSION)),
                std::nullopt};

    // What the options leave is the files; each way of running says how many it takes, and
    // the window takes one at most.
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1)
        return Misuse(
            program,
            QStringLiteral("one file at most can be opened; %1 were given.").arg(files.size()));
    CommandLine line;
    if (parser.isSet(exportAudio)) {
        if (files.isEmpty())
            return Misuse(program,
                          QStringLiteral("--export-audio needs a MIDI or MusicXML file to read."));
        line.action = CommandLine::Action::exportAudio;
        line.output = Given(arguments, parser.value(exportAudio));
    }
    if (parser.isSet(exportScore)) {
        if (parser.isSet(exportAudio))
            return Misuse(program,
                          QStringLiteral("--export-audio and --export-score cannot be given "
                                         "together."));
        if (files.isEmpty())
            return Misuse(program,
                          QStringLiteral("--export-score needs a MIDI or MusicXML file to read."));
        line.action = CommandLine::Action::exportScore;
        line.output = Given(arguments, parser.value(exportScore));
    }
    if (!files.isEmpty())
        line.file = Given(arguments, files.front());
    return line;
}
