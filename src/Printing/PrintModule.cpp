/*
 * Sets up a printer, lets the user choose in the dialog, and draws the score only once that is
 * accepted; the exported function just forwards to this work, and the result goes back through
 * outcome.
 */
#include "PrintModule.h"

#include "ScoreSheet.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>

namespace {

void PrintScore(QWidget *over, const Melody &melody, Printing::Outcome &outcome)
{
    QPrinter printer(QPrinter::HighResolution);
    // Set before the dialog opens, so that A4 portrait is where the user starts and a change made
    // there still holds.
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    QPrintDialog dialog(&printer, over);
    if (dialog.exec() != QDialog::Accepted) {
        outcome.result = Printing::Printed::cancelled;
        return;
    }
    if (Score::PrintScore(printer, melody)) {
        outcome.result = Printing::Printed::printed;
        return;
    }
    // Only this path fills in outcome.printer.
    outcome.result = Printing::Printed::failed;
    outcome.printer =
        printer.printerName().isEmpty() ? printer.outputFileName() : printer.printerName();
}

} // namespace

extern "C" __attribute__((visibility("default"))) void
pirolune_print_score(QWidget *over, const Melody &melody, Printing::Outcome &outcome)
{
    // The pointer's type is checked here, where the function is, not where it is looked up.
    static_assert(std::is_same_v<decltype(&PrintScore), Printing::PrintFunction>);
    PrintScore(over, melody, outcome);
}
