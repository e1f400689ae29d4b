#pragma once

// The melody on staves, broken into systems for the view's width (again as it is resized) and
// scrolled up and down. It lays out and paints only the systems in view, and after a change
// repaints only from the first system that changed, so that a key costs about the same at the
// 10001st note as at the first.

#include "Engraving.h"
#include "Melody.h"

#include <QAbstractScrollArea>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class ScoreView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit ScoreView(QWidget *parent = nullptr);

    void setMelody(const Melody &melody);
    // The note that sounds, marked in colour and kept in view; -1 for none.
    void setSounding(int noteIndex);
    // Scrolls the note into view, as after the key that entered it.
    void showNote(int noteIndex);
    void zoomIn();
    void zoomOut();
    void resetZoom();

    // Pixels to a staff space, zoom included.
    double scale() const;
    int sounding() const { return m_sounding; }
    // The score's layout as shown now.
    const Score::Engraving &engraving() const { return *m_engraving; }
    // Where note stands in the viewport, or an empty rectangle when it is not laid out.
    QRect noteRect(int noteIndex) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void relayout();
    void setZoom(double zoom);
    void updateScrollBar();
    void updateDescription();
    void updateSystems(int firstSystem);
    void updateNote(int noteIndex);
    void scrollToNote(int noteIndex);
    // System index's rectangle in the viewport.
    QRectF systemRect(int index) const;
    const Score::System &cachedSystem(int index) const;

    Melody m_melody;
    QString m_name;
    double m_nameWidth = 0;
    double m_zoom = 1;
    int m_sounding = -1;
    QString m_fontProblem;
    std::optional<Score::Engraving> m_engraving;
    // The systems painted last, kept until the layout changes under them.
    mutable std::vector<std::pair<int, Score::System>> m_cache;
};
