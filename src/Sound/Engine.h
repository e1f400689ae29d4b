#pragma once

// Sound for the window, with nothing on the caller's thread that waits: a thread of its
// own loads the SoundFont and plays through the desktop's sound server (the PulseAudio
// protocol, which PipeWire serves as well), and the calls below only leave a message.
//
// The stream rests (corked) while nothing sounds, so that silence costs no CPU; a lost or
// hung server, or one with no sink to play on, is dropped and tried again every second, so
// that sound comes back by itself.
// A key is written over the audio already queued rather than behind it, so that it sounds
// as soon as the server can play it however much is queued against a busy machine.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace Audio {

class Synth;
struct Libraries;

// Where Debian's alternatives put the General MIDI SoundFont that the user chose.
std::string DefaultSoundFont();

class Engine {
public:
    struct Events {
        // On the engine's thread; playback is named by the number play() returned.
        std::function<void(int playback, int note)> playbackNote;
        std::function<void(int playback)> playbackEnded;
        // Once, on the engine's thread, with why there is no sound.
        std::function<void(const std::string &why)> silenced;
    };

    // pulse, when given, stands in for libpulse's functions (a test's fake server).
    Engine(std::string soundFont, Events events, const Libraries *pulse = nullptr);
    ~Engine(); // within moments, even while a server hangs
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    void start();

    // True while the server takes our sound; what is asked meanwhile is dropped.
    bool ready() const { return m_ready.load(); }

    void playNote(std::uint8_t note, std::int16_t program, std::uint8_t lengthTicks);
    // Returns the playback's number, or 0 when there is no sound to play it with.
    int play(std::vector<std::uint8_t> midiFile);
    void stop();

    struct Stream;

private:
    struct Note {
        std::uint8_t note;
        std::int16_t program;
        std::uint8_t lengthTicks;
    };
    struct Play {
        int playback;
        std::vector<std::uint8_t> midiFile;
    };
    struct Stop {};
    using Message = std::variant<Note, Play, Stop>;

    void post(Message message);
    void run();
    void say(const std::string &why);

    friend struct Stream;
    const std::string m_soundFont;
    const Events m_events;
    const Libraries *const m_pulse;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_saidWhy{false};
    std::atomic<int> m_lastPlayback{0};

    std::mutex m_inboxMutex;
    std::vector<Message> m_inbox;
    std::atomic<bool> m_inboxFull{false};

    std::mutex m_loopMutex; // guards m_wakeLoop against the loop's end
    std::function<void()> m_wakeLoop;

    std::thread m_thread;
};

} // namespace Audio
