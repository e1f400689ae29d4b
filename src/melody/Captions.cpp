#include "Captions.h"

#include "Vocabulary.h"

#include <array>
#include <utility>

namespace {

// The keys' captions in hiragana, in KeyTable's order.
constexpr std::array<std::string_view, KeyTable.size()> Hiragana{
    {"ど", "れ", "み", "ふぁ", "そ", "ら", "し", "ど↑"}};

// The note whose caption, in either script, text starts with: the longest that fits, so that
// ド↑ is not read as ド; and how many bytes it takes.
std::optional<std::pair<std::uint8_t, std::size_t>> captionAt(std::string_view text)
{
    std::optional<std::pair<std::uint8_t, std::size_t>> found;
    for (std::size_t i = 0; i < KeyTable.size(); ++i) {
        for (std::string_view caption : {KeyTable[i].caption, Hiragana[i]}) {
            if (text.substr(0, caption.size()) == caption &&
                (!found || caption.size() > found->second))
                found = std::pair(KeyTable[i].note, caption.size());
        }
    }
    return found;
}

// What may stand between captions: spaces of either width, commas of either script, the
// katakana middle dot, and line breaks.
constexpr std::array<std::string_view, 9> Separators{
    {" ", "\t", "\r", "\n", "\u3000", ",", "\u3001", "\uFF0C", "\u30FB"}};

bool startsWith(std::string_view text, std::string_view head)
{
    return text.substr(0, head.size()) == head;
}

} // namespace

std::optional<std::vector<std::uint8_t>> NotesOfCaptions(std::string_view text)
{
    std::vector<std::uint8_t> notes;
    while (!text.empty()) {
        bool known = false;
        if (const auto caption = captionAt(text)) {
            notes.push_back(caption->first);
            text.remove_prefix(caption->second);
            known = true;
        }
        for (std::string_view separator : Separators) {
            if (!known && startsWith(text, separator)) {
                text.remove_prefix(separator.size());
                known = true;
                break;
            }
        }
        if (!known)
            return std::nullopt;
    }
    if (notes.empty())
        return std::nullopt;
    return notes;
}

std::string CaptionsOf(const std::vector<std::uint8_t> &notes)
{
    std::string captions;
    for (std::uint8_t note : notes)
        captions += CaptionOf(note);
    return captions;
}
