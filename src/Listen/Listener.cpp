#include "Listener.h"

#include "Capture.h"
#include "ListenPanel.h"
#include "MelodyDocument.h"
#include "Sound.h"
#include "Vocabulary.h"

#include <QAction>
#include <QWidget>

#include <algorithm>

namespace {

// A melody tick at the 120 beats a minute that a file without a tempo plays at.
constexpr double TickMilliseconds = 500.0 / 16;
// A key's note and the playback ring on after they end.
constexpr int ReleaseMilliseconds = 400;

QString caption(int key)
{
    const std::string_view text = KeyTable[static_cast<std::size_t>(key)].caption;
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<int> keyOf(std::uint8_t note)
{
    for (std::size_t i = 0; i < KeyTable.size(); ++i) {
        if (KeyTable[i].note == note)
            return static_cast<int>(i);
    }
    return std::nullopt;
}

} // namespace

Listener::Listener(MelodyDocument &document, Sound *sound, QWidget *window)
    : QObject(window)
    , m_document(document)
    , m_sound(sound)
    , m_window(window)
    , m_action(new QAction(QStringLiteral("聴き取り"), this))
{
    m_action->setObjectName(QStringLiteral("Listen"));
    m_action->setCheckable(true);
    m_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(m_action, &QAction::triggered, this, [this] {
        if (m_listening)
            stop();
        else
            start();
    });
    // Another melody in place of this one, by 「クリア」 or an open, ends listening to it.
    connect(&m_document, &MelodyDocument::replacing, this, &Listener::stop);
    connect(&m_document, &MelodyDocument::notesChanged, this, &Listener::followDocument);
    if (m_sound)
        connect(m_sound, &Sound::playingChanged, this, [this](bool playing) {
            if (!playing)
                m_quietEnds.start(ReleaseMilliseconds);
            updateQuiet();
        });
    m_quietEnds.setSingleShot(true);
    connect(&m_quietEnds, &QTimer::timeout, this, &Listener::updateQuiet);
}

Listener::~Listener() = default;

ListenPanel *Listener::panel()
{
    // Made when first shown: its widgets and its large font would otherwise be built, at every
    // start, for a window most users never open.
    if (!m_panel) {
        m_panel = new ListenPanel(m_window);
        // Ctrl+L works in the panel too.
        m_panel->addAction(m_action);
        connect(m_panel, &ListenPanel::stopRequested, this, &Listener::stop);
    }
    return m_panel;
}

void Listener::start()
{
    if (m_listening)
        return;
    m_listening = true;
    m_action->setChecked(true);
    m_mapper = Listen::KeyMapper();
    m_countAtStart = m_document.sequence().count();
    ListenPanel *shown = panel();
    shown->showNoNote();
    shown->showLevel(-120);
    shown->showMessage(QString());
    shown->placeBeside(m_window);
    shown->show();

    const int generation = ++m_generation;
    Listen::Capture::Events events;
    events.heard = [this, generation](const std::vector<Listen::HeardNote> &notes,
                                      const Listen::Reading &reading) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, notes, reading] {
                if (generation == m_generation && m_capture)
                    heard(notes, reading);
            },
            Qt::QueuedConnection);
    };
    events.failed = [this, generation](const std::string &why) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, why = QString::fromStdString(why)] {
                if (generation == m_generation)
                    failed(why);
            },
            Qt::QueuedConnection);
    };
    m_capture = std::make_unique<Listen::Capture>(std::move(events));
    updateQuiet();
    m_capture->start();
}

void Listener::stop()
{
    if (!m_listening)
        return;
    m_listening = false;
    ++m_generation;
    m_capture.reset();
    m_action->setChecked(false);
    if (m_panel)
        m_panel->hide();
}

void Listener::keySounded(std::uint8_t lengthTicks)
{
    const int sounding = static_cast<int>(lengthTicks * TickMilliseconds) + ReleaseMilliseconds;
    if (m_quietEnds.isActive())
        m_quietEnds.start(std::max(m_quietEnds.remainingTime(), sounding));
    else
        m_quietEnds.start(sounding);
    updateQuiet();
}

void Listener::updateQuiet()
{
    if (m_capture)
        m_capture->setQuiet(m_quietEnds.isActive() || (m_sound && m_sound->isPlaying()));
}

void Listener::heard(const std::vector<Listen::HeardNote> &notes, const Listen::Reading &reading)
{
    panel()->showLevel(reading.levelDb);
    if (reading.voiced) {
        const Listen::Judgement now = m_mapper.judge(reading.pitch);
        panel()->showNote(caption(now.key), now.cents, now.refused);
    } else {
        panel()->showNoNote();
    }
    for (const Listen::HeardNote &note : notes) {
        const Listen::Judgement judgement = m_mapper.judge(note.pitch);
        if (judgement.refused)
            continue;
        if (!m_document.enterKey(judgement.key)) {
            panel()->showMessage(QStringLiteral("これ以上音符を入力できません。"));
            continue;
        }
        // The document told the mapper of the key; its tuning follows the note as sung.
        m_mapper.enter(note.pitch);
        // At the caret, as a key enters it.
        emit entered(m_document.selection().caret - 1);
    }
}

void Listener::failed(const QString &why)
{
    // One line on the panel; the rest of the program goes on as it was.
    m_capture.reset();
    panel()->showNoNote();
    panel()->showLevel(-120);
    panel()->showMessage(QStringLiteral("マイクから聴き取れません（%1）").arg(why));
}

void Listener::followDocument(int, int, int)
{
    if (!m_listening)
        return;
    // The C that follows goes by the key entered just before it, whichever way it was
    // entered, and by none before listening began.
    const auto notes = m_document.notes();
    if (static_cast<int>(notes.size()) > m_countAtStart)
        m_mapper.setLastKey(keyOf(notes.back()));
    else
        m_mapper.setLastKey(std::nullopt);
}
