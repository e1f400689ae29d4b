#pragma once

// Writes a window's copy on a thread of its own, so that the sync to disk never holds up a
// click. Only the newest state matters: a state that comes while the last one is written
// replaces any that waits.

#include "KeptMelodies.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Recovery {

class CopyWriter {
public:
    // failed is called, on the writer's thread, with why a write or removal failed.
    CopyWriter(std::unique_ptr<Store> store, std::function<void(const std::string &)> failed);
    // Finishes what waits, then lets the store go.
    ~CopyWriter();
    CopyWriter(const CopyWriter &) = delete;
    CopyWriter &operator=(const CopyWriter &) = delete;

    // The copy becomes state; nothing removes it.
    void keep(Melody state);
    // The copy goes.
    void remove();
    // Returns once all asked before is done.
    void flush();

    // Runs act on the store while no write runs, dropping what waits: act makes the copy
    // what the caller asks next.
    template <typename Act> auto withStore(Act act)
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return !m_busy; });
        m_pending.reset();
        return act(*m_store);
    }

private:
    void run();

    struct Job {
        std::optional<Melody> state; // nothing: remove the copy
    };

    std::unique_ptr<Store> m_store;
    std::function<void(const std::string &)> m_failed;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::optional<Job> m_pending;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace Recovery
