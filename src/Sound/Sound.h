#pragma once

// What the window asks of sound. The window talks to this and never to a synthesizer, so
// that it can run with none (tests, or a machine with no sound at all) and with a fake.

#include "Melody.h"

#include <QObject>

#include <cstdint>

class Sound : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // A key's note, at once, for the length and in the program, as a melody holds them.
    virtual void playKey(std::uint8_t note, std::uint8_t lengthTicks, std::int16_t program) = 0;
    // Plays the melody as the file that would be saved for it. Does nothing when there is
    // no sound to play it with.
    virtual void play(const Melody &melody) = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;

signals:
    void playingChanged(bool playing);
    // During playback: the index of the melody's note that sounds now.
    void noteSounding(int index);
};
