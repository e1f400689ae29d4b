#pragma once

// What the program was asked to do on its command line. Read before any window or display
// exists, so that help, the version and wrong use work also where there is no display.

#include <QString>

#include <optional>
#include <string>
#include <vector>

struct CommandLine {
    enum class Action {
        run,         // start the window, and open file if one is given
        help,        // print text on standard output and end
        version,     // likewise
        misuse,      // print text on standard error and end with status 2
        exportAudio, // write file's melody to output as an audio file, with no window
        exportScore, // write file's melody to output as a sheet of music, with no window
    };
    Action action = Action::run;
    std::optional<std::string> file; // as given, in the file system's own encoding
    QString text;
    std::optional<std::string> output; // for exportAudio and exportScore, likewise
};

// arguments are the program's argv, the program's own name first.
CommandLine ParseCommandLine(const std::vector<std::string> &arguments);
