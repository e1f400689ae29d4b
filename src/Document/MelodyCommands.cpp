#include "MelodyCommands.h"

#include "MelodyDocument.h"

#include <utility>

EnterNote::EnterNote(MelodyDocument &document, int keyIndex)
    : m_document(document)
    , m_keyIndex(keyIndex)
{}

void EnterNote::redo()
{
    m_document.appendKey(m_keyIndex);
}

void EnterNote::undo()
{
    m_document.removeLast();
}

ClearMelody::ClearMelody(MelodyDocument &document)
    : m_document(document)
{}

void ClearMelody::redo()
{
    m_before = m_document.melody();
    // The length stays as chosen; the instrument goes back to the first.
    m_document.replace({{}, m_before.lengthTicks, 0});
}

void ClearMelody::undo()
{
    m_document.replace(std::exchange(m_before, {}));
}

OpenMelody::OpenMelody(MelodyDocument &document, Melody opened)
    : m_document(document)
    , m_opened(std::move(opened))
{}

void OpenMelody::redo()
{
    m_before = m_document.melody();
    Melody shown = m_opened;
    // A melody of no notes tells no length: the one chosen stays.
    if (shown.notes.empty())
        shown.lengthTicks = m_before.lengthTicks;
    m_document.replace(shown);
}

void OpenMelody::undo()
{
    m_document.replace(std::exchange(m_before, {}));
}
