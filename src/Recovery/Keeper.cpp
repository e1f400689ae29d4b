#include "Keeper.h"

#include "CopyWriter.h"
#include "MelodyDocument.h"

#include <QMessageBox>
#include <QPushButton>

#include <atomic>
#include <cstdlib>

namespace Recovery {

namespace {

// One line for the first failure of a kind, not one per change.
void warnOnce(std::atomic<bool> &warned, const std::string &why)
{
    if (!warned.exchange(true))
        qWarning("Cannot keep the melody for the next start: %s", why.c_str());
}

std::atomic<bool> writeWarned{false};

} // namespace

std::optional<std::string> Keeper::DefaultFolder()
{
    return StateFolder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

Keeper::Keeper(MelodyDocument &document, QWidget *window, const std::optional<std::string> &folder,
               int delayMs, QObject *parent)
    : QObject(parent)
    , m_document(document)
    , m_window(window)
{
    std::string why = "no home folder";
    std::unique_ptr<Store> store = folder ? Store::open(*folder, why) : nullptr;
    if (!store) {
        qWarning("Cannot keep the melody for the next start: %s", why.c_str());
        return;
    }
    m_store = store.get();
    m_writer = std::make_unique<CopyWriter>(
        std::move(store), [](const std::string &why) { warnOnce(writeWarned, why); });

    // The first change starts the wait and later ones join it, so that fast typing is kept
    // every DelayMs rather than put off until it stops.
    m_timer.setSingleShot(true);
    m_timer.setInterval(delayMs);
    connect(&m_timer, &QTimer::timeout, this, &Keeper::keepNow);
    const auto changed = [this] {
        if (!m_timer.isActive())
            m_timer.start();
    };
    connect(&document, &MelodyDocument::changed, this, changed);
    connect(&document, &MelodyDocument::saved, this, changed);
}

Keeper::~Keeper()
{
    if (m_writer && m_timer.isActive())
        keepNow();
}

std::string Keeper::copyPath() const
{
    return m_store ? m_store->copyPath() : std::string();
}

void Keeper::keepNow()
{
    m_timer.stop();
    Melody state = m_document.melody();
    // An empty melody's length and instrument are nothing to keep.
    if (state.notes.empty() || state == m_document.savedMelody()) {
        if (m_copied) {
            m_writer->remove();
            m_copied.reset();
        }
        return;
    }
    if (m_copied && *m_copied == state)
        return;
    m_copied = state;
    m_writer->keep(std::move(state));
}

void Keeper::flush()
{
    if (!m_writer)
        return;
    if (m_timer.isActive())
        keepNow();
    m_writer->flush();
}

void Keeper::offer()
{
    if (!m_writer)
        return;
    std::vector<std::string> warnings;
    std::optional<KeptMelody> kept =
        m_writer->withStore([&warnings](Store &store) { return store.findKept(warnings); });
    for (const std::string &warning : warnings)
        qWarning("%s", warning.c_str());
    if (!kept)
        return;

    QMessageBox box(QMessageBox::Question, QStringLiteral("確認"),
                    QStringLiteral("保存されていない旋律が残っています。復元しますか？"),
                    QMessageBox::NoButton, m_window);
    QPushButton *restore = box.addButton(QStringLiteral("復元"), QMessageBox::AcceptRole);
    QPushButton *discard = box.addButton(QStringLiteral("破棄"), QMessageBox::DestructiveRole);
    box.setDefaultButton(restore);
    // No escape button: Esc or the window manager's close answers nothing, and the melody
    // waits for a later start.
    box.exec();

    std::string why;
    if (box.clickedButton() == restore) {
        Melody melody = kept->melody;
        // The copy becomes this window's before anything is shown, so that a kill at any
        // moment from here on leaves it to be offered again.
        if (m_writer->withStore(
                [&kept, &why](Store &store) { return store.adopt(std::move(*kept), why); }))
            m_copied = melody;
        else
            warnOnce(writeWarned, why);
        m_document.restore(std::move(melody));
    } else if (box.clickedButton() == discard) {
        if (!m_writer->withStore(
                [&kept, &why](Store &store) { return store.discard(std::move(*kept), why); }))
            qWarning("Cannot remove the kept melody: %s", why.c_str());
    }
}

} // namespace Recovery
