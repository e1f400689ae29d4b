// The engine against a fake sound server: libpulse's own main loop, with its context and
// stream functions replaced by a server that answers but may have no sink to play on. The
// fake keeps libpulse's rule that a stream's failure is told from inside the server's reply,
// after which libpulse goes on using the context.
#include "Engine.h"
#include "Libraries.h"

#include <QTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Audio;

namespace {

struct FakeContext {
    pa_mainloop_api *api;
    pa_context_notify_cb_t callback = nullptr;
    void *data = nullptr;
    pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
    int error = 0;
    int refs = 1;
    int replying = 0; // inside a reply of the server's
};

struct FakeStream {
    FakeContext *context;
    pa_stream_notify_cb_t callback = nullptr;
    void *data = nullptr;
    pa_stream_state_t state = PA_STREAM_UNCONNECTED;
    int refs = 1;
};

struct FakeServer {
    std::atomic<bool> hasSink{false};
    std::atomic<int> connects{0};
    std::atomic<int> contextsAlive{0};
    std::atomic<int> freedWhileReplying{0};
    // Never freed before the test ends, so that a fault is counted rather than crashed on.
    std::vector<std::unique_ptr<FakeContext>> contexts;
    std::vector<std::unique_ptr<FakeStream>> streams;
} server;

FakeContext *fake(const pa_context *context)
{
    return reinterpret_cast<FakeContext *>(const_cast<pa_context *>(context));
}
FakeStream *fake(const pa_stream *stream)
{
    return reinterpret_cast<FakeStream *>(const_cast<pa_stream *>(stream));
}

// Runs what the server answers on the next turn of the engine's loop.
template <typename Object>
void later(pa_mainloop_api *api, Object *object, void (*answer)(Object *))
{
    struct Call {
        Object *object;
        void (*answer)(Object *);
    };
    timeval now{};
    gettimeofday(&now, nullptr);
    api->time_new(
        api, &now,
        [](pa_mainloop_api *api, pa_time_event *event, const timeval *, void *data) {
            std::unique_ptr<Call> call(static_cast<Call *>(data));
            api->time_free(event);
            call->answer(call->object);
        },
        new Call{object, answer});
}

void setContextState(FakeContext *context, pa_context_state_t state)
{
    context->state = state;
    if (context->callback)
        context->callback(reinterpret_cast<pa_context *>(context), context->data);
}

void setStreamState(FakeStream *stream, pa_stream_state_t state)
{
    stream->state = state;
    if (stream->callback)
        stream->callback(reinterpret_cast<pa_stream *>(stream), stream->data);
}

Libraries fakeServerLibraries()
{
    std::string why;
    const Libraries *real = OpenLibraries(why);
    if (!real)
        qFatal("cannot open the sound libraries: %s", why.c_str());
    Libraries lib = *real;
    lib.pa_context_new_with_proplist = [](pa_mainloop_api *api, const char *, const pa_proplist *) {
        server.contexts.push_back(std::make_unique<FakeContext>(FakeContext{api}));
        ++server.contextsAlive;
        return reinterpret_cast<pa_context *>(server.contexts.back().get());
    };
    lib.pa_context_set_state_callback = [](pa_context *context, pa_context_notify_cb_t callback,
                                           void *data) {
        fake(context)->callback = callback;
        fake(context)->data = data;
    };
    lib.pa_context_connect = [](pa_context *context, const char *, pa_context_flags_t,
                                const pa_spawn_api *) {
        ++server.connects;
        setContextState(fake(context), PA_CONTEXT_CONNECTING);
        later(
            fake(context)->api, fake(context), +[](FakeContext *context) {
                if (context->refs > 0 && context->state == PA_CONTEXT_CONNECTING)
                    setContextState(context, PA_CONTEXT_READY);
            });
        return 0;
    };
    lib.pa_context_get_state = [](const pa_context *context) {
        return fake(context)->state;
    };
    lib.pa_context_errno = [](const pa_context *context) {
        return fake(context)->error;
    };
    lib.pa_context_disconnect = [](pa_context *context) {
        setContextState(fake(context), PA_CONTEXT_TERMINATED);
    };
    lib.pa_context_unref = [](pa_context *context) {
        FakeContext *c = fake(context);
        QVERIFY(c->refs > 0);
        if (--c->refs == 0) {
            --server.contextsAlive;
            if (c->replying)
                ++server.freedWhileReplying;
        }
    };
    lib.pa_stream_new_with_proplist = [](pa_context *context, const char *, const pa_sample_spec *,
                                         const pa_channel_map *, pa_proplist *) {
        server.streams.push_back(std::make_unique<FakeStream>(FakeStream{fake(context)}));
        return reinterpret_cast<pa_stream *>(server.streams.back().get());
    };
    lib.pa_stream_set_state_callback = [](pa_stream *stream, pa_stream_notify_cb_t callback,
                                          void *data) {
        fake(stream)->callback = callback;
        fake(stream)->data = data;
    };
    lib.pa_stream_set_write_callback = [](pa_stream *, pa_stream_request_cb_t, void *) {
    };
    lib.pa_stream_set_underflow_callback = [](pa_stream *, pa_stream_notify_cb_t, void *) {
    };
    lib.pa_stream_connect_playback = [](pa_stream *stream, const char *, const pa_buffer_attr *,
                                        pa_stream_flags_t, const pa_cvolume *, pa_stream *) {
        setStreamState(fake(stream), PA_STREAM_CREATING);
        later(
            fake(stream)->context->api, fake(stream), +[](FakeStream *stream) {
                FakeContext *context = stream->context;
                if (stream->refs == 0 || stream->state != PA_STREAM_CREATING || context->refs == 0)
                    return;
                if (server.hasSink) {
                    setStreamState(stream, PA_STREAM_READY);
                    return;
                }
                // As libpulse does with the server's refusal: the stream fails inside the reply,
                // and is then unlinked from its context, which must still be there.
                ++context->replying;
                context->error = PA_ERR_NOENTITY;
                setStreamState(stream, PA_STREAM_FAILED);
                --context->replying;
                stream->callback = nullptr;
            });
        return 0;
    };
    lib.pa_stream_get_state = [](const pa_stream *stream) {
        return fake(stream)->state;
    };
    lib.pa_stream_get_buffer_attr = [](pa_stream *) -> const pa_buffer_attr * {
        return nullptr;
    };
    lib.pa_stream_disconnect = [](pa_stream *stream) {
        if (fake(stream)->state != PA_STREAM_READY)
            return -PA_ERR_BADSTATE;
        setStreamState(fake(stream), PA_STREAM_TERMINATED);
        return 0;
    };
    lib.pa_stream_unref = [](pa_stream *stream) {
        QVERIFY(fake(stream)->refs > 0);
        --fake(stream)->refs;
    };
    return lib;
}

} // namespace

class EngineTest : public QObject {
    Q_OBJECT

private slots:
    void serverWithoutASinkIsNoServerUntilOneAppears();
};

// Silent, told once and plainly, tried again like a lost server, and sounding once a sink
// appears; nothing of the server's is freed while the server's reply is still being read.
void EngineTest::serverWithoutASinkIsNoServerUntilOneAppears()
{
    const Libraries lib = fakeServerLibraries();
    std::mutex mutex;
    std::vector<std::string> said;
    Engine::Events events;
    events.silenced = [&](const std::string &why) {
        std::lock_guard lock(mutex);
        said.push_back(why);
    };
    auto engine = std::make_unique<Engine>(DefaultSoundFont(), events, &lib);
    engine->start();

    QTRY_VERIFY_WITH_TIMEOUT(server.connects >= 3, 10000);
    QCOMPARE(server.freedWhileReplying.load(), 0);
    QVERIFY(!engine->ready());
    QCOMPARE(engine->play({}), 0);
    {
        std::lock_guard lock(mutex);
        QCOMPARE(said, std::vector<std::string>{"the sound server has no device to play on"});
    }

    server.hasSink = true;
    QTRY_VERIFY_WITH_TIMEOUT(engine->ready(), 5000);
    const int connects = server.connects;
    QTest::qWait(1500);
    QCOMPARE(server.connects.load(), connects); // no longer retried once it plays
    engine.reset();
    QCOMPARE(server.contextsAlive.load(), 0);
    QCOMPARE(said.size(), std::size_t{1});
}

QTEST_GUILESS_MAIN(EngineTest)
#include "engine_test.moc"
