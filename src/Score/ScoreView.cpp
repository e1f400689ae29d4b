#include "ScoreView.h"

#include "ScorePainter.h"
#include "Vocabulary.h"

#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// A staff space at 100 %, on a screen of 96 dots to the inch: a staff a little larger than
// a printed one, for a learner reading at arm's length.
constexpr double BaseScale = 8.0;
constexpr double ZoomStep = 1.25;
constexpr double LeastZoom = 0.4;
constexpr double MostZoom = 4.0;
// Paper around the systems, in staff spaces.
constexpr double SideMargin = 1.5;
constexpr std::size_t CachedSystems = 64;
// Where a system's band of the view begins above its staff, in staff spaces: in the gap
// between the lowest ink of the system above (two spaces below its staff) and the highest of
// this one (its bar number, three and a half above), with more than a pixel to spare at the
// smallest zoom.
constexpr double BandAbove = 4.375;
constexpr int BandVersions = 2;

// A length that is not in the table gives an empty caption.
QString LengthCaption(std::uint8_t ticks)
{
    for (const NoteLength &length : LengthTable) {
        if (length.ticks == ticks)
            return QString::fromUtf8(length.caption.data(),
                                     static_cast<qsizetype>(length.caption.size()));
    }
    return {};
}

// How many notes two melodies share from the start: compared a block at a time, as a key at
// the 10001st note compares them all.
std::size_t CommonPrefix(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    constexpr std::size_t Block = 256;
    const std::size_t both = std::min(a.size(), b.size());
    std::size_t at = 0;
    while (at + Block <= both && std::memcmp(a.data() + at, b.data() + at, Block) == 0)
        at += Block;
    return static_cast<std::size_t>(std::mismatch(a.begin() + static_cast<std::ptrdiff_t>(at),
                                                  a.begin() + static_cast<std::ptrdiff_t>(both),
                                                  b.begin() + static_cast<std::ptrdiff_t>(at))
                                        .first -
                                    a.begin());
}

} // namespace

ScoreView::ScoreView(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setAccessibleName(QStringLiteral("楽譜"));
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The score is printed matter: black on white, whatever the desktop's colours.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    if (!Score::LoadFonts(&m_fontProblem))
        viewport()->setToolTip(m_fontProblem);
    setMelody({});
}

double ScoreView::scale() const
{
    // At 96 dots to the inch and zoom 1 a staff space is 8 pixels; at 192 dots and zoom 1.25 it is
    // 8 * 2 * 1.25 = 20.
    return BaseScale * logicalDpiY() / 96.0 * m_zoom;
}

void ScoreView::setMelody(const Melody &melody)
{
    const std::span<const std::uint8_t> notes = melody.notes;
    const std::int16_t program = static_cast<std::int16_t>(
        std::clamp<int>(melody.program, 0, static_cast<int>(InstrumentList.size()) - 1));
    const bool sameLayout =
        m_engraving && melody.lengthTicks == m_melody.lengthTicks && program == m_melody.program;
    // Only what follows the first changed note is laid out and painted anew: a key or an
    // undo touches the last system alone.
    const std::size_t common = CommonPrefix(m_melody.notes, notes);
    if (sameLayout && common == m_melody.notes.size() && common == notes.size())
        return;
    int firstChanged = sameLayout ? m_engraving->systemOfNote(static_cast<int>(common)) : 0;
    const std::vector<int> oldStarts =
        sameLayout ? m_engraving->systemStarts() : std::vector<int>{};

    m_melody.notes.assign(notes.begin(), notes.end());
    m_melody.lengthTicks = melody.lengthTicks;
    if (program != m_melody.program || m_name.isEmpty()) {
        m_melody.program = program;
        m_name = Score::PrintedName(program);
        m_nameWidth = Score::NameWidth(m_name);
    }
    if (m_sounding >= static_cast<int>(m_melody.notes.size()))
        m_sounding = -1;
    relayout();
    // The breaks are chosen for the whole score, so a bar more may move breaks before the
    // changed note: what is painted anew starts at the first system that begins elsewhere.
    // The system that becomes the last one may be set anew, as may one that stops being last.
    const std::vector<int> &starts = m_engraving->systemStarts();
    const std::size_t same =
        std::mismatch(oldStarts.begin(), oldStarts.end(), starts.begin(), starts.end()).first -
        oldStarts.begin();
    firstChanged =
        std::min({firstChanged, static_cast<int>(same) - 1, static_cast<int>(oldStarts.size()) - 2,
                  m_engraving->systemCount() - 1});
    firstChanged = std::max(firstChanged, 0);
    std::erase_if(m_cache, [firstChanged](const auto &kept) { return kept.first >= firstChanged; });
    updateScrollBar();
    updateDescription();
    updateSystems(firstChanged);
}

void ScoreView::relayout()
{
    const double width = viewport()->width() / scale() - 2 * SideMargin;
    // The breaks worked out so far are carried on when the width, the name and the value
    // stay, so that a key adds only what its bar adds to them.
    Score::Engraving next(Score::Notation(m_melody.notes, m_melody.lengthTicks),
                          std::max(width, 10.0), m_nameWidth,
                          m_engraving ? &*m_engraving : nullptr);
    m_engraving.emplace(std::move(next));
}

void ScoreView::updateScrollBar()
{
    const int height = static_cast<int>(std::ceil(m_engraving->height() * scale()));
    QScrollBar *bar = verticalScrollBar();
    // A score 900 pixels high in a viewport of 520 scrolls from 0 to 380; one that fits gets an
    // empty range.
    bar->setRange(0, std::max(0, height - viewport()->height()));
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(static_cast<int>(Score::Sizes::SystemDistance * scale() / 2));
}

void ScoreView::updateDescription()
{
    const Score::Notation &notation = m_engraving->notation();
    QString description = QStringLiteral("%1、音符%2個、%3小節")
                              .arg(LengthCaption(m_melody.lengthTicks))
                              .arg(notation.noteCount())
                              .arg(notation.measureCount());
    // Where the next edit happens, as a screen reader user walks the melody with the arrows.
    const int count = static_cast<int>(m_melody.notes.size());
    const int start = std::min(selection().start(), count);
    const int end = std::min(selection().end(), count);
    if (end - start == 1) {
        const std::string_view caption = CaptionOf(m_melody.notes[static_cast<std::size_t>(start)]);
        description +=
            QStringLiteral("、%1番目の音符（%2）を選択")
                .arg(start + 1)
                .arg(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
    } else if (end > start) {
        description += QStringLiteral("、%1〜%2番目の音符を選択").arg(start + 1).arg(end);
    } else if (start < count) {
        description += QStringLiteral("、%1番目の音符の前").arg(start + 1);
    }
    // Setting it tells assistive technology of the change.
    if (description != accessibleDescription())
        setAccessibleDescription(description);
}

void ScoreView::updateSystems(int firstSystem)
{
    // From the top of the first changed system's band, which holds its bar number; the first
    // system's band also holds the part name above it, if it stands there.
    const int top = std::max(0, bandTop(firstSystem) - verticalScrollBar()->value());
    if (top < viewport()->height())
        viewport()->update(0, top, viewport()->width(), viewport()->height() - top);
}

// The reference points into m_cache and holds only until the next call, which may clear or
// reallocate the vector. Use it up before asking for another system.
const Score::System &ScoreView::cachedSystem(int index) const
{
    for (const auto &kept : m_cache) {
        if (kept.first == index)
            return kept.second;
    }
    if (m_cache.size() >= CachedSystems)
        m_cache.clear();
    m_cache.emplace_back(index, m_engraving->system(index));
    return m_cache.back().second;
}

QRect ScoreView::noteRect(int noteIndex) const
{
    if (noteIndex < 0 || noteIndex >= static_cast<int>(m_melody.notes.size()))
        return {};
    const int index = m_engraving->systemOfNote(noteIndex);
    const Score::System &system = cachedSystem(index);
    for (const Score::NotePlace &place : system.notes) {
        if (place.note != noteIndex)
            continue;
        const double s = scale();
        const double left = (SideMargin + system.left + place.box.left) * s;
        const double top =
            (m_engraving->systemTop(index) + place.box.top) * s - verticalScrollBar()->value();
        return QRectF(left, top, (place.box.right - place.box.left) * s,
                      (place.box.bottom - place.box.top) * s)
            .toAlignedRect();
    }
    return {};
}

void ScoreView::updateNote(int noteIndex)
{
    const QRect rect = noteRect(noteIndex);
    if (!rect.isEmpty()) {
        // The margin is one staff space and 2 pixels, 10 pixels at scale 8, for marks that reach a
        // little over the note's box.
        const int margin = static_cast<int>(std::ceil(scale())) + 2;
        viewport()->update(rect.adjusted(-margin, -margin, margin, margin));
    }
}

void ScoreView::setSounding(int noteIndex)
{
    if (noteIndex >= static_cast<int>(m_melody.notes.size()))
        noteIndex = -1;
    if (noteIndex == m_sounding)
        return;
    updateNote(m_sounding);
    m_sounding = noteIndex;
    if (noteIndex >= 0) {
        scrollToNote(noteIndex);
        updateNote(noteIndex);
    }
}

Selection ScoreView::selection() const
{
    return m_selection.value_or(Selection::at(static_cast<int>(m_melody.notes.size())));
}

void ScoreView::setSelection(Selection selection)
{
    const Selection before = this->selection();
    m_selection = selection;
    if (selection == before)
        return;
    // A few notes are painted again one by one; more, as a whole view.
    constexpr int FewNotes = 32;
    if (before.size() + selection.size() > FewNotes) {
        viewport()->update();
    } else {
        for (int note = before.start(); note < before.end(); ++note)
            updateNote(note);
        for (int note = selection.start(); note < selection.end(); ++note)
            updateNote(note);
        updateCaret(before.caret);
        updateCaret(selection.caret);
    }
    // The end that moved stays in view.
    const int count = static_cast<int>(m_melody.notes.size());
    if (count > 0)
        scrollToNote(
            std::clamp(selection.caret == selection.start() ? selection.caret : selection.caret - 1,
                       0, count - 1));
    updateDescription();
}

int ScoreView::noteAt(const QPoint &position) const
{
    using namespace Score::Sizes;
    if (!m_fontProblem.isEmpty() || m_melody.notes.empty())
        return -1;
    const double s = scale();
    const double y = (position.y() + verticalScrollBar()->value()) / s;
    const int near =
        static_cast<int>(std::floor((y - m_engraving->systemTop(0) + TopRoom) / SystemDistance));
    // A little room around each box, so that a click beside a thin stem still finds it.
    const double slack = 0.3;
    for (int index = std::max(0, near - 1);
         index <= std::min(m_engraving->systemCount() - 1, near + 1); ++index) {
        const Score::System &system = cachedSystem(index);
        const double x = position.x() / s - SideMargin - system.left;
        const double top = y - m_engraving->systemTop(index);
        for (const Score::NotePlace &place : system.notes) {
            if (x >= place.box.left - slack && x <= place.box.right + slack &&
                top >= place.box.top - slack && top <= place.box.bottom + slack)
                return place.note;
        }
    }
    return -1;
}

int ScoreView::stepsBetween(int fromY, int toY) const
{
    // A staff step is half a space.
    return static_cast<int>(std::lround((fromY - toY) / (scale() / 2)));
}

bool ScoreView::caretShown() const
{
    const Selection shown = selection();
    return shown.empty() &&
           (shown.caret < static_cast<int>(m_melody.notes.size()) || isActiveWindow());
}

QLineF ScoreView::caretLine(int caret) const
{
    const int count = static_cast<int>(m_melody.notes.size());
    if (count == 0 || caret < 0 || caret > count)
        return {};
    const bool after = caret == count;
    const int note = after ? count - 1 : caret;
    const int index = m_engraving->systemOfNote(note);
    const Score::System &system = cachedSystem(index);
    for (const Score::NotePlace &place : system.notes) {
        if (place.note != note)
            continue;
        const double s = scale();
        // Half a space clear of the head, from a space above the staff to a space below it.
        const double x =
            (SideMargin + system.left + (after ? place.box.right + 0.5 : place.box.left - 0.5)) * s;
        const double top = m_engraving->systemTop(index) * s - verticalScrollBar()->value();
        return QLineF(x, top - s, x, top + 5 * s);
    }
    return {};
}

void ScoreView::updateCaret(int caret)
{
    const QLineF line = caretLine(caret);
    if (!line.isNull())
        viewport()->update(
            QRectF(line.p1(), line.p2()).normalized().adjusted(-3, -3, 3, 3).toAlignedRect());
}

void ScoreView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        updateCaret(selection().caret);
}

void ScoreView::showNote(int noteIndex)
{
    if (noteIndex >= 0 && noteIndex < static_cast<int>(m_melody.notes.size()))
        scrollToNote(noteIndex);
}

void ScoreView::scrollToNote(int noteIndex)
{
    using namespace Score::Sizes;
    const int index = m_engraving->systemOfNote(noteIndex);
    const double s = scale();
    // The whole system, from its stems above to its clef's foot below.
    const double top = (m_engraving->systemTop(index) - TopRoom) * s;
    const double bottom = (m_engraving->systemTop(index) + 4 + BottomRoom) * s;
    QScrollBar *bar = verticalScrollBar();
    // Scrolls no further than needed: with the bar at 0, a viewport of 520 and a system ending at
    // 600, the bar moves to 80. A system already in full view does not move.
    if (top < bar->value())
        bar->setValue(static_cast<int>(std::floor(top)));
    else if (bottom > bar->value() + viewport()->height())
        bar->setValue(static_cast<int>(std::ceil(bottom)) - viewport()->height());
}

void ScoreView::setZoom(double zoom)
{
    zoom = std::clamp(zoom, LeastZoom, MostZoom);
    if (zoom == m_zoom)
        return;
    // The same part of the score stays at the top of the view.
    const double at = verticalScrollBar()->value() / scale();
    // The position was taken in staff spaces with the old scale: 400 pixels at scale 8 are 50
    // spaces, which become 500 pixels at scale 10. The scroll range must be renewed before the
    // value is set, or the old range would cut it.
    m_zoom = zoom;
    relayout();
    m_cache.clear();
    updateScrollBar();
    verticalScrollBar()->setValue(static_cast<int>(at * scale()));
    viewport()->update();
}

void ScoreView::zoomIn()
{
    setZoom(m_zoom * ZoomStep);
}

void ScoreView::zoomOut()
{
    setZoom(m_zoom / ZoomStep);
}

void ScoreView::resetZoom()
{
    setZoom(1.0);
}

void ScoreView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Must stay the same expression as in relayout, since the comparison is exact. A change of
    // height alone then keeps the layout and the cache.
    const double width = std::max(viewport()->width() / scale() - 2 * SideMargin, 10.0);
    if (width != m_engraving->lineWidth()) {
        relayout();
        m_cache.clear();
    }
    updateScrollBar();
}

void ScoreView::wheelEvent(QWheelEvent *event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        // Each event is one zoom step, however large its delta; a purely sideways one is accepted
        // without zooming.
        const int delta = event->angleDelta().y();
        if (delta > 0)
            zoomIn();
        else if (delta < 0)
            zoomOut();
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void ScoreView::scrollContentsBy(int dx, int dy)
{
    // What stays in view is moved, not painted again.
    viewport()->scroll(dx, dy);
}

int ScoreView::bandTop(int index) const
{
    // The part name may stand above the first system, up to the top of the score.
    if (index == 0)
        return 0;
    return static_cast<int>(std::round((m_engraving->systemTop(index) - BandAbove) * scale()));
}

int ScoreView::bandBottom(int index) const
{
    if (index + 1 < m_engraving->systemCount())
        return bandTop(index + 1);
    return static_cast<int>(std::round(
        (m_engraving->systemTop(index) + Score::Sizes::SystemDistance - BandAbove) * scale()));
}

ScoreView::BandKey ScoreView::bandKey(int index) const
{
    const std::vector<int> &starts = m_engraving->systemStarts();
    const double s = scale();
    const int scrolled = verticalScrollBar()->value();
    BandKey key;
    key.index = index;
    key.firstMeasure = starts[static_cast<std::size_t>(index)];
    key.measureCount = starts[static_cast<std::size_t>(index) + 1] - key.firstMeasure;
    key.last = index + 1 == m_engraving->systemCount();
    const int perMeasure = m_engraving->notation().notesPerMeasure();
    const int count = static_cast<int>(m_melody.notes.size());
    const int firstNote = std::min(count, key.firstMeasure * perMeasure);
    const int end = std::min(count, (key.firstMeasure + key.measureCount) * perMeasure);
    key.notes.assign(m_melody.notes.begin() + firstNote, m_melody.notes.begin() + end);
    key.lengthTicks = m_melody.lengthTicks;
    key.sounding = m_sounding >= firstNote && m_sounding < end ? m_sounding : -1;
    const int from = std::max(selection().start(), firstNote);
    const int to = std::min(selection().end(), end);
    if (from < to) {
        key.selectedFrom = from;
        key.selectedTo = to;
    }
    // Only the first system may stand right of the part name.
    const double left = index == 0 ? cachedSystem(0).left : 0;
    // Rounded where the view shows it, as the staff is laid on whole pixels there.
    const int top = static_cast<int>(std::round(m_engraving->systemTop(index) * s - scrolled));
    key.origin = QPoint(static_cast<int>(std::round((SideMargin + left) * s)),
                        top - (bandTop(index) - scrolled));
    key.size = QSize(viewport()->width(), bandBottom(index) - bandTop(index));
    key.scale = s;
    key.pixelRatio = devicePixelRatioF();
    key.highlight = palette().color(QPalette::Highlight).rgba();
    key.name = m_name;
    return key;
}

void ScoreView::paintBand(QPainter &painter, int index, const QRect &band, int firstShown,
                          int lastShown)
{
    BandKey key = bandKey(index);
    Band *replaced = nullptr;
    int kept = 0;
    for (Band &candidate : m_bands) {
        if (candidate.key.index != index)
            continue;
        if (candidate.key == key) {
            candidate.used = ++m_bandsUsed;
            // Painted a second time as it was: from now on it is put back.
            if (!candidate.painted)
                paintPicture(candidate);
            painter.drawPixmap(band.topLeft(), candidate.picture);
            return;
        }
        ++kept;
        if (!replaced || candidate.used < replaced->used)
            replaced = &candidate;
    }
    // Each band keeps its picture from before the last change beside the one shown, so that
    // undo, redo and a mark that moves on put back what was painted; and a few screens of
    // bands are kept at most, the one painted longest ago giving way.
    const int shown = lastShown - firstShown + 1;
    const std::size_t most =
        static_cast<std::size_t>(BandVersions * (shown + 2 * std::max(2, shown / 2)));
    if (kept < BandVersions) {
        if (m_bands.size() < most) {
            replaced = &m_bands.emplace_back();
        } else {
            replaced =
                &*std::min_element(m_bands.begin(), m_bands.end(),
                                   [](const Band &a, const Band &b) { return a.used < b.used; });
        }
    }
    // What is seen for the first time, as the last system is after every key, is painted
    // straight onto the view and only noted: it is kept once it is painted again unchanged.
    replaced->key = std::move(key);
    replaced->painted = false;
    replaced->used = ++m_bandsUsed;
    painter.fillRect(band, Qt::white);
    painter.save();
    painter.translate(band.topLeft() + replaced->key.origin);
    paintContent(painter, replaced->key);
    painter.restore();
}

void ScoreView::paintPicture(Band &band)
{
    const BandKey &key = band.key;
    const double ratio = key.pixelRatio;
    const QSize pixels(static_cast<int>(std::ceil(key.size.width() * ratio)),
                       static_cast<int>(std::ceil(key.size.height() * ratio)));
    // The picture given way is painted over: a fresh one of this size would cost the system
    // a fresh piece of memory, page by page.
    if (band.picture.size() != pixels)
        band.picture = QPixmap(pixels);
    band.picture.setDevicePixelRatio(ratio);
    band.picture.fill(Qt::white);
    QPainter painter(&band.picture);
    painter.translate(key.origin);
    paintContent(painter, key);
    band.painted = true;
}

void ScoreView::paintContent(QPainter &painter, const BandKey &key) const
{
    Score::PaintOptions options;
    options.scale = key.scale;
    options.sounding = m_sounding;
    options.snap = true;
    const Score::System &system = cachedSystem(key.index);
    Score::PaintSystem(painter, system, m_name, options);
    paintSelected(painter, system, options);
}

void ScoreView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    if (!m_fontProblem.isEmpty()) {
        painter.fillRect(event->rect(), Qt::white);
        painter.setPen(Qt::black);
        painter.drawText(viewport()->rect().adjusted(8, 8, -8, -8),
                         Qt::AlignTop | Qt::AlignLeft | Qt::TextWordWrap, m_fontProblem);
        return;
    }
    using namespace Score::Sizes;
    const double s = scale();
    const int scrolled = verticalScrollBar()->value();
    const QRect area = event->rect();
    const int count = m_engraving->systemCount();
    // The bands are evenly spaced but for the first: a guess, then a step or two.
    const auto bandAt = [&](int y) {
        int index =
            std::clamp(static_cast<int>(std::floor((y / s - m_engraving->systemTop(0) + BandAbove) /
                                                   SystemDistance)),
                       0, count - 1);
        while (index + 1 < count && bandBottom(index) <= y)
            ++index;
        while (index > 0 && bandTop(index) > y)
            --index;
        return index;
    };
    const int first = bandAt(area.top() + scrolled);
    const int last = bandAt(area.bottom() + scrolled);
    // Below the last system the paper is bare.
    const int covered = bandBottom(last) - scrolled;
    if (covered <= area.bottom())
        painter.fillRect(QRect(area.left(), covered, area.width(), area.bottom() + 1 - covered),
                         Qt::white);
    for (int index = first; index <= last; ++index) {
        const QRect band(0, bandTop(index) - scrolled, viewport()->width(),
                         bandBottom(index) - bandTop(index));
        if (event->region().intersects(band))
            paintBand(painter, index, band, first, last);
    }
    if (caretShown()) {
        const QLineF line = caretLine(selection().caret);
        if (!line.isNull()) {
            painter.setPen(QPen(palette().color(QPalette::Highlight), std::max(1.5, s / 5)));
            painter.drawLine(line);
        }
    }
}

void ScoreView::paintSelected(QPainter &painter, const Score::System &system,
                              Score::PaintOptions options) const
{
    const int from = std::max(selection().start(), system.firstNote);
    const int to = std::min(selection().end(), system.firstNote + system.noteCount);
    if (from >= to)
        return;
    // The selected notes painted once more in the selection colour, within their boxes.
    QPainterPath boxes;
    const double s = options.scale;
    for (const Score::NotePlace &place : system.notes) {
        if (place.note >= from && place.note < to)
            boxes.addRect(QRectF(place.box.left * s, place.box.top * s,
                                 (place.box.right - place.box.left) * s,
                                 (place.box.bottom - place.box.top) * s)
                              .adjusted(-1, -1, 1, 1));
    }
    painter.save();
    painter.setClipPath(boxes);
    options.ink = palette().color(QPalette::Highlight);
    options.sounding = -1;
    Score::PaintSystem(painter, system, QString(), options);
    painter.restore();
}
