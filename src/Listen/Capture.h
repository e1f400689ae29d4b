#pragma once

// The desktop's default input through libpulse (PipeWire serves the same protocol), on a
// thread of its own, fed to a note tracker there. Plain C++: what it hears is handed to
// callbacks on that thread. Nothing is opened before start and nothing runs after the end.

#include "NoteTracker.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct pa_mainloop;

namespace Listen {

class Capture {
public:
    struct Events {
        // Notes that began to count, and what is heard now; at most every few blocks when
        // no note came.
        std::function<void(const std::vector<HeardNote> &, const Reading &)> heard;
        // Listening cannot start or cannot go on; it has ended.
        std::function<void(const std::string &why)> failed;
    };

    explicit Capture(Events events);
    // Stops and waits for the thread.
    ~Capture();

    void start();
    // From any thread: while quiet, what is heard is the program's own sound.
    void setQuiet(bool quiet) { m_quiet = quiet; }

private:
    struct Stream;
    void run();

    Events m_events;
    std::atomic<bool> m_quiet{false};
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    pa_mainloop *m_mainloop = nullptr; // while the thread runs it
    std::thread m_thread;
};

} // namespace Listen
