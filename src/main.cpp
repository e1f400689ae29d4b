#include "Form1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // The two commands sit directly on the menu bar; a global menu would drop them,
    // since it shows only entries that open a menu.
    QApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pirolune"));

    Form1 window;
    window.show();
    return QApplication::exec();
}
