#include "AudioWriter.h"
#include "Engine.h"
#include "FluidSound.h"
#include "Form1.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    // The two commands sit directly on the menu bar; a global menu would drop them,
    // since it shows only entries that open a menu.
    QApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pirolune"));
    // Lets the desktop match the window to its menu entry, and so to the entry's icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.pirolune.Pirolune"));
    // Built in, so that the window has its icon also when the program runs uninstalled.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/io.github.pirolune.Pirolune.svg")));

    FluidSound sound;
    AudioWriter audioWriter(Audio::DefaultSoundFont());
    Form1 window(&sound);
    window.setAudioWriter(&audioWriter);
    window.show();
    // Only now: the window is up before the SoundFont loads or a server is reached.
    sound.start();
    return QApplication::exec();
}
