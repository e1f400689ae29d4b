// listen_bench [ROUNDS]
// Listening through a real PulseAudio server: the time from the start of a sung note to its
// entry in the melody, and the CPU that listening costs.
//
// The benchmark runs a PulseAudio server of its own, whose null sink's monitor is the
// default source: the microphone. The real Listener listens there in an offscreen window,
// through the capture, the tracker and the document, as the program does.
//
// Latency: a recorder's tune, rendered by FluidSynth with the note-ons at known samples, is
// written into the sink through pacat at the pace it plays, 10 ms at a time; a bare recorder
// (parec, with the same 10 ms fragments the capture asks for) listens to the same monitor
// beside it. For each note: the entry after its onset was written to the sink, which also
// counts pacat's own queue and so is an upper bound; the entry after the onset reached the
// bare recorder, which is a lower bound, since a block arrives after its sound was made; and
// the bare recorder's own delay after the write, which is what the server costs anyone.
//
// CPU: the process's own time over a few seconds of listening to silence and to a steady
// tone (pacat playing it from a file), as a share of one core, beside parec recording the
// same source at the same fragment size over the same seconds: the least a program that
// listens can cost. Rounds of both take turns, so that a busy moment falls on both.
#include "PulseServer.h"

#include "Listener.h"
#include "ListenPanel.h"
#include "MelodyDocument.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <fluidsynth.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Rate = 44100;
constexpr int Chunk = Rate / 100; // 10 ms: what is written at a time
constexpr const char *SoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr double AimMs = 150;
constexpr double AimCpu = 5;
constexpr int Notes = 24;
constexpr double NoteSeconds = 0.35, GapSeconds = 0.35;
constexpr double CpuSeconds = 4;

[[noreturn]] void die(const std::string &what)
{
    std::fprintf(stderr, "listen_bench: %s\n", what.c_str());
    std::exit(1);
}

// The keys' notes up and down, on a recorder; the samples their note-ons fall at.
std::vector<float> renderTune(std::vector<long> &onsets)
{
    fluid_settings_t *settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", Rate);
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_synth_t *synth = new_fluid_synth(settings);
    if (fluid_synth_sfload(synth, SoundFont, 1) == FLUID_FAILED)
        die(std::string("no ") + SoundFont);
    fluid_synth_program_change(synth, 0, 74);
    std::vector<float> out, left(64), right(64);
    const auto run = [&](double seconds) {
        for (long b = 0; b < long(seconds * Rate / 64); ++b) {
            fluid_synth_write_float(synth, 64, left.data(), 0, 1, right.data(), 0, 1);
            for (int i = 0; i < 64; ++i)
                out.push_back(left[std::size_t(i)] + right[std::size_t(i)]);
        }
    };
    const int keys[] = {60, 62, 64, 65, 67, 69, 71, 72, 71, 69, 67, 65, 64, 62};
    run(1.0);
    for (int i = 0; i < Notes; ++i) {
        const int note = keys[i % std::size(keys)];
        onsets.push_back(long(out.size()));
        fluid_synth_noteon(synth, 0, note, 100);
        run(NoteSeconds);
        fluid_synth_noteoff(synth, 0, note);
        run(GapSeconds);
    }
    run(1.0);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return out;
}

// Recording in the 10 ms fragments the capture asks for; playing 30 ms ahead, since a queue
// of 10 ms written 10 ms at a time runs dry and its gaps would be heard as notes sung again.
std::vector<std::string> pacat(const std::string &mode, const std::string &device)
{
    return {"/usr/bin/pacat",     mode,
            "--device=" + device, "--raw",
            "--format=float32le", "--rate=44100",
            "--channels=1",       mode == "--record" ? "--latency-msec=10" : "--latency-msec=30"};
}

// A client of the server to its end, with stdin from a pipe or a file, stdout to a pipe.
struct Child {
    pid_t pid = 0;
    int in = -1, out = -1;

    Child(const bench::PulseServer &server, std::vector<std::string> argv, bool pipeIn,
          bool pipeOut, const std::string &inFile = {})
    {
        int inFds[2] = {-1, -1}, outFds[2] = {-1, -1};
        if ((pipeIn && pipe2(inFds, O_CLOEXEC) != 0) || (pipeOut && pipe2(outFds, O_CLOEXEC) != 0))
            die("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (pipeIn)
            posix_spawn_file_actions_adddup2(&actions, inFds[0], 0);
        else
            posix_spawn_file_actions_addopen(
                &actions, 0, inFile.empty() ? "/dev/null" : inFile.c_str(), O_RDONLY, 0);
        if (pipeOut)
            posix_spawn_file_actions_adddup2(&actions, outFds[1], 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string why;
        pid = bench::spawnWith(argv, bench::environmentWith(server.clientEnv()), &actions, why);
        posix_spawn_file_actions_destroy(&actions);
        if (!pid)
            die(why);
        if (pipeIn) {
            close(inFds[0]);
            in = inFds[1];
        }
        if (pipeOut) {
            close(outFds[1]);
            out = outFds[0];
        }
    }
    ~Child()
    {
        if (in >= 0)
            close(in);
        bench::endGroup(pid);
        if (out >= 0)
            close(out);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Its user and system time so far, in seconds.
    double cpuSeconds() const
    {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The fields after the name, which may hold spaces, in its parentheses.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14 || i == 15)
                ticks += std::stod(field);
        }
        return ticks / double(sysconf(_SC_CLK_TCK));
    }
};

int waitFor(const bench::PulseServer &server, std::vector<std::string> argv)
{
    Child child(server, std::move(argv), false, false);
    int status = 0;
    waitpid(child.pid, &status, 0);
    child.pid = 0;
    return status;
}

// The event loop runs this long, so that the listener hears what arrives meanwhile.
void runFor(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double worst(const std::vector<double> &values)
{
    return values.empty() ? NAN : *std::max_element(values.begin(), values.end());
}

// parec's stream: when each onset (sound after a tenth of a second of silence) arrived.
std::vector<Clock::time_point> readOnsets(int fd, const std::atomic<bool> &stop)
{
    std::vector<Clock::time_point> onsets;
    std::vector<char> buffer(4096);
    std::size_t kept = 0;
    long quiet = 0;
    while (!stop) {
        const ssize_t n = ::read(fd, buffer.data() + kept, buffer.size() - kept);
        if (n <= 0)
            break;
        const auto arrived = Clock::now();
        const std::size_t have = kept + std::size_t(n);
        std::size_t i = 0;
        for (; i + 4 <= have; i += 4) {
            float sample;
            std::memcpy(&sample, buffer.data() + i, 4);
            if (std::abs(sample) > 0.01f) {
                if (quiet >= Rate / 10)
                    onsets.push_back(arrived);
                quiet = 0;
            } else {
                ++quiet;
            }
        }
        kept = have - i;
        std::memmove(buffer.data(), buffer.data() + i, kept);
    }
    return onsets;
}

} // namespace

int main(int argc, char *argv[])
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    bench::PulseServer server;
    if (!server.ok())
        die("no PulseAudio server: " + server.why());
    if (waitFor(server, {"/usr/bin/pactl", "set-default-source", "out.monitor"}) != 0)
        die("cannot make the sink's monitor the default source");
    // The listener's libpulse finds this server and no other.
    for (const auto &[name, value] : server.clientEnv())
        setenv(name.c_str(), value.c_str(), 1);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform says this of every tool window that resizes.
    static const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (!text.contains(QLatin1String("propagateSizeHints")))
                previous(type, context, text);
        });
    QApplication app(argc, argv);

    std::vector<long> onsetFrames;
    const std::vector<float> tune = renderTune(onsetFrames);

    QWidget window;
    window.resize(456, 520);
    window.show();
    MelodyDocument document;
    Listener listener(document, nullptr, &window);
    std::vector<Clock::time_point> entries;
    QObject::connect(&listener, &Listener::entered, [&] { entries.push_back(Clock::now()); });
    const auto *message = listener.panel()->findChild<QLabel *>(QStringLiteral("ListenMessage"));
    listener.start();
    runFor(1.0);
    if (!message->text().isEmpty())
        die("listening failed: " + message->text().toStdString());

    // The tune, written at its pace; beside it the bare recorder.
    Child recorder(server, pacat("--record", "out.monitor"), false, true);
    std::atomic<bool> stopReading{false};
    std::vector<Clock::time_point> heardOnsets;
    std::thread reader([&] { heardOnsets = readOnsets(recorder.out, stopReading); });
    // Written only once its stream has started, so that nothing waits in the pipe.
    Child player(server, pacat("--playback", "out"), true, false);
    runFor(1.0);
    std::vector<Clock::time_point> written(onsetFrames.size());
    std::thread writer([&] {
        const auto start = Clock::now() + std::chrono::milliseconds(200);
        std::size_t next = 0;
        for (std::size_t at = 0; at < tune.size(); at += Chunk) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (at / Chunk)));
            const std::size_t count = std::min<std::size_t>(Chunk, tune.size() - at);
            const auto now = Clock::now();
            while (next < onsetFrames.size() && std::size_t(onsetFrames[next]) < at + count)
                written[next++] = now;
            if (::write(player.in, tune.data() + at, count * sizeof(float)) < 0)
                return;
        }
    });
    runFor(0.2 + double(tune.size()) / Rate + 0.5);
    writer.join();
    stopReading = true;
    bench::endGroup(recorder.pid);
    recorder.pid = 0;
    reader.join();

    // Each entry goes with the last onset written before it, if that is recent.
    std::vector<double> upper, lower, bare;
    int extra = 0;
    std::vector<bool> taken(written.size(), false);
    for (const auto entry : entries) {
        std::size_t note = written.size();
        for (std::size_t i = 0; i < written.size(); ++i) {
            if (written[i] <= entry)
                note = i;
        }
        if (note == written.size() || taken[note] || ms(entry - written[note]) > 500) {
            ++extra;
            continue;
        }
        taken[note] = true;
        upper.push_back(ms(entry - written[note]));
        if (heardOnsets.size() == written.size())
            lower.push_back(ms(entry - heardOnsets[note]));
    }
    if (heardOnsets.size() == written.size()) {
        for (std::size_t i = 0; i < written.size(); ++i)
            bare.push_back(ms(heardOnsets[i] - written[i]));
    } else {
        std::printf("the bare recorder heard %zu onsets of %zu\n", heardOnsets.size(),
                    written.size());
    }
    const long missed = std::count(taken.begin(), taken.end(), false);
    if (missed || extra) {
        std::printf("entered:");
        for (const std::uint8_t note : document.notes())
            std::printf(" %d", note);
        std::printf("\n");
    }
    std::printf("Sung note to its entry, %zu notes (%ld missed, %d extra), 10 ms blocks:\n",
                written.size(), missed, extra);
    std::printf("  after the onset was written to the sink:  median %6.1f ms, worst %6.1f ms "
                "(aim %.0f)\n",
                median(upper), worst(upper), AimMs);
    std::printf("  after it reached a bare recorder:         median %6.1f ms, worst %6.1f ms\n",
                median(lower), worst(lower));
    std::printf("  the bare recorder after the write:        median %6.1f ms, worst %6.1f ms\n",
                median(bare), worst(bare));

    // A steady G as pacat plays it from a file, at a fifth of full scale.
    std::string toneFile = std::filesystem::temp_directory_path() / "listen_bench.XXXXXX";
    const int toneFd = mkstemp(toneFile.data());
    if (toneFd < 0)
        die("mkstemp");
    {
        std::vector<float> tone(std::size_t((CpuSeconds + 2) * Rate));
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = float(0.2 * std::sin(2 * std::numbers::pi * 392.0 * double(i) / Rate));
        if (::write(toneFd, tone.data(), tone.size() * sizeof(float)) < 0)
            die("cannot write the tone");
        close(toneFd);
    }
    std::vector<double> silentOurs, silentBare, toneOurs, toneBare, idle;
    const auto measure = [&](std::vector<double> &ours, std::vector<double> &bareShare) {
        Child bareRecorder(server, pacat("--record", "out.monitor"), false, false);
        runFor(0.5);
        const double ourStart = processCpuSeconds(), bareStart = bareRecorder.cpuSeconds();
        const auto from = Clock::now();
        runFor(CpuSeconds);
        const double wall = std::chrono::duration<double>(Clock::now() - from).count();
        ours.push_back(100 * (processCpuSeconds() - ourStart) / wall);
        bareShare.push_back(100 * (bareRecorder.cpuSeconds() - bareStart) / wall);
    };
    for (int round = 0; round < rounds; ++round) {
        measure(silentOurs, silentBare);
        {
            Child player(server, pacat("--playback", "out"), false, false, toneFile);
            runFor(0.5);
            measure(toneOurs, toneBare);
        }
    }
    listener.stop();
    runFor(0.3);
    for (int round = 0; round < rounds; ++round) {
        const double start = processCpuSeconds();
        const auto from = Clock::now();
        runFor(1.0);
        idle.push_back(100 * (processCpuSeconds() - start) /
                       std::chrono::duration<double>(Clock::now() - from).count());
    }
    unlink(toneFile.c_str());

    std::printf("CPU while listening, %% of one core, median of %d rounds of %.0f s (aim %.0f):\n",
                rounds, CpuSeconds, AimCpu);
    std::printf("  silence:     ours %5.2f %%, bare recorder %5.2f %%, ratio %5.1f\n",
                median(silentOurs), median(silentBare), median(silentOurs) / median(silentBare));
    std::printf("  steady tone: ours %5.2f %%, bare recorder %5.2f %%, ratio %5.1f\n",
                median(toneOurs), median(toneBare), median(toneOurs) / median(toneBare));
    std::printf("  not listening: ours %5.2f %%\n", median(idle));
    return 0;
}
