#pragma once

// What the program and its print module agree on. The module holds the print dialog and
// everything that links Qt's print support; the program opens it when the user first
// prints, so that a start never loads that library.

#include "Melody.h"

#include <QString>

class QWidget;

namespace Printing {

enum class Printed { cancelled, printed, failed };

struct Outcome {
    Printed result = Printed::cancelled;
    QString printer; // the printer's name, or the file printed to, when it failed
};

// Asks with the print dialog over over, and prints the melody's score where it says.
using PrintFunction = void (*)(QWidget *over, const Melody &melody, Outcome &outcome);

// The module's one function, under a name of C, so that dlsym finds it.
inline constexpr const char *PrintFunctionName = "pirolune_print_score";

} // namespace Printing
