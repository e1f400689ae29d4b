/*
 * Records the default source through libpulse on a thread of its own and turns it into notes.
 * start() launches run(), which opens the library, makes the tracker and iterates a main loop;
 * Stream's callbacks run inside those iterations, from context ready through record() to onRead(),
 * which feeds the tracker and calls Events::heard. The loop ends when the destructor sets
 * m_stopping or Stream::fail() sets ended, and only the latter is reported through Events::failed.
 * m_mutex guards m_mainloop, which the destructor needs to wake a blocked loop.
 */
#include "Capture.h"

#include "LoadedLibrary.h"

#include <pulse/pulseaudio.h>

#include <mutex>

namespace Listen {

namespace {

// clang-format off
#define PIROLUNE_CAPTURE_FUNCTIONS(X)                                                           \
    X(pa_mainloop_new) X(pa_mainloop_free) X(pa_mainloop_get_api) X(pa_mainloop_iterate)        \
    X(pa_mainloop_wakeup) X(pa_proplist_new) X(pa_proplist_sets) X(pa_proplist_free)            \
    X(pa_context_new_with_proplist) X(pa_context_set_state_callback) X(pa_context_connect)      \
    X(pa_context_get_state) X(pa_context_errno) X(pa_context_disconnect) X(pa_context_unref)    \
    X(pa_stream_new_with_proplist) X(pa_stream_set_state_callback)                              \
    X(pa_stream_set_read_callback) X(pa_stream_connect_record) X(pa_stream_get_state)           \
    X(pa_stream_peek) X(pa_stream_drop) X(pa_stream_disconnect) X(pa_stream_unref)              \
    X(pa_strerror) X(pa_usec_to_bytes) X(pa_gettimeofday) X(pa_timeval_add)
// clang-format on

struct Pulse {
#define PIROLUNE_DECLARE(name) decltype(&::name) name = nullptr;
    PIROLUNE_CAPTURE_FUNCTIONS(PIROLUNE_DECLARE)
#undef PIROLUNE_DECLARE
};

// libpulse, opened when listening starts, as the sound opens it when it starts.
const Pulse *openPulse(std::string &why)
{
    return API::OpenOnce<Pulse>(why, [](Pulse &pulse, std::string &failure) {
        constexpr const char *File = "libpulse.so.0";
        void *handle = API::OpenLibrary(File, failure);
        if (!handle)
            return false;
        bool resolved = true;
#define PIROLUNE_RESOLVE(name)                                                                     \
    resolved = resolved && API::Resolve(handle, File, #name, pulse.name, failure);
        PIROLUNE_CAPTURE_FUNCTIONS(PIROLUNE_RESOLVE)
#undef PIROLUNE_RESOLVE
        return resolved;
    });
}

constexpr const char *AppName = "Pirolune";
constexpr const char *AppId = "io.github.pirolune.Pirolune";
// One channel of 32-bit floats at the tracker's own rate, so onRead() can pass the bytes on as
// samples without converting them.
constexpr pa_sample_spec Format{PA_SAMPLE_FLOAT32LE, NoteTracker::SampleRate, 1};
// The server hands over 10 ms at a time: a note's entry waits for no more than that.
constexpr pa_usec_t Fragment = 10 * 1000;
// A server that has not taken us in this long is taken for hung, as the sound takes it.
constexpr pa_usec_t ConnectTimeout = 5 * 1000 * 1000;
// The meter and the note's name change no faster than the eye follows.
constexpr std::int64_t ReadingEvery = NoteTracker::SampleRate / 25;

// The caller owns the list and frees it. Both callers do so as soon as the context or stream is
// made, since libpulse keeps a copy.
pa_proplist *properties(const Pulse &pulse)
{
    pa_proplist *props = pulse.pa_proplist_new();
    pulse.pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, AppName);
    pulse.pa_proplist_sets(props, PA_PROP_APPLICATION_ID, AppId);
    pulse.pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, AppId);
    pulse.pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "production");
    return props;
}

} // namespace

// One connection and its recording, living on run()'s stack. Its members are touched only on the
// capture thread, so they need no lock. It must be destroyed before the main loop is freed,
// because its destructor still works through that loop's api.
struct Capture::Stream {
    const Pulse &pulse;
    Capture &capture;
    NoteTracker &tracker;
    pa_mainloop_api *api;
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    pa_time_event *timeout = nullptr;
    std::string failure;
    // Set once, by fail(); run() tests it between iterations and then reads failure.
    bool ended = false;
    std::int64_t lastReading = 0;

    Stream(const Pulse &pulse, Capture &capture, NoteTracker &tracker, pa_mainloop_api *api)
        : pulse(pulse)
        , capture(capture)
        , tracker(tracker)
        , api(api)
    {
        pa_proplist *props = properties(pulse);
        context = pulse.pa_context_new_with_proplist(api, AppName, props);
        pulse.pa_proplist_free(props);
        pulse.pa_context_set_state_callback(context, &Stream::onContextState, this);
        // No server is no server: none is started for us.
        if (pulse.pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            fail(pulse.pa_strerror(pulse.pa_context_errno(context)));
            return;
        }
        // A socket that accepts and never answers would leave the panel waiting for good.
        timeval when{};
        // time_new takes a point in time rather than a span, hence now plus ConnectTimeout.
        pulse.pa_timeval_add(pulse.pa_gettimeofday(&when), ConnectTimeout);
        timeout = api->time_new(api, &when, &Stream::onTimeout, this);
    }
    ~Stream()
    {
        // Disconnecting can call the state callbacks from within this destructor, while the
        // members are still there to be used. A failure they record now goes unreported, as run()
        // has already looked at ended.
        cancelTimeout();
        if (stream) {
            pulse.pa_stream_disconnect(stream);
            pulse.pa_stream_unref(stream);
        }
        pulse.pa_context_disconnect(context);
        pulse.pa_context_unref(context);
    }

    // Keeps the first reason, since one failure may bring further state changes with reasons of
    // their own. It only marks the end: nothing is torn down inside a libpulse callback.
    void fail(const std::string &why)
    {
        if (ended)
            return;
        ended = true;
        failure = why;
    }

    // Reached from a ready context, from the timeout itself and from the destructor; clearing the
    // pointer keeps the event from being freed twice.
    void cancelTimeout()
    {
        if (timeout) {
            api->time_free(timeout);
            timeout = nullptr;
        }
    }
    static void onTimeout(pa_mainloop_api *, pa_time_event *, const timeval *, void *data)
    {
        auto &self = *static_cast<Stream *>(data);
        self.cancelTimeout();
        self.fail("the sound server does not answer");
    }

    static void onContextState(pa_context *context, void *data)
    {
        auto &self = *static_cast<Stream *>(data);
        switch (self.pulse.pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            self.cancelTimeout();
            self.record();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self.fail(self.pulse.pa_strerror(self.pulse.pa_context_errno(context)));
            break;
        default:
            break;
        }
    }

    // Called once the context is ready, as a stream cannot be connected before that.
    void record()
    {
        pa_proplist *props = properties(pulse);
        stream = pulse.pa_stream_new_with_proplist(context, AppName, &Format, nullptr, props);
        pulse.pa_proplist_free(props);
        if (!stream) {
            fail(pulse.pa_strerror(pulse.pa_context_errno(context)));
            return;
        }
        pulse.pa_stream_set_state_callback(stream, &Stream::onStreamState, this);
        pulse.pa_stream_set_read_callback(stream, &Stream::onRead, this);
        pa_buffer_attr buffer{};
        // The largest value leaves the limit to the server. fragsize is in bytes: 10 ms is
        // SampleRate / 100 samples of four bytes each. The fields left at zero matter only for
        // playback.
        buffer.maxlength = static_cast<std::uint32_t>(-1);
        buffer.fragsize = static_cast<std::uint32_t>(pulse.pa_usec_to_bytes(Fragment, &Format));
        // The default source: the one the desktop's volume control says is the microphone.
        if (pulse.pa_stream_connect_record(stream, nullptr, &buffer, PA_STREAM_ADJUST_LATENCY) < 0)
            fail(pulse.pa_strerror(pulse.pa_context_errno(context)));
    }

    // A stream keeps no error of its own, so the reason is read from its context.
    static void onStreamState(pa_stream *stream, void *data)
    {
        auto &self = *static_cast<Stream *>(data);
        switch (self.pulse.pa_stream_get_state(stream)) {
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            // No source to record from, or the one there was has gone.
            self.fail(self.pulse.pa_strerror(self.pulse.pa_context_errno(self.context)));
            break;
        default:
            break;
        }
    }

    static void onRead(pa_stream *stream, std::size_t, void *data)
    {
        auto &self = *static_cast<Stream *>(data);
        const void *bytes = nullptr;
        std::size_t length = 0;
        // A length of zero means the buffer is empty and ends the loop. Null bytes with a length
        // mean a hole, which has to be dropped like data.
        while (self.pulse.pa_stream_peek(stream, &bytes, &length) == 0 && length > 0) {
            // Read again for each fragment, so a change made by another thread takes effect from
            // the next one.
            self.tracker.setQuiet(self.capture.m_quiet);
            std::vector<HeardNote> notes;
            if (bytes) {
                notes = self.tracker.feed(
                    std::span(static_cast<const float *>(bytes), length / sizeof(float)));
            } else {
                // A hole in the stream: as much silence.
                const std::vector<float> silence(length / sizeof(float), 0.0f);
                // Feeding the zeros keeps the tracker's frame count, and so the times of later
                // notes, in step with the stream.
                notes = self.tracker.feed(silence);
            }
            // Only after feed(), because bytes points into libpulse's buffer until the drop.
            // Without the drop, the next peek would return the same fragment.
            self.pulse.pa_stream_drop(stream);
            // Notes go out at once, while a reading alone waits for ReadingEvery frames. With
            // fragments of 10 ms that is every fourth one, and a note starts the wait afresh.
            if (!notes.empty() || self.tracker.frames() - self.lastReading >= ReadingEvery) {
                self.lastReading = self.tracker.frames();
                self.capture.m_events.heard(notes, self.tracker.reading());
            }
        }
    }
};

Capture::Capture(Events events)
    : m_events(std::move(events))
{}

Capture::~Capture()
{
    // Set before the wakeup, so that the woken loop sees it. If m_mainloop is still null, run()
    // has yet to enter its loop and tests m_stopping before it first blocks.
    m_stopping = true;
    if (!m_thread.joinable())
        return;
    {
        // The loop is freed only by its own thread, and never while it is woken here.
        std::lock_guard lock(m_mutex);
        std::string why;
        if (const Pulse *pulse = openPulse(why); pulse && m_mainloop)
            pulse->pa_mainloop_wakeup(m_mainloop);
    }
    // Outside the lock, since run() takes m_mutex on its way out and joining while holding it
    // would deadlock.
    m_thread.join();
}

void Capture::start()
{
    // At most once for each Capture: assigning over a thread that is still joinable ends the
    // program.
    m_thread = std::thread([this] { run(); });
}

void Capture::run()
{
    std::string why;
    const Pulse *pulse = openPulse(why);
    auto tracker = pulse ? NoteTracker::Make(why) : nullptr;
    if (!pulse || !tracker) {
        m_events.failed(why);
        return;
    }
    pa_mainloop *mainloop = pulse->pa_mainloop_new();
    {
        // The inner scope destroys the stream while the main loop still exists.
        Stream stream(*pulse, *this, *tracker, pulse->pa_mainloop_get_api(mainloop));
        {
            std::lock_guard lock(m_mutex);
            m_mainloop = mainloop;
        }
        while (!m_stopping && !stream.ended) {
            // Blocks until there is an event, the timeout is due or the destructor wakes it.
            if (pulse->pa_mainloop_iterate(mainloop, 1, nullptr) < 0)
                stream.fail("the sound server's connection ended");
        }
        if (stream.ended && !m_stopping)
            m_events.failed(stream.failure);
    }
    // Clearing and freeing under one lock means the destructor either wakes a live loop or finds
    // null.
    std::lock_guard lock(m_mutex);
    m_mainloop = nullptr;
    pulse->pa_mainloop_free(mainloop);
}

} // namespace Listen
