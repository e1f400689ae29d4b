#pragma once

// Sound through FluidSynth and the desktop's sound server, for the window on Qt's thread.

#include "Sound.h"

#include <memory>

namespace Audio {
class Engine;
}

class FluidSound : public Sound {
    Q_OBJECT

public:
    explicit FluidSound(QObject *parent = nullptr);
    ~FluidSound() override;

    // Loads the SoundFont and reaches for the server, on a thread of its own; call it once
    // the window is up, so that start-up does not wait for either.
    void start();

    void playKey(std::uint8_t note, std::uint8_t lengthTicks, std::int16_t program) override;
    void play(const Melody &melody) override;
    void stop() override;
    bool isPlaying() const override { return m_playback != 0; }

private:
    void ended(int playback);

    std::unique_ptr<Audio::Engine> m_engine;
    int m_playback = 0; // the playback the window hears, 0 for none
};
