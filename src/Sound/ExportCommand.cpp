/*
 * Renders a MIDI file to an audio file from the command line. ExportAudioCommand settles the file
 * type, the SoundFont, the melody and the limits in that order, returning at the first that fails,
 * and only then hands the request to WriteAudioFile. Failures after the type check are told
 * through sayWhy.
 */
#include "ExportCommand.h"

#include "AudioWriter.h"
#include "Engine.h"
#include "FileSystem.h"
#include "OpenMelodyFile.h"
#include "OutputFile.h"

#include <cstdio>

namespace {

// One line: what failed, with the file's name as it was given (byte for byte, whatever its
// encoding) and the system's words.
void sayWhy(const std::string &file, const QString &why, const std::string &reason)
{
    QString line = why;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (!reason.empty())
        line += QStringLiteral(" (") + QString::fromStdString(reason) + QLatin1Char(')');
    // An empty file name drops its colon too, so that a SoundFont problem, which belongs to
    // neither the input nor the output, reads as the program's name and the words alone.
    std::fprintf(stderr, "pirolune: %s%s%s\n", file.c_str(), file.empty() ? "" : ": ",
                 line.toUtf8().constData());
}

} // namespace

int ExportAudioCommand(const std::string &output, const std::string &input)
{
    const std::string soundFont = Audio::DefaultSoundFont();
    const auto type = Audio::FileTypeOfName(output);
    if (!type) {
        std::fprintf(stderr,
                     "pirolune: %s: the name must end in .wav, .flac, .ogg, .opus or .mp3\n",
                     output.c_str());
        return 2;
    }
    if (const QString problem = SoundFontProblem(soundFont); !problem.isEmpty()) {
        sayWhy({}, problem, {});
        return 1;
    }
    const OpenOutcome opened = OpenMelodyFile(input);
    if (!opened.melody) {
        sayWhy(input, QString::fromStdString(opened.why), opened.reason);
        return 1;
    }
    const AudioRequest request{output, *type, *opened.melody};
    if (const QString problem = LimitProblem(request); !problem.isEmpty()) {
        sayWhy(output, problem, {});
        return 1;
    }

    // Ctrl+C during a long render ends it at once, and takes the unfinished file with it.
    API::HandleStopSignals();
    const bool showProgress = API::IsTerminal(stderr);
    int shown = -1;
    // Stays false throughout: WriteAudioFile takes a flag to watch, but here an interruption comes
    // by signal instead.
    const std::atomic<bool> cancel{false};
    const auto outcome = WriteAudioFile(request, soundFont, cancel, [&](double fraction) {
        // The fraction is cut to whole percents, so 0.509 gives 50, and the text is printed again
        // only when that number changes; the carriage return puts it over the one before.
        const int percent = static_cast<int>(fraction * 100);
        if (showProgress && percent != shown) {
            shown = percent;
            std::fprintf(stderr, "\r%s: %3d %%", output.c_str(), percent);
        }
    });
    // While shown is still -1 no progress was printed, and there is no line to end.
    if (showProgress && shown >= 0)
        std::fprintf(stderr, "\n");
    if (outcome.result != AudioWriteResult::written) {
        sayWhy(output, outcome.why, outcome.reason);
        return 1;
    }
    return 0;
}
