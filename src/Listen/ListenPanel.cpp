/*
 * Shows what the listener hears and passes on the wish to stop. Listener calls the show methods
 * with each reading, and they only set widgets, keeping no state of their own. The button, Escape
 * and the title bar all end in stopRequested, and the panel leaves the hiding to whoever receives
 * it.
 */
#include "ListenPanel.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

#include <algorithm>
#include <cmath>

namespace {

// The meter shows from this far below full scale: quieter is silence to a microphone.
constexpr double FloorDb = -60;

} // namespace

ListenPanel::ListenPanel(QWidget *window)
    : QWidget(window, Qt::Tool)
    , m_level(new QProgressBar(this))
    , m_note(new QLabel(this))
    , m_cents(new QLabel(this))
    , m_message(new QLabel(this))
    , m_stop(new QPushButton(QStringLiteral("停止"), this))
{
    setObjectName(QStringLiteral("ListenPanel"));
    setWindowTitle(QStringLiteral("聴き取り"));
    // Keeps this window out of those Qt waits for before quitting, so an open panel does not hold
    // the program up.
    setAttribute(Qt::WA_QuitOnClose, false);

    m_level->setObjectName(QStringLiteral("ListenLevel"));
    m_level->setAccessibleName(QStringLiteral("音量"));
    m_level->setRange(0, 100);
    m_level->setTextVisible(false);
    m_note->setObjectName(QStringLiteral("ListenNote"));
    m_note->setAccessibleName(QStringLiteral("聞こえた音"));
    QFont big = m_note->font();
    big.setPointSizeF(big.pointSizeF() * 2);
    m_note->setFont(big);
    // Measured after setFont, so it fits the doubled size. The fixed minimum keeps the layout from
    // shifting as names change.
    m_note->setMinimumWidth(m_note->fontMetrics().horizontalAdvance(QStringLiteral("ファ↑")));
    m_cents->setObjectName(QStringLiteral("ListenCents"));
    m_cents->setAccessibleName(QStringLiteral("ずれ"));
    m_cents->setMinimumWidth(m_cents->fontMetrics().horizontalAdvance(QStringLiteral("+100 セント")));
    m_message->setObjectName(QStringLiteral("ListenMessage"));
    m_stop->setObjectName(QStringLiteral("ListenStop"));

    auto *layout = new QGridLayout(this);
    layout->addWidget(m_level, 0, 0, 1, 3);
    layout->addWidget(m_note, 1, 0);
    layout->addWidget(m_cents, 1, 1);
    layout->addWidget(m_stop, 1, 2);
    layout->addWidget(m_message, 2, 0, 1, 3);

    connect(m_stop, &QPushButton::clicked, this, &ListenPanel::stopRequested);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &ListenPanel::stopRequested);
    showNoNote();
}

// Maps FloorDb to 0 dB onto 0 to 100: -30 dB gives (-30 + 60) / 60, so 50. The -120 that Listener
// sends for no sound clamps to 0.
void ListenPanel::showLevel(double levelDb)
{
    const double fraction = std::clamp((levelDb - FloorDb) / -FloorDb, 0.0, 1.0);
    m_level->setValue(static_cast<int>(std::lround(fraction * 100)));
}

void ListenPanel::showNote(const QString &name, double cents, bool refused)
{
    m_note->setText(name);
    // A negative number brings its own sign, so only the plus is added: 12.6 reads +13 and -12.6
    // reads -13.
    m_cents->setText(QStringLiteral("%1%2 セント")
                         .arg(cents >= 0 ? QStringLiteral("+") : QString())
                         .arg(std::lround(cents)));
    // Off the scale in another colour, so that the singer hears and sees what to correct.
    const QString colour = refused ? QStringLiteral("color: #c0392b;") : QString();
    m_note->setStyleSheet(colour);
    m_cents->setStyleSheet(colour);
    const QString refusal = refused ? QStringLiteral("黒鍵に近いので入力しません") : QString();
    m_note->setAccessibleDescription(refusal);
    m_cents->setAccessibleDescription(refusal);
}

// Undoes everything showNote() sets, or a refused note's colour and description would stay on the
// dash.
void ListenPanel::showNoNote()
{
    m_note->setText(QStringLiteral("－"));
    m_cents->clear();
    m_note->setStyleSheet(QString());
    m_cents->setStyleSheet(QString());
    m_note->setAccessibleDescription(QString());
    m_cents->setAccessibleDescription(QString());
}

void ListenPanel::showMessage(const QString &message)
{
    m_message->setText(message);
}

void ListenPanel::placeBeside(QWidget *window)
{
    // Sized first, because the test for room below uses the panel's width.
    adjustSize();
    QPoint at = window->frameGeometry().topRight() + QPoint(8, 0);
    if (const QScreen *screen = window->screen()) {
        const QRect room = screen->availableGeometry();
        // With the screen's right at 1919 and a window from 1000 to 1899, a panel 200 wide would
        // start at 1907 and run over, so it goes to 1000 - 200 - 8 = 792. The max keeps it from
        // passing the screen's left edge.
        if (at.x() + frameGeometry().width() > room.right())
            at.setX(std::max(room.left(), window->frameGeometry().left() - frameGeometry().width() - 8));
    }
    move(at);
}

void ListenPanel::closeEvent(QCloseEvent *event)
{
    // Closed from its title bar: listening stops with it.
    event->ignore();
    // The ignored event leaves the panel open until Listener::stop hides it.
    emit stopRequested();
}
