/*
 * Takes the same calls from its window as the engraved view, but only records their values in
 * public members. The class names are equal, so one program can hold only one of the two.
 */
#pragma once

// Stands in for the engraved score until it arrives: the same face, nothing drawn.

#include <QWidget>

#include <cstdint>
#include <span>

class ScoreView : public QWidget {
public:
    explicit ScoreView(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setAccessibleName(QStringLiteral("楽譜"));
    }
    void setMelody(std::span<const std::uint8_t> notes, std::uint8_t lengthTicks, int program)
    {
        // Only the number of notes is kept, so the span need not outlive the call.
        m_count = static_cast<int>(notes.size());
        m_ticks = lengthTicks;
        m_program = program;
    }
    void setSounding(int noteIndex) { m_sounding = noteIndex; }
    void showNote(int) {}
    void zoomIn() { ++m_zoom; }
    void zoomOut() { --m_zoom; }
    void resetZoom() { m_zoom = 0; }

    // m_zoom counts net steps without limits: two in and one out give 1.
    int m_count = 0, m_ticks = 16, m_program = 0, m_sounding = -1, m_zoom = 0;
};
