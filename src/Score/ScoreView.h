#pragma once

// The melody on staves, broken into systems for the view's width (again as it is resized) and
// scrolled up and down. It lays out and paints only the systems in view, and after a change
// repaints only from the first system that changed, so that a key costs about the same at the
// 10001st note as at the first. Each system's band is painted into a picture kept with what it
// shows, so that a band that did not change is put back, not painted again.

#include "Editing.h"
#include "Engraving.h"
#include "Melody.h"

#include <QAbstractScrollArea>
#include <QPixmap>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace Score {
struct PaintOptions;
}

class ScoreView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit ScoreView(QWidget *parent = nullptr);

    void setMelody(const Melody &melody);
    // The note that sounds, marked in colour and kept in view; -1 for none.
    void setSounding(int noteIndex);
    // The caret and the selected notes, drawn in the desktop's selection colour and kept in
    // view. The caret after the last note is drawn only while the window is active.
    void setSelection(Selection selection);
    // Until one is given, the caret stands after the last note, where the keys enter them.
    Selection selection() const;
    // The note whose box holds position (in the viewport), or -1 for none.
    int noteAt(const QPoint &position) const;
    // How many staff steps (half spaces) lie from one height in the viewport to another,
    // upwards.
    int stepsBetween(int fromY, int toY) const;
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
    // Drops the systems' kept pictures, so that the next paint draws every band anew, as for a
    // melody never shown; what a paint from nothing costs can then be measured.
    void forgetPictures() { m_bands.clear(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent *event) override;

private:
    void relayout();
    void setZoom(double zoom);
    void updateScrollBar();
    void updateDescription();
    void updateSystems(int firstSystem);
    void updateNote(int noteIndex);
    void scrollToNote(int noteIndex);
    void updateCaret(int caret);
    // Where the caret before note index (or after the last) stands, in the viewport.
    QLineF caretLine(int caret) const;
    bool caretShown() const;
    const Score::System &cachedSystem(int index) const;
    void paintSelected(QPainter &painter, const Score::System &system,
                       Score::PaintOptions options) const;

    // What a system's band of the view shows, all that its picture depends on: a band whose
    // notes, bars, marks and place did not change is put back as it was painted, not painted
    // again.
    struct BandKey {
        int index = 0;
        int firstMeasure = 0;
        int measureCount = 0;
        bool last = false;
        std::vector<std::uint8_t> notes;
        std::uint8_t lengthTicks = 0;
        int sounding = -1;
        int selectedFrom = 0;
        int selectedTo = 0;
        QPoint origin; // of the staff in the picture, in pixels
        QSize size;
        double scale = 0;
        double pixelRatio = 1;
        QRgb highlight = 0;
        QString name;
        bool operator==(const BandKey &) const = default;
    };
    struct Band {
        BandKey key;
        QPixmap picture;
        bool painted = false; // the picture shows key
        std::uint64_t used = 0;
    };
    // Where system index's band begins and ends, in pixels from the top of the score: the
    // bands tile the score, each holding all the ink of its system and none of another's.
    int bandTop(int index) const;
    int bandBottom(int index) const;
    BandKey bandKey(int index) const;
    // Puts system index's band in place, band in the viewport.
    void paintBand(QPainter &painter, int index, const QRect &band, int firstShown, int lastShown);
    void paintPicture(Band &band);
    void paintContent(QPainter &painter, const BandKey &key) const;

    Melody m_melody;
    QString m_name;
    double m_nameWidth = 0;
    double m_zoom = 1;
    int m_sounding = -1;
    std::optional<Selection> m_selection;
    QString m_fontProblem;
    std::optional<Score::Engraving> m_engraving;
    // The systems painted last, kept until the layout changes under them.
    mutable std::vector<std::pair<int, Score::System>> m_cache;
    std::vector<Band> m_bands;
    std::uint64_t m_bandsUsed = 0;
};
