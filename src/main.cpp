#include "AudioWriter.h"
#include "CommandLine.h"
#include "EndSignals.h"
#include "Engine.h"
#include "ExportCommand.h"
#include "ExportScore.h"
#include "FluidSound.h"
#include "Form1.h"
#include "Keeper.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

#include <cstdio>
#include <optional>

namespace {

// The window icon, built in so that the window has it also when the program runs uninstalled.
// Read as PNG and nothing else: left to find out the format, Qt would load every image plugin
// to ask it. The sizes are those that tools/window-icons renders, smallest first as Qt hands
// them on.
QIcon WindowIcon()
{
    QIcon icon;
    for (const int size : {16, 32, 64, 128}) {
        QImageReader png(QStringLiteral(":/icons/%1.png").arg(size), "png");
        png.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(png.read()));
    }
    return icon;
}

// Decoding the icon's PNG files takes about half a millisecond of every start,
// and the desktop reads the icon whenever it changes: it is given once the window is on the
// screen, not before.
class IconOnceShown : public QObject {
public:
    explicit IconOnceShown(QWindow *window)
        : QObject(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            QApplication::setWindowIcon(WindowIcon());
            deleteLater();
        }
        return false;
    }
};

void SetWindowIconOnceShown(QWidget &window)
{
    if (QWindow *handle = window.windowHandle())
        new IconOnceShown(handle);
    else
        QApplication::setWindowIcon(WindowIcon());
}

} // namespace

int main(int argc, char *argv[])
{
    // Before the application, which would need a display: help, the version and wrong use
    // must work without one.
    const CommandLine line = ParseCommandLine(std::vector<std::string>(argv, argv + argc));
    switch (line.action) {
    case CommandLine::Action::run:
        break;
    case CommandLine::Action::help:
    case CommandLine::Action::version:
        std::fputs(line.text.toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Action::misuse:
        std::fputs(line.text.toLocal8Bit().constData(), stderr);
        return 2;
    case CommandLine::Action::exportAudio:
        // No application at all: no display and no sound server are needed.
        return ExportAudioCommand(*line.output, *line.file);
    case CommandLine::Action::exportScore:
        // An application of its own on the offscreen platform: no display is needed.
        return ExportScoreCommand(*line.output, *line.file);
    }

    // The two commands sit directly on the menu bar; a global menu would drop them,
    // since it shows only entries that open a menu.
    QApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pirolune"));
    // Lets the desktop match the window to its menu entry, and so to the entry's icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.pirolune.Pirolune"));
    // Qt's own texts (its dialogs, the note display's Copy and Select All) in the language the
    // rest of the window speaks, whatever the desktop's locale. Without the translations they
    // stay English and all else works.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                     QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);

    FluidSound sound;
    AudioWriter audioWriter(Audio::DefaultSoundFont());
    Form1 window(&sound);
    window.setAudioWriter(&audioWriter);
    Recovery::EndOnSignals(window);
    window.show();
    SetWindowIconOnceShown(window);
    // From the running window, as every other way opens a file, so that a refusal's box
    // stands over the window. The keeper and the sound start there too, after the window has
    // been sent to the screen: neither need hold it back, and nothing can change the melody
    // before the event loop runs. The file the user named comes first; a kept melody is then
    // offered over it, so that 「復元」 shows it with the file one Ctrl+Z away and 「破棄」
    // leaves the file: neither loses anything.
    std::optional<Recovery::Keeper> keeper;
    QTimer::singleShot(0, &window, [&window, &line, &keeper, &sound] {
        keeper.emplace(window.document(), &window, Recovery::Keeper::DefaultFolder());
        sound.start();
        if (line.file)
            window.openFile(*line.file);
        keeper->offer();
    });
    const int status = QApplication::exec();
    if (keeper)
        keeper->flush();
    return status;
}
