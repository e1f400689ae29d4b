#include "ExportScore.h"

#include "OpenMelodyFile.h"
#include "OutputFile.h"
#include "ScoreFiles.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

void SayWhy(const std::string &why, const std::string &reason)
{
    std::string line = why;
    std::replace(line.begin(), line.end(), '\n', ' ');
    if (!reason.empty())
        line += " (" + reason + ")";
    std::fprintf(stderr, "pirolune: %s\n", line.c_str());
}

} // namespace

int ExportScoreCommand(const std::string &output, const std::string &input)
{
    const auto type = ScoreFileTypeOf(output);
    if (!type) {
        std::fprintf(stderr,
                     "pirolune: %s: the name must end in .pdf, .svg, .png, .musicxml or .mxl\n",
                     output.c_str());
        return 2;
    }
    // A signal while the pages of a sheet go in place would leave old and new pages mixed:
    // it waits until the set is whole; at any other time it ends the program at once, with
    // the files being written removed. Set up before the application starts any thread.
    API::HandleStopSignals();
    const OpenOutcome opened = OpenMelodyFile(input);
    if (!opened.melody) {
        SayWhy(input + ": " + opened.why, opened.reason);
        return 1;
    }

    // Fonts and painting need an application, but never a display: the platform is chosen
    // here, on the application's own command line, over anything the environment says.
    static char name[] = "pirolune";
    static char option[] = "-platform";
    static char platform[] = "offscreen";
    char *arguments[] = {name, option, platform, nullptr};
    int count = 3;
    // Standard error is for the one line that says why a sheet was not written; Qt's own
    // notes (such as a missing runtime directory, which nothing here needs) stay out of it.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    std::optional<QGuiApplication> application;
    if (IsSheet(*type))
        application.emplace(count, arguments);

    const ScoreFileOutcome outcome = WriteScoreFile(output, *type, *opened.melody);
    if (!outcome.written) {
        SayWhy(outcome.why, outcome.reason);
        return 1;
    }
    return 0;
}
