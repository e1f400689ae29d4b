#include "Engine.h"

#include "Libraries.h"
#include "RecentAudio.h"
#include "Synth.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace Audio {

namespace {

constexpr const char *AppName = "Pirolune";
constexpr const char *AppId = "io.github.pirolune.Pirolune";

constexpr pa_usec_t Second = 1000 * 1000;
// A server that has not taken us in this long is taken for hung, and tried again later.
constexpr pa_usec_t ConnectTimeout = 5 * Second;
constexpr pa_usec_t RetryAfter = 1 * Second;
// The stream rests after this much silence, which lets a release or echo fade out first.
constexpr std::int64_t RestAfterFrames = SampleRate / 2;
// Enough not to run dry on a busy machine: a key does not wait behind it (see strike()).
// Asking for a little under half of it at a time leaves the server's own buffer, which
// comes on top and cannot be written over, at about a millisecond.
constexpr pa_usec_t QueuedAudio = 40 * 1000;
constexpr pa_usec_t RequestEvery = 19 * 1000;
// Where notes still ring, a key goes into the queued audio this far ahead of where the
// server is thought to read, so that the guess may be off by this much and the splice
// still lands in sound not yet played.
constexpr int SpliceMargin = SampleRate / 1000;
// How often a running stream asks the server how much of ours it holds.
constexpr std::chrono::milliseconds TimingEvery{50};

constexpr pa_sample_spec StreamFormat{PA_SAMPLE_FLOAT32LE, SampleRate, Channels};

pa_proplist *applicationProperties(const Libraries &lib)
{
    pa_proplist *props = lib.pa_proplist_new();
    lib.pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, AppName);
    lib.pa_proplist_sets(props, PA_PROP_APPLICATION_ID, AppId);
    // The mixer shows the program under its menu icon, so that it can be found and muted.
    lib.pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, AppId);
    lib.pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
    return props;
}

} // namespace

std::string DefaultSoundFont()
{
    const std::string sf2 = "/usr/share/sounds/sf2/default-GM.sf2";
    const std::string sf3 = "/usr/share/sounds/sf3/default-GM.sf3";
    std::error_code error;
    return std::filesystem::exists(sf2, error) || !std::filesystem::exists(sf3, error) ? sf2 : sf3;
}

// The connection to the server and our stream on it, driven by libpulse's main loop on
// the engine's thread. It lives from the font's loading to the engine's end.
struct Engine::Stream {
    Stream(const Libraries &lib, Engine &engine, Synth &synth, pa_mainloop_api *api)
        : lib(lib)
        , engine(engine)
        , synth(synth)
        , api(api)
    {}
    ~Stream()
    {
        drop();
        cancel(timer);
    }

    void connect()
    {
        pa_proplist *props = applicationProperties(lib);
        context = lib.pa_context_new_with_proplist(api, AppName, props);
        lib.pa_proplist_free(props);
        lib.pa_context_set_state_callback(context, &Stream::onContextState, this);
        // Never start a server of our own: the desktop's is the one to use, or none.
        if (lib.pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            fail(lib.pa_strerror(lib.pa_context_errno(context)));
            return;
        }
        schedule(ConnectTimeout,
                 [](Stream &self) { self.fail("the sound server does not answer"); });
    }

    // Something was posted: wake the resting stream, or drop it when there is none.
    void woken()
    {
        if (!engine.m_inboxFull.load())
            return;
        if (!engine.m_ready.load() || !stream ||
            lib.pa_stream_get_state(stream) != PA_STREAM_READY) {
            loseInbox();
            return;
        }
        strike();
        if (corked) {
            lib.pa_operation_unref(lib.pa_stream_cork(stream, 0, nullptr, nullptr));
            corked = false;
        }
        silentFrames = 0;
    }

    static void onContextState(pa_context *context, void *data)
    {
        auto &self = *static_cast<Stream *>(data);
        switch (self.lib.pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            self.cancel(self.timer);
            self.openStream();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self.fail(self.lib.pa_strerror(self.lib.pa_context_errno(context)));
            break;
        default:
            break;
        }
    }

    void openStream()
    {
        pa_proplist *props = applicationProperties(lib);
        stream = lib.pa_stream_new_with_proplist(context, AppName, &StreamFormat, nullptr, props);
        lib.pa_proplist_free(props);
        if (!stream) {
            fail(lib.pa_strerror(lib.pa_context_errno(context)));
            return;
        }
        lib.pa_stream_set_state_callback(stream, &Stream::onStreamState, this);
        lib.pa_stream_set_write_callback(stream, &Stream::onWrite, this);
        // Only a benchmark asks for this, so that a program that is not measured pays nothing.
        if (std::getenv("PIROLUNE_REPORT_UNDERRUNS"))
            lib.pa_stream_set_underflow_callback(
                stream, [](pa_stream *, void *) { std::fputs("pirolune: underrun\n", stderr); },
                nullptr);
        pa_buffer_attr buffer{};
        buffer.maxlength = static_cast<std::uint32_t>(-1);
        buffer.tlength =
            static_cast<std::uint32_t>(lib.pa_usec_to_bytes(QueuedAudio, &StreamFormat));
        buffer.prebuf = static_cast<std::uint32_t>(-1);
        buffer.minreq =
            static_cast<std::uint32_t>(lib.pa_usec_to_bytes(RequestEvery, &StreamFormat));
        buffer.fragsize = static_cast<std::uint32_t>(-1);
        // Corked from the start: nothing sounds yet, and a corked stream costs nothing.
        corked = true;
        if (lib.pa_stream_connect_playback(
                stream, nullptr, &buffer,
                static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED),
                nullptr, nullptr) < 0)
            fail(lib.pa_strerror(lib.pa_context_errno(context)));
    }

    // What the server keeps queued of ours, and what it waits for before it plays, as it
    // granted them rather than as they were asked.
    void takeBufferSize()
    {
        const std::size_t frameSize = lib.pa_frame_size(&StreamFormat);
        targetFrames =
            static_cast<int>(lib.pa_usec_to_bytes(QueuedAudio, &StreamFormat) / frameSize);
        if (const pa_buffer_attr *granted = lib.pa_stream_get_buffer_attr(stream))
            targetFrames =
                static_cast<int>(std::max(granted->tlength, granted->prebuf) / frameSize);
        targetFrames = std::clamp(targetFrames, RecentAudio::Crossfade, RecentAudio::Frames / 2);
    }

    static void onStreamState(pa_stream *stream, void *data)
    {
        auto &self = *static_cast<Stream *>(data);
        switch (self.lib.pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            self.takeBufferSize();
            self.engine.m_ready = true;
            self.woken();
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED: {
            const int error = self.lib.pa_context_errno(self.context);
            // A server with no sink (a headless or remote desktop) says only "No such entity".
            self.fail(error == PA_ERR_NOENTITY ? "the sound server has no device to play on"
                                               : self.lib.pa_strerror(error));
            break;
        }
        default:
            break;
        }
    }

    static void onWrite(pa_stream *stream, std::size_t bytes, void *data)
    {
        auto &self = *static_cast<Stream *>(data);
        const Libraries &lib = self.lib;
        self.woken();
        // A key struck just now may have filled what the server asked for.
        bytes = std::min(bytes, lib.pa_stream_writable_size(stream));
        void *buffer = nullptr;
        if (bytes == 0 || lib.pa_stream_begin_write(stream, &buffer, &bytes) < 0 || !buffer)
            return;
        const std::size_t frameSize = lib.pa_frame_size(&StreamFormat);
        const int frames = static_cast<int>(bytes / frameSize);
        auto *samples = static_cast<float *>(buffer);
        self.synth.render(samples, frames);
        lib.pa_stream_write(stream, buffer, static_cast<std::size_t>(frames) * frameSize, nullptr,
                            0, PA_SEEK_RELATIVE);
        self.recent.append(samples, frames);
        self.queuedFrames += frames;
        self.askWhereTheServerReads();
        self.restIfSilent(frames);
    }

    // Hands what was posted to the synthesizer and writes its first frames over the queued
    // audio at once, rather than waiting for the server to ask and then playing them behind
    // the queue: that wait and that queue were most of a key's delay.
    void strike()
    {
        // Silence that is still queued can simply be replaced where the server reads now,
        // which the server knows better than we do.
        const bool queuedSilence =
            corked || recent.inaudibleFrames() >= 2 * std::int64_t{targetFrames};
        const int mostQueued = RecentAudio::Frames - RecentAudio::Crossfade;
        const int splice = queuedSilence ? 0 : std::min(queuedNow(), mostQueued) - SpliceMargin;
        const bool melodyWasPlaying = synth.playing();
        deliver();
        // A melody that plays on keeps its time: a key struck meanwhile goes behind it.
        if (!queuedSilence &&
            (splice < RecentAudio::Crossfade || (melodyWasPlaying && synth.playing())))
            return;
        const int frames = queuedSilence ? targetFrames : splice;
        const std::size_t frameSize = lib.pa_frame_size(&StreamFormat);
        scratch.resize(static_cast<std::size_t>(frames) * Channels);
        synth.render(scratch.data(), frames);
        if (queuedSilence) {
            recent.clear();
            lib.pa_stream_write(stream, scratch.data(), scratch.size() * sizeof(float), nullptr, 0,
                                PA_SEEK_RELATIVE_ON_READ);
            recent.append(scratch.data(), frames);
            queuedFrames = frames;
            queuedAt = Clock::now();
        } else {
            // Notes ring in what is queued: the synthesizer is ahead of the splice by what is
            // rewritten, so they skip that far; the crossfade keeps the skip from clicking.
            recent.splice(scratch.data(), frames);
            lib.pa_stream_write(stream, scratch.data(), scratch.size() * sizeof(float), nullptr,
                                -static_cast<std::int64_t>(frames * frameSize), PA_SEEK_RELATIVE);
        }
    }

    // How much of ours the server holds is asked now and then while the stream runs: it is
    // what tells where a key can go in without cutting into sound already played.
    void askWhereTheServerReads()
    {
        const auto now = Clock::now();
        if (now - askedAt < TimingEvery)
            return;
        askedAt = now;
        if (pa_operation *asked = lib.pa_stream_update_timing_info(stream, &Stream::onTiming, this))
            lib.pa_operation_unref(asked);
    }
    static void onTiming(pa_stream *stream, int success, void *data)
    {
        auto &self = *static_cast<Stream *>(data);
        const pa_timing_info *timing = self.lib.pa_stream_get_timing_info(stream);
        // After a key was written where the server reads, the write index is known again
        // only from the next answer on.
        if (!success || !timing || timing->write_index_corrupt || timing->read_index_corrupt ||
            self.corked)
            return;
        const auto frameSize = static_cast<std::int64_t>(self.lib.pa_frame_size(&StreamFormat));
        self.queuedFrames =
            static_cast<int>((timing->write_index - timing->read_index) / frameSize);
        self.queuedAt = Clock::now();
    }

    // About how many frames of ours the server has yet to play, by what it last said and the
    // time since.
    int queuedNow() const
    {
        if (corked)
            return 0;
        const double played =
            std::chrono::duration<double>(Clock::now() - queuedAt).count() * SampleRate;
        return std::max(0, queuedFrames - static_cast<int>(played));
    }

    std::vector<Message> takeInbox()
    {
        std::vector<Message> messages;
        std::lock_guard lock(engine.m_inboxMutex);
        messages.swap(engine.m_inbox);
        engine.m_inboxFull = false;
        return messages;
    }

    // Hands what the window asked for to the synthesizer, just before the frames it
    // belongs to are rendered.
    void deliver()
    {
        if (!engine.m_inboxFull.load())
            return;
        for (Message &message : takeInbox()) {
            if (auto *note = std::get_if<Note>(&message)) {
                synth.playNote(note->note, note->program, note->lengthTicks);
            } else if (auto *play = std::get_if<Play>(&message)) {
                playback = play->playback;
                synth.play(play->midiFile);
            } else {
                playback = 0;
                synth.stop();
            }
        }
    }

    void restIfSilent(int frames)
    {
        if (!synth.silent() || engine.m_inboxFull.load()) {
            silentFrames = 0;
            return;
        }
        silentFrames += frames;
        if (silentFrames < RestAfterFrames || corked)
            return;
        lib.pa_operation_unref(lib.pa_stream_cork(stream, 1, nullptr, nullptr));
        lib.pa_operation_unref(lib.pa_stream_flush(stream, nullptr, nullptr));
        corked = true;
        queuedFrames = 0;
    }

    // Also called from inside libpulse, which goes on using the stream and its context once
    // our callback returns (a stream that failed is unlinked from its context after we are
    // told): they are let go of only at the retry, from our own timer.
    void fail(const std::string &why)
    {
        engine.say(why);
        unhook();
        forget();
        schedule(RetryAfter, [](Stream &self) {
            self.release();
            self.connect();
        });
    }

    void drop()
    {
        unhook();
        release();
        forget();
    }

    // From here on libpulse calls nothing of ours, and nothing is taken to play.
    void unhook()
    {
        engine.m_ready = false;
        cancel(timer);
        if (stream) {
            lib.pa_stream_set_state_callback(stream, nullptr, nullptr);
            lib.pa_stream_set_write_callback(stream, nullptr, nullptr);
            lib.pa_stream_set_underflow_callback(stream, nullptr, nullptr);
        }
        if (context)
            lib.pa_context_set_state_callback(context, nullptr, nullptr);
    }

    void release()
    {
        if (stream) {
            lib.pa_stream_disconnect(stream);
            lib.pa_stream_unref(stream);
            stream = nullptr;
        }
        if (context) {
            lib.pa_context_disconnect(context);
            lib.pa_context_unref(context);
            context = nullptr;
        }
    }

    // Every sound in flight, with the server that played it.
    void forget()
    {
        loseInbox();
        if (playback && engine.m_events.playbackEnded)
            engine.m_events.playbackEnded(playback);
        playback = 0;
        synth.hush();
        silentFrames = 0;
    }

    // What was asked while there was no server is not played late.
    void loseInbox()
    {
        for (const Message &message : takeInbox()) {
            if (auto *play = std::get_if<Play>(&message); play && engine.m_events.playbackEnded)
                engine.m_events.playbackEnded(play->playback);
        }
    }

    using Task = void (*)(Stream &);
    void schedule(pa_usec_t after, Task task)
    {
        cancel(timer);
        pending = task;
        timeval when{};
        lib.pa_timeval_add(lib.pa_gettimeofday(&when), after);
        timer = api->time_new(api, &when, &Stream::onTimer, this);
    }
    void cancel(pa_time_event *&event)
    {
        if (event) {
            api->time_free(event);
            event = nullptr;
        }
    }
    static void onTimer(pa_mainloop_api *, pa_time_event *, const timeval *, void *data)
    {
        auto &self = *static_cast<Stream *>(data);
        self.cancel(self.timer);
        if (Task task = std::exchange(self.pending, nullptr))
            task(self);
    }

    const Libraries &lib;
    Engine &engine;
    Synth &synth;
    pa_mainloop_api *api;
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    pa_time_event *timer = nullptr;
    Task pending = nullptr;
    bool corked = true;
    std::int64_t silentFrames = 0;

    using Clock = std::chrono::steady_clock;
    int targetFrames = 0;
    int queuedFrames = 0; // of ours on the server at queuedAt, and written since
    Clock::time_point queuedAt;
    Clock::time_point askedAt;
    RecentAudio recent; // what was written, for a key to be spliced into
    std::vector<float> scratch;
    int playback = 0; // the number of the playback that sounds, 0 for none
};

Engine::Engine(std::string soundFont, Events events, const Libraries *pulse)
    : m_soundFont(std::move(soundFont))
    , m_events(std::move(events))
    , m_pulse(pulse)
{}

Engine::~Engine()
{
    m_quit = true;
    {
        std::lock_guard lock(m_loopMutex);
        if (m_wakeLoop)
            m_wakeLoop();
    }
    if (m_thread.joinable())
        m_thread.join();
}

void Engine::start()
{
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
}

void Engine::playNote(std::uint8_t note, std::int16_t program, std::uint8_t lengthTicks)
{
    post(Note{note, program, lengthTicks});
}

int Engine::play(std::vector<std::uint8_t> midiFile)
{
    if (!ready())
        return 0;
    const int playback = ++m_lastPlayback;
    post(Play{playback, std::move(midiFile)});
    return playback;
}

void Engine::stop()
{
    post(Stop{});
}

void Engine::post(Message message)
{
    if (!ready())
        return;
    {
        std::lock_guard lock(m_inboxMutex);
        m_inbox.push_back(std::move(message));
        m_inboxFull = true;
    }
    std::lock_guard lock(m_loopMutex);
    if (m_wakeLoop)
        m_wakeLoop();
}

void Engine::say(const std::string &why)
{
    if (!m_saidWhy.exchange(true) && m_events.silenced)
        m_events.silenced(why);
}

void Engine::run()
{
    std::string why;
    const std::unique_ptr<Synth> synth = Synth::Load(m_soundFont, why);
    if (!synth) {
        say(why);
        return;
    }
    const Libraries &lib = m_pulse ? *m_pulse : *OpenLibraries(why); // opened by the synthesizer
    std::unique_ptr<Stream> stream;
    synth->onPlaybackNote = [this, &stream](int note) {
        if (m_events.playbackNote)
            m_events.playbackNote(stream->playback, note);
    };
    synth->onPlaybackEnd = [this, &stream] {
        if (m_events.playbackEnded && stream->playback)
            m_events.playbackEnded(std::exchange(stream->playback, 0));
    };

    pa_mainloop *loop = lib.pa_mainloop_new();
    stream = std::make_unique<Stream>(lib, *this, *synth, lib.pa_mainloop_get_api(loop));
    {
        std::lock_guard lock(m_loopMutex);
        m_wakeLoop = [&lib, loop] {
            lib.pa_mainloop_wakeup(loop);
        };
    }
    if (!m_quit)
        stream->connect();
    while (!m_quit) {
        if (lib.pa_mainloop_iterate(loop, 1, nullptr) < 0)
            break;
        stream->woken();
    }
    {
        std::lock_guard lock(m_loopMutex);
        m_wakeLoop = nullptr;
    }
    stream.reset();
    lib.pa_mainloop_free(loop);
}

} // namespace Audio
