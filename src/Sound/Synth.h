#pragma once

// The synthesizer behind every sound the program makes, rendered block by block into a
// buffer: by the sound server's stream while the program runs, into memory in the tests.
// Everything here runs on the one thread that renders; nothing in it waits for a device.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fluidsynth/types.h>

namespace Audio {

struct Libraries;

inline constexpr int SampleRate = 44100;
inline constexpr int Channels = 2; // interleaved left, right
// A sample below this, -60 dB of full scale, is silence to the ear: a note has died away.
inline constexpr float Inaudible = 1e-3f;

// Frames that `ticks` last at the 120 beats a minute that every player gives a file without
// a tempo event: 16 ticks per quarter note make a tick 1/32 s.
constexpr std::int64_t FramesOf(std::int64_t ticks, int sampleRate = SampleRate)
{
    return (ticks * sampleRate + 16) / 32;
}

class Synth {
public:
    // Loads the SoundFont at path; on failure returns null and says why. A file of another
    // rate is rendered at its own rate rather than resampled, so that it holds what plays.
    static std::unique_ptr<Synth> Load(const std::string &soundFont, std::string &why,
                                       int sampleRate = SampleRate);
    ~Synth();
    Synth(const Synth &) = delete;
    Synth &operator=(const Synth &) = delete;

    // A key: the note sounds from the next rendered frame, in the program, for the length.
    // The same note struck again while it sounds starts afresh and lasts its own length.
    void playNote(std::uint8_t note, std::int16_t program, std::uint8_t lengthTicks);

    // Plays a Standard MIDI File; what plays is told note by note to onPlaybackNote (the
    // index of the note-on in the file) and its end to onPlaybackEnd. A new one replaces
    // the old one.
    void play(const std::vector<std::uint8_t> &midiFile);
    // Ends the playback at once; the keys' notes sound on.
    void stop();
    bool playing() const { return m_player != nullptr; }

    std::function<void(int index)> onPlaybackNote;
    std::function<void()> onPlaybackEnd;

    // Renders interleaved stereo frames.
    void render(float *interleaved, int frames);
    // The same for a file, faster: playback's notes are told at the start of the call in
    // which they sound, not at their own frame.
    void renderFile(float *interleaved, int frames);
    // Nothing sounds and nothing is due to: the output may rest.
    bool silent() const;
    // Ends every sound at once, as when the output was lost.
    void hush();

    std::int64_t framesRendered() const { return m_clock; }
    // The program that the keys' channel plays, as the synthesizer holds it.
    int keyProgram() const;

private:
    explicit Synth(const Libraries &libraries)
        : m_lib(&libraries)
    {}
    void releaseDueNotes();
    void endPlaybackIfDone();
    static int onPlayerEvent(void *self, fluid_midi_event_t *event);

    const Libraries *m_lib;
    fluid_settings_t *m_settings = nullptr;
    fluid_synth_t *m_synth = nullptr;
    fluid_player_t *m_player = nullptr;
    int m_playbackNotes = 0;
    int m_playbackTicks = 0;
    std::int64_t m_playbackStart = 0;
    int m_keyProgram = -1;
    std::int64_t m_clock = 0;
    // The frame at which each note of the keys' channel is released; -1 when none is due.
    std::vector<std::int64_t> m_releaseAt = std::vector<std::int64_t>(128, -1);
};

} // namespace Audio
