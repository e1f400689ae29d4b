// startup_bench [RUNS] [PROGRAM BASELINE]
// What starting the program costs beyond a bare Qt window: the time from starting the
// process to its window being mapped, and the peak resident memory it reached by then.
//
// Both programs run unchanged in one X server that this driver starts. The driver listens
// on the root window for MapNotify, so it sees the moment the window manager would, and
// needs no help from inside the programs. Each child is left running a little after its
// window appears, so that the first paint counts towards its memory, then killed; wait4
// gives its ru_maxrss. The two programs take turns, in alternating order, so that a busy
// moment on a shared machine hits both alike, and only the ratios of the medians count.
//
// Then the memory of a run that sounds: each program is started with a PulseAudio server of
// the driver's own (a null sink) in its environment, its key ソ is clicked once its window
// is mapped, again every quarter second until the note reaches the sink (a click before
// the program's sound is ready goes unheard; the clicks it took are shown), and the program
// is killed a little after. Its peak resident memory is set against that of the plainest Qt
// program that sounds FluidSynth (sounding_baseline): a bare window, FluidSynth with its
// default settings and the same SoundFont, and its pulseaudio driver.
#include "PulseServer.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto settleAfterMap = std::chrono::milliseconds(200);
constexpr auto giveUpAfter = std::chrono::seconds(20);

[[noreturn]] void die(const std::string &what)
{
    std::fprintf(stderr, "startup_bench: %s\n", what.c_str());
    std::exit(1);
}

pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
            posix_spawn_file_actions_t *actions = nullptr)
{
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char *> envp;
    for (const auto &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (int err = posix_spawn(&pid, args[0], actions, nullptr, args.data(), envp.data()))
        die("cannot start " + argv[0] + ": " + std::strerror(err));
    return pid;
}

// An X server of our own; -displayfd lets it pick a free display and say which.
struct XServer {
    pid_t pid = 0;
    std::string display;

    XServer()
    {
        int fds[2];
        if (pipe(fds) != 0)
            die("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e)
            env.emplace_back(*e);
        pid = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                     "1024x768x24", "-nolisten", "tcp"},
                    env, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        char buffer[32] = {};
        ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
        close(fds[0]);
        if (n <= 0)
            die("Xvfb did not start");
        display = ":" + std::string(buffer, std::strcspn(buffer, "\n"));
    }
    ~XServer()
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

struct Sample {
    double seconds;
    long maxrssKiB;
    int clicks = 0; // until the key was heard
};

class Driver {
public:
    Driver(const XServer &server, std::string scratch)
        : m_scratch(std::move(scratch))
    {
        m_connection = xcb_connect(server.display.c_str(), nullptr);
        if (xcb_connection_has_error(m_connection))
            die("cannot connect to " + server.display);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        const char name[] = "_NET_WM_PID";
        auto *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, sizeof name - 1, name), nullptr);
        if (!reply)
            die("cannot intern _NET_WM_PID");
        m_pidAtom = reply->atom;
        std::free(reply);

        const auto replaced = [](const std::string &entry) {
            for (const char *name : {"DISPLAY=", "QT_QPA_PLATFORM=", "XDG_RUNTIME_DIR=",
                                     "WAYLAND_DISPLAY=", "XDG_STATE_HOME="})
                if (entry.rfind(name, 0) == 0)
                    return true;
            return false;
        };
        for (char **e = environ; *e; ++e)
            if (!replaced(*e))
                m_env.emplace_back(*e);
        m_display = server.display;
        m_env.push_back("DISPLAY=" + server.display);
        m_env.push_back("QT_QPA_PLATFORM=xcb");
        m_env.push_back("XDG_RUNTIME_DIR=" + m_scratch);
    }
    ~Driver() { xcb_disconnect(m_connection); }

    Sample run(const std::string &program) { return run(program, {}, nullptr); }

    // With the sound server in the program's environment; clicks its key until the note is
    // heard at the sink.
    Sample runSounding(const std::string &program, const bench::PulseServer &server,
                       const bench::Monitor &monitor)
    {
        return run(program, server.clientEnv(), &monitor);
    }

private:
    Sample run(const std::string &program, const bench::Env &extra, const bench::Monitor *monitor)
    {
        drainEvents();
        std::vector<std::string> env;
        for (const std::string &entry : m_env) {
            const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto &e) {
                return entry.rfind(e.first + "=", 0) == 0;
            });
            if (!replaced)
                env.push_back(entry);
        }
        for (const auto &[name, value] : extra)
            env.push_back(name + "=" + value);
        // A state folder for each start: a sounding run enters a note and is killed, so a
        // shared one would have every later start ask to restore that melody, and the
        // question would stand between the click and the key.
        std::string state = m_scratch + "/state.XXXXXX";
        if (!mkdtemp(state.data()))
            die("mkdtemp");
        env.push_back("XDG_STATE_HOME=" + state);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Our program writes into the folder it was started in; keep that in the scratch.
        posix_spawn_file_actions_addchdir_np(&actions, m_scratch.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const auto start = Clock::now();
        const pid_t pid = spawn({program}, env, &actions);
        posix_spawn_file_actions_destroy(&actions);

        const std::optional<Clock::time_point> mapped = waitForMap(pid, start + giveUpAfter);
        int clicks = 0;
        if (mapped && monitor)
            clicks = clickUntilHeard(*monitor, start + giveUpAfter);
        if (mapped)
            std::this_thread::sleep_for(settleAfterMap);
        kill(pid, SIGKILL);
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid)
            die("wait4");
        std::filesystem::remove_all(state);
        if (!mapped)
            die(program + " showed no window");
        return {std::chrono::duration<double>(*mapped - start).count(), usage.ru_maxrss, clicks};
    }

    // The ソ key's centre in the client area; the menu bar is on top of the client area.
    static constexpr int keyX = 232 + 41 / 2, keyY = 40 + 113 / 2, clientHeight = 500;

    // Returns the clicks it took, 0 for none heard.
    int clickUntilHeard(const bench::Monitor &monitor, Clock::time_point deadline)
    {
        auto *geometry =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_mapped), nullptr);
        if (!geometry)
            die("cannot read the window's geometry");
        const int x = geometry->x + keyX;
        const int y = geometry->y + geometry->height - clientHeight + keyY;
        std::free(geometry);
        const std::vector<std::string> env = bench::environmentWith({{"DISPLAY", m_display}});
        // The last program's sound may still be on its way to the sink.
        for (int i = 0;
             i < 100 && monitor.heardSince(Clock::now() - std::chrono::milliseconds(100)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto firstClick = Clock::now();
        for (int clicks = 1; Clock::now() < deadline; ++clicks) {
            std::string why;
            const pid_t xdotool =
                bench::spawnWith({"/usr/bin/xdotool", "mousemove", std::to_string(x),
                                  std::to_string(y), "click", "1"},
                                 env, nullptr, why);
            if (!xdotool)
                die(why);
            waitpid(xdotool, nullptr, 0);
            for (int i = 0; i < 25; ++i) {
                if (monitor.heardSince(firstClick))
                    return clicks;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return 0;
    }

    void drainEvents()
    {
        xcb_flush(m_connection);
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection))
            std::free(event);
    }

    bool ownedBy(xcb_window_t window, pid_t pid)
    {
        auto *reply = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        bool owned = reply && xcb_get_property_value_length(reply) == 4 &&
                     *static_cast<uint32_t *>(xcb_get_property_value(reply)) == uint32_t(pid);
        std::free(reply);
        return owned;
    }

    std::optional<Clock::time_point> waitForMap(pid_t pid, Clock::time_point deadline)
    {
        pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        for (;;) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                const auto now = Clock::now();
                const bool map = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                const xcb_window_t window =
                    reinterpret_cast<xcb_map_notify_event_t *>(event)->window;
                std::free(event);
                if (map && ownedBy(window, pid)) {
                    m_mapped = window;
                    return now;
                }
            }
            if (xcb_connection_has_error(m_connection))
                die("lost the X server");
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || waitpid(pid, nullptr, WNOHANG | WNOWAIT) == pid)
                return std::nullopt;
            poll(&fd, 1, int(std::min<long>(left.count(), 50)));
        }
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_pidAtom = 0;
    xcb_window_t m_mapped = 0;
    std::string m_display;
    std::string m_scratch;
    std::vector<std::string> m_env;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    int runs = 20;
    std::string program = PIROLUNE_PROGRAM;
    std::string baseline = BASELINE_PROGRAM;
    const std::string soundingBaseline = SOUNDING_BASELINE_PROGRAM;
    if (argc == 2 || argc == 4)
        runs = std::atoi(argv[1]);
    if (argc == 4) {
        program = argv[2];
        baseline = argv[3];
    }
    if (runs < 1 || (argc != 1 && argc != 2 && argc != 4)) {
        std::fprintf(stderr, "usage: %s [RUNS] [PROGRAM BASELINE]\n", argv[0]);
        return 2;
    }

    int status = 0;
    std::string scratch = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    scratch += "/startup_bench.XXXXXX";
    if (!mkdtemp(scratch.data()))
        die("mkdtemp");

    {
        XServer server;
        Driver driver(server, scratch);
        // One unmeasured start each, so that neither pays alone for a cold file cache.
        driver.run(program);
        driver.run(baseline);

        std::vector<double> time[2], memory[2];
        for (int i = 0; i < runs; ++i) {
            for (int k = 0; k < 2; ++k) {
                const int which = (i + k) % 2; // 0 = program, 1 = baseline; order alternates
                const Sample s = driver.run(which == 0 ? program : baseline);
                time[which].push_back(s.seconds * 1000);
                memory[which].push_back(double(s.maxrssKiB) / 1024);
            }
        }

        const double t0 = median(time[0]), t1 = median(time[1]);
        const double m0 = median(memory[0]), m1 = median(memory[1]);
        std::printf("medians of %d alternating starts each\n", runs);
        std::printf("%-22s %12s %12s\n", "", "to map (ms)", "max RSS (MiB)");
        std::printf("%-22s %12.1f %12.1f\n", "pirolune", t0, m0);
        std::printf("%-22s %12.1f %12.1f\n", "baseline", t1, m1);
        std::printf("%-22s %12.2f %12.2f\n", "ratio pirolune/base", t0 / t1, m0 / m1);
        std::printf("aims: time ratio <= 1.20 (%s), memory ratio <= 1.10 (%s)\n",
                    t0 / t1 <= 1.2 ? "met" : "NOT met", m0 / m1 <= 1.1 ? "met" : "NOT met");

        bench::PulseServer sound;
        if (!sound.ok()) {
            std::printf("\nno sound server (%s): sounding runs left out\n", sound.why().c_str());
        } else {
            const bench::Monitor monitor(sound);
            const std::string *programs[2] = {&program, &soundingBaseline};
            std::vector<double> sounding[2], clicks[2];
            const std::string *silent = nullptr;
            // One unmeasured run each, as above.
            for (const std::string *p : programs)
                if (!silent && !driver.runSounding(*p, sound, monitor).clicks)
                    silent = p;
            for (int i = 0; i < runs && !silent; ++i) {
                for (int k = 0; k < 2 && !silent; ++k) {
                    const int which = (i + k) % 2;
                    const Sample s = driver.runSounding(*programs[which], sound, monitor);
                    sounding[which].push_back(double(s.maxrssKiB) / 1024);
                    clicks[which].push_back(s.clicks);
                    if (!s.clicks)
                        silent = programs[which];
                }
            }
            if (silent) {
                std::printf("\n%s did not sound its key: sounding runs left out\n",
                            silent->c_str());
                status = 1;
            } else {
                const double s0 = median(sounding[0]), s1 = median(sounding[1]);
                std::printf("\nsounding one key, medians of %d alternating runs each\n", runs);
                std::printf("%-22s %13s %12s\n", "", "max RSS (MiB)", "clicks");
                std::printf("%-22s %13.1f %12.1f\n", "pirolune", s0, median(clicks[0]));
                std::printf("%-22s %13.1f %12.1f\n", "Qt + FluidSynth", s1, median(clicks[1]));
                std::printf("%-22s %13.2f\n", "ratio pirolune/base", s0 / s1);
                std::printf("aim: memory ratio <= 1.10 (%s)\n", s0 / s1 <= 1.1 ? "met" : "NOT met");
            }
        }
    }

    std::filesystem::remove_all(scratch);
    return status;
}
