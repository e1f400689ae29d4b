// The least a Qt Widgets program with our kind of window can cost to start: a main window
// with a two-command menu bar, as large as ours, and nothing else.
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

int main(int argc, char *argv[])
{
    QApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Baseline"));

    QMainWindow window;
    window.menuBar()->addAction(QStringLiteral("MIDIファイル作成"));
    window.menuBar()->addAction(QStringLiteral("クリア"));
    // The same size as the real window, so that both draw into backing stores of one size.
    window.resize(456, 519);
    window.show();
    return QApplication::exec();
}
