#pragma once

// A PulseAudio server of the benchmark's own, with one null sink "out" as its default sink,
// in a new directory that goes with it; and ears on that sink's monitor. A program started
// with clientEnv() plays into that sink and nowhere else, so that a benchmark never depends
// on the machine's own audio and never disturbs it.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace bench {

using Env = std::vector<std::pair<std::string, std::string>>;

// environ with the variables that could lead a client to another server or session left
// out, and those named in drop, then extra.
inline std::vector<std::string> environmentWith(const Env &extra,
                                                const std::vector<std::string> &drop = {})
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        bool foreign = entry.rfind("PULSE_", 0) == 0 || entry.rfind("PIPEWIRE_", 0) == 0 ||
                       entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0;
        for (const auto &[name, value] : extra)
            foreign = foreign || entry.rfind(name + "=", 0) == 0;
        for (const auto &name : drop)
            foreign = foreign || entry.rfind(name + "=", 0) == 0;
        if (!foreign)
            env.push_back(entry);
    }
    for (const auto &[name, value] : extra)
        env.push_back(name + "=" + value);
    return env;
}

// Starts argv[0] (a full path) with env; returns 0 and sets why when it cannot.
inline pid_t spawnWith(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                       posix_spawn_file_actions_t *actions, std::string &why)
{
    std::vector<char *> args, envp;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const auto &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so that whatever it starts goes with it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const int err = posix_spawn(&pid, args[0], actions, &attr, args.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    if (err) {
        why = "cannot start " + argv[0] + ": " + std::strerror(err);
        return 0;
    }
    return pid;
}

inline void endGroup(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

class PulseServer {
public:
    PulseServer()
    {
        // A short path: the socket's must fit in sockaddr_un.
        const char *tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && std::strlen(tmp) < 60 ? tmp : "/tmp") + "/pa.XXXXXX";
        if (!mkdtemp(dir.data())) {
            m_why = "mkdtemp";
            return;
        }
        m_dir = dir;
        const std::string home = dir + "/home", run = dir + "/run";
        std::filesystem::create_directories(home + "/.config");
        std::filesystem::create_directories(run);
        std::filesystem::permissions(run, std::filesystem::perms::owner_all);
        m_socket = run + "/pulse/native";
        {
            // The sink first: once the socket answers, the sink is there.
            std::ofstream script(dir + "/default.pa");
            script << "load-module module-null-sink sink_name=out rate=44100\n"
                      "set-default-sink out\n"
                      "load-module module-native-protocol-unix auth-anonymous=1\n";
            // Without it libpulse could start another server of the user's.
            std::ofstream(dir + "/client.conf") << "autospawn = no\n";
        }
        const std::vector<std::string> env = environmentWith(
            {{"HOME", home}, {"XDG_CONFIG_HOME", home + "/.config"}, {"XDG_RUNTIME_DIR", run}},
            {"DISPLAY", "WAYLAND_DISPLAY"});
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (dir + "/log").c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        m_pid = spawnWith({"/usr/bin/pulseaudio", "-n", "-F", dir + "/default.pa", "--daemonize=no",
                           "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no",
                           "--log-target=stderr"},
                          env, &actions, m_why);
        posix_spawn_file_actions_destroy(&actions);
        if (!m_pid)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!answers()) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = 0;
                m_why = "pulseaudio ended; see its log";
                return;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                m_why = "pulseaudio did not answer";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_ok = true;
    }
    ~PulseServer()
    {
        endGroup(m_pid);
        if (!m_dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_dir, ignored);
        }
    }
    PulseServer(const PulseServer &) = delete;
    PulseServer &operator=(const PulseServer &) = delete;

    bool ok() const { return m_ok; }
    const std::string &why() const { return m_why; }
    pid_t pid() const { return m_pid; }

    Env clientEnv() const
    {
        return {{"PULSE_SERVER", "unix:" + m_socket},
                {"PULSE_COOKIE", m_dir + "/cookie"},
                {"PULSE_CLIENTCONFIG", m_dir + "/client.conf"}};
    }

private:
    bool answers() const
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_socket.c_str());
        const bool connected =
            connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        close(fd);
        return connected;
    }

    bool m_ok = false;
    std::string m_why;
    std::string m_dir;
    std::string m_socket;
    pid_t m_pid = 0;
};

// parec on the sink's monitor: tells when something last reached the sink that was not
// silence.
class Monitor {
public:
    using Clock = std::chrono::steady_clock;

    explicit Monitor(const PulseServer &server)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string why;
        m_pid = spawnWith({"/usr/bin/parec", "-d", "out.monitor", "--rate=44100", "--channels=1",
                           "--format=s16le", "--raw", "--latency-msec=10"},
                          environmentWith(server.clientEnv()), &actions, why);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_fd = fds[0];
        m_reader = std::thread([this] { read(); });
    }
    ~Monitor()
    {
        endGroup(m_pid);
        if (m_reader.joinable())
            m_reader.join();
        if (m_fd >= 0)
            close(m_fd);
    }
    Monitor(const Monitor &) = delete;
    Monitor &operator=(const Monitor &) = delete;

    // Whether anything louder than about -50 dB arrived after since.
    bool heardSince(Clock::time_point since) const
    {
        return Clock::time_point(Clock::duration(m_lastSound.load())) >= since;
    }
    bool recording() const { return m_bytes.load() > 0; }

private:
    void read()
    {
        char buffer[4096];
        ssize_t kept = 0; // a sample's first byte, when a read ended inside it
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer + kept, sizeof buffer - 1 - std::size_t(kept));
            if (n <= 0)
                return;
            m_bytes += n;
            const ssize_t have = kept + n;
            kept = have % 2;
            for (ssize_t i = 0; i + 1 < have; i += 2) {
                std::int16_t sample;
                std::memcpy(&sample, buffer + i, 2);
                if (sample > 100 || sample < -100) {
                    m_lastSound = Clock::now().time_since_epoch().count();
                    break;
                }
            }
            if (kept)
                buffer[0] = buffer[have - 1];
        }
    }

    pid_t m_pid = 0;
    int m_fd = -1;
    std::atomic<long long> m_bytes{0};
    std::atomic<Clock::rep> m_lastSound{Clock::time_point::min().time_since_epoch().count()};
    std::thread m_reader;
};

} // namespace bench
