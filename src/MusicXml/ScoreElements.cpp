#include "ScoreElements.h"

#include <algorithm>

namespace MusicXmlReader {

namespace {

constexpr std::size_t LongestName =
    std::max_element(ElementNames.begin(), ElementNames.end(),
                     [](auto a, auto b) { return a.size() < b.size(); }) -> size();
constexpr std::size_t MostOfOneLength = 6;

// The tags by the length of their names, so that an element of a large score costs a few
// comparisons of names as long as its own.
using Bucket = std::array<Tag, MostOfOneLength>;
constexpr std::array<Bucket, LongestName + 1> ByLength = [] {
    std::array<Bucket, LongestName + 1> buckets{};
    std::array<std::size_t, LongestName + 1> filled{};
    for (std::size_t k = 1; k < TagCount; ++k) {
        const std::size_t length = ElementNames[k].size();
        buckets[length][filled[length]++] = static_cast<Tag>(k);
    }
    return buckets;
}();

} // namespace

Tag TagOf(std::string_view name)
{
    if (name.size() > LongestName)
        return Tag::other;
    for (Tag tag : ByLength[name.size()]) {
        if (tag == Tag::other)
            break;
        if (NameOf(tag) == name)
            return tag;
    }
    return Tag::other;
}

} // namespace MusicXmlReader
