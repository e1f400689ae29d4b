#include "CommandLine.h"

#include <QCommandLineParser>
#include <QFile>

#include <algorithm>

namespace {

QString ProgramName(const std::vector<std::string> &arguments)
{
    const QString path =
        arguments.empty() ? QString() : QFile::decodeName(QByteArray::fromStdString(arguments[0]));
    const QString name = path.section(QLatin1Char('/'), -1);
    return name.isEmpty() ? QStringLiteral("pirolune") : name;
}

CommandLine Misuse(const QString &program, const QString &what)
{
    return {CommandLine::Action::misuse, std::nullopt,
            QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(program, what)};
}

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string> &arguments)
{
    const QString program = ProgramName(arguments);
    QStringList decoded;
    for (const std::string &argument : arguments)
        decoded << QFile::decodeName(QByteArray::fromStdString(argument));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Compose a one-voice melody and save it as a MIDI file."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("A MIDI file to open in the window."),
                                 QStringLiteral("[FILE]"));

    if (!parser.parse(decoded))
        return Misuse(program, parser.errorText());
    if (parser.isSet(help)) {
        // Qt names the program from the running application, which does not exist yet.
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), program);
        return {CommandLine::Action::help, std::nullopt, text};
    }
    if (parser.isSet(version))
        return {CommandLine::Action::version, std::nullopt,
                QStringLiteral("%1 %2\n").arg(program, QStringLiteral(PIROLUNE_VERSION))};

    // What the options leave is the files; each way of running says how many it takes, and
    // the window takes one at most.
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1)
        return Misuse(
            program,
            QStringLiteral("one file at most can be opened; %1 were given.").arg(files.size()));
    CommandLine line;
    if (!files.isEmpty()) {
        // The file as it was given: decoding may have lost bytes that are no valid text.
        const auto given = std::find_if(
            arguments.begin() + 1, arguments.end(), [&files](const std::string &argument) {
                return QFile::decodeName(QByteArray::fromStdString(argument)) == files.front();
            });
        line.file =
            given != arguments.end() ? *given : QFile::encodeName(files.front()).toStdString();
    }
    return line;
}
