/*
 * Callers leave a job in a single slot under the mutex; the thread takes it out, marks itself busy
 * and does the disk work with the mutex released. m_wake tells the thread of a job or of stopping,
 * and m_idle tells waiters that a job is done.
 */
#include "CopyWriter.h"

#include "MidiLayout.h"

#include <sys/resource.h>
#include <unistd.h>
#include <utility>

namespace Recovery {

CopyWriter::CopyWriter(std::unique_ptr<Store> store,
                       std::function<void(const std::string &)> failed)
    : m_store(std::move(store))
    , m_failed(std::move(failed))
    , m_thread([this] { run(); })
{}

CopyWriter::~CopyWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void CopyWriter::keep(Melody state)
{
    {
        std::lock_guard lock(m_mutex);
        m_pending = Job{std::move(state)};
    }
    m_wake.notify_all();
}

void CopyWriter::remove()
{
    {
        std::lock_guard lock(m_mutex);
        m_pending = Job{std::nullopt};
    }
    m_wake.notify_all();
}

void CopyWriter::flush()
{
    std::unique_lock lock(m_mutex);
    // The slot is already empty while its job runs, so m_busy is checked too. Called from the
    // failed callback, this would wait forever.
    m_idle.wait(lock, [this] { return !m_busy && !m_pending; });
}

void CopyWriter::run()
{
    // Background work: on a busy machine the window's clicks come first. Linux gives each
    // thread a niceness of its own.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_pending || m_stopping; });
        if (!m_pending)
            return; // stopping with nothing left to write
        Job job = std::move(*m_pending);
        // A moved-from optional still holds a value; without the reset the same job would run
        // again.
        m_pending.reset();
        m_busy = true;
        lock.unlock();

        std::string why;
        bool done;
        if (job.state) {
            const auto bytes =
                MidiLayout::FileBytes(job.state->notes, job.state->lengthTicks, job.state->program);
            done = m_store->write(bytes, why);
        } else {
            done = m_store->remove(why);
        }
        // The mutex is free here, so the callback may call keep() or remove().
        if (!done && m_failed)
            m_failed(why);

        lock.lock();
        m_busy = false;
        m_idle.notify_all();
    }
}

} // namespace Recovery
