// The plainest Qt program that sounds FluidSynth on a click: a window as large as ours with a
// two-command menu bar and one key, at the place of our ソ key; FluidSynth with its default
// settings, the same SoundFont, and its own pulseaudio driver; the key strikes the same note
// at the same velocity and lets it go after the same quarter note. What it costs to start,
// to sound a key and to sit silent is the least that a program like ours can cost.
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include <fluidsynth.h>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Baseline"));

    fluid_settings_t *settings = new_fluid_settings();
    fluid_settings_setstr(settings, "audio.driver", "pulseaudio");
    fluid_synth_t *synth = new_fluid_synth(settings);
    if (fluid_synth_sfload(synth, "/usr/share/sounds/sf2/default-GM.sf2", 1) == FLUID_FAILED)
        std::fprintf(stderr, "sounding_baseline: no SoundFont\n");
    fluid_audio_driver_t *driver = new_fluid_audio_driver(settings, synth);
    if (!driver)
        std::fprintf(stderr, "sounding_baseline: no audio driver\n");

    QMainWindow window;
    window.menuBar()->addAction(QStringLiteral("MIDIファイル作成"));
    window.menuBar()->addAction(QStringLiteral("クリア"));
    auto *central = new QWidget;
    central->setMinimumSize(456, 500);
    auto *key = new QPushButton(QStringLiteral("ソ"), central);
    key->setGeometry(232, 40, 41, 113);
    QObject::connect(key, &QPushButton::clicked, [synth] {
        fluid_synth_noteon(synth, 0, 67, 127);
        QTimer::singleShot(500, [synth] { fluid_synth_noteoff(synth, 0, 67); });
    });
    window.setCentralWidget(central);
    window.resize(central->minimumSize() + QSize(0, window.menuBar()->sizeHint().height()));
    window.show();
    const int status = QApplication::exec();

    if (driver)
        delete_fluid_audio_driver(driver);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return status;
}
