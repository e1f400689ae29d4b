#pragma once

class QWidget;

namespace Recovery {

// SIGTERM (as at logout), SIGINT and SIGHUP end the program as closing the window does,
// with status 0, also while a box is open, so that what ends it is a clean end. Where the
// handlers cannot be set up, the signals keep their default.
void EndOnSignals(QWidget &window);

} // namespace Recovery
