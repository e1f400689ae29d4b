#pragma once

// Printing the score, for the window's file commands: the print module is opened on the
// first print (PrintModule.h says why), from beside the program as it is installed.

#include "PrintModule.h"

#include <string>

namespace Printing {

// The dialog over over, and the score printed where it says; failed, and why, when the
// module cannot be opened.
Outcome Print(QWidget *over, const Melody &melody, std::string &why);

} // namespace Printing
