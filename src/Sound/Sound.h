#pragma once

// What the window asks of sound. The window talks to this and never to a synthesizer, so
// that it can run with none (tests, or a machine with no sound at all) and with a fake.

#include <QObject>

#include <cstdint>
#include <span>

class Sound : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // A key's note, at once, in the program and for the length.
    virtual void playKey(std::uint8_t note, std::int16_t program, std::uint8_t lengthTicks) = 0;
    // Plays the melody as the file that would be saved for it. Does nothing when there is
    // no sound to play it with.
    virtual void play(std::span<const std::uint8_t> notes, std::uint8_t lengthTicks,
                      std::int16_t program) = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;

signals:
    void playingChanged(bool playing);
    // During playback: the index of the melody's note that sounds now.
    void noteSounding(int index);
};
