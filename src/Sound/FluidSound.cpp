/*
 * Joins the window's thread to the sound engine's. Requests go straight to the engine, while its
 * notes and ends come back as queued calls that are checked against m_playback before they count.
 * Since play() sets that number before it returns to the event loop, the first notes of a new
 * playback are not mistaken for another's.
 */
#include "FluidSound.h"

#include "Engine.h"
#include "MidiLayout.h"

#include <cstdio>

FluidSound::FluidSound(QObject *parent)
    : Sound(parent)
{
    // The engine calls back on its own thread; every call is carried over to this object's.
    Audio::Engine::Events events;
    events.playbackNote = [this](int playback, int note) {
        QMetaObject::invokeMethod(
            this,
            [this, playback, note] {
                if (playback == m_playback)
                    emit noteSounding(note);
            },
            Qt::QueuedConnection);
    };
    events.playbackEnded = [this](int playback) {
        QMetaObject::invokeMethod(
            this, [this, playback] { ended(playback); }, Qt::QueuedConnection);
    };
    events.silenced = [](const std::string &why) {
        std::fprintf(stderr, "pirolune: no sound: %s\n", why.c_str());
    };
    m_engine = std::make_unique<Audio::Engine>(Audio::DefaultSoundFont(), std::move(events));
}

// Defined here, where Engine is a complete type, because unique_ptr needs that to delete it.
FluidSound::~FluidSound() = default;

void FluidSound::start()
{
    m_engine->start();
}

void FluidSound::playKey(std::uint8_t note, std::uint8_t lengthTicks, std::int16_t program)
{
    m_engine->playNote(note, program, lengthTicks);
}

void FluidSound::play(const Melody &melody)
{
    // The very bytes that the file would hold, so that what is heard is what is saved.
    const int playback =
        m_engine->play(MidiLayout::FileBytes(melody.notes, melody.lengthTicks, melody.program));
    if (!playback)
        return;
    const bool wasPlaying = isPlaying();
    m_playback = playback;
    if (!wasPlaying)
        emit playingChanged(true);
}

void FluidSound::stop()
{
    if (!isPlaying())
        return;
    m_engine->stop();
    m_playback = 0;
    emit playingChanged(false);
}

void FluidSound::ended(int playback)
{
    // The end of an earlier playback can arrive after a new one has begun: with 4 playing, a late
    // end of 3 must not report silence. After stop() the number is 0, so a late end does not
    // signal twice.
    if (playback != m_playback)
        return;
    m_playback = 0;
    emit playingChanged(false);
}
