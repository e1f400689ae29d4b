#include "MelodyDocument.h"

#include "MelodyCommands.h"
#include "Vocabulary.h"

#include <cassert>
#include <utility>

MelodyDocument::MelodyDocument(QObject *parent)
    : QObject(parent)
    , m_lengthTicks(LengthTable[DefaultLengthIndex].ticks)
{}

MelodyDocument::~MelodyDocument() = default;

Melody MelodyDocument::melody() const
{
    return {{notes().begin(), notes().end()}, m_lengthTicks, m_program};
}

bool MelodyDocument::enterKey(int keyIndex)
{
    assert(keyIndex >= 0 && static_cast<std::size_t>(keyIndex) < KeyTable.size());
    if (m_sequence.isFull())
        return false;
    push(new EnterNote(*this, keyIndex));
    return true;
}

void MelodyDocument::clear()
{
    emit replacing();
    push(new ClearMelody(*this));
}

void MelodyDocument::open(Melody melody)
{
    emit replacing();
    push(new OpenMelody(*this, std::move(melody)));
    markSaved();
}

void MelodyDocument::restore(Melody melody)
{
    emit replacing();
    push(new OpenMelody(*this, std::move(melody)));
}

void MelodyDocument::setLengthTicks(std::uint8_t ticks)
{
    if (ticks == m_lengthTicks)
        return;
    m_lengthTicks = ticks;
    emit lengthChanged(ticks);
    emit changed();
}

void MelodyDocument::setProgram(std::int16_t program)
{
    if (program == m_program)
        return;
    m_program = program;
    emit programChanged(program);
    emit changed();
}

void MelodyDocument::markSaved()
{
    m_saved = melody();
    emit saved();
}

void MelodyDocument::push(QUndoCommand *step)
{
    // The stack runs the step's redo() at once; the step tells its own change.
    m_undo.push(step);
}

void MelodyDocument::appendKey(int keyIndex)
{
    [[maybe_unused]] const bool appended =
        m_sequence.AppendKey(static_cast<std::int16_t>(keyIndex));
    assert(appended);
    emit notesChanged(m_sequence.count() - 1, 0, 1);
    emit changed();
}

void MelodyDocument::removeLast()
{
    m_sequence.RemoveLast();
    emit notesChanged(m_sequence.count(), 1, 0);
    emit changed();
}

void MelodyDocument::replace(const Melody &melody)
{
    const int removed = m_sequence.count();
    m_sequence.Restore(melody.notes);
    emit notesChanged(0, removed, m_sequence.count());
    if (melody.program != m_program) {
        m_program = melody.program;
        emit programChanged(m_program);
    }
    if (melody.lengthTicks != m_lengthTicks) {
        m_lengthTicks = melody.lengthTicks;
        emit lengthChanged(m_lengthTicks);
    }
    emit changed();
}
