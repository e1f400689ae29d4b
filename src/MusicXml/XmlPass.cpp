#include "XmlPass.h"

#include <algorithm>
#include <cstring>

namespace MusicXmlReader {

namespace {

// The first byte of bytes that starts no well-formed UTF-8 character (no overlong form,
// no surrogate, nothing past U+10FFFF), if any.
std::optional<std::size_t> firstInvalidUtf8(std::span<const std::uint8_t> bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::uint8_t lead = bytes[at];
        if (lead < 0x80) {
            ++at;
            continue;
        }
        std::size_t length = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return at;
        }
        if (bytes.size() - at < length)
            return at;
        for (std::size_t k = 1; k < length; ++k) {
            const std::uint8_t next = bytes[at + k];
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                return at;
        }
        at += length;
    }
    return std::nullopt;
}

int lineAt(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return 1 + static_cast<int>(std::count(bytes.begin(), bytes.begin() + static_cast<long>(at),
                                           std::uint8_t{'\n'}));
}

// expat copies what it is given into a buffer of its own, so it is given the file in pieces:
// large enough that reading again the token that a piece ends in costs next to nothing, small
// enough that its buffer stays small beside the file.
constexpr std::size_t PieceSize = 4 * 1024 * 1024;

// The file as the characters that markup is made of, in UTF-8 or in UTF-16 of either order
// (told by its byte order mark, as expat tells it); any other character is only not one of
// them.
class Units {
public:
    explicit Units(std::span<const std::uint8_t> bytes)
        : m_bytes(bytes)
    {
        if (bytes.size() >= 2 &&
            ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
            m_wide = true;
            m_bigEndian = bytes[0] == 0xFE;
            m_first = 2;
        }
        m_size = m_wide ? (bytes.size() - m_first) / 2 : bytes.size();
    }

    std::size_t size() const { return m_size; }
    // The bytes themselves when each unit is one, or null.
    const std::uint8_t *narrow() const { return m_wide ? nullptr : m_bytes.data(); }
    char32_t operator[](std::size_t at) const
    {
        if (!m_wide)
            return m_bytes[at];
        const std::size_t byte = m_first + 2 * at;
        return m_bigEndian ? char32_t(m_bytes[byte] << 8 | m_bytes[byte + 1])
                           : char32_t(m_bytes[byte + 1] << 8 | m_bytes[byte]);
    }
    std::size_t byteOf(std::size_t at) const { return m_wide ? m_first + 2 * at : at; }
    int lineAt(std::size_t at) const
    {
        if (!m_wide)
            return MusicXmlReader::lineAt(m_bytes, at);
        int line = 1;
        for (std::size_t k = 0; k < at; ++k)
            line += (*this)[k] == '\n';
        return line;
    }

    // The first unit at or past from and before to that is c, or to.
    std::size_t find(char c, std::size_t from, std::size_t to) const
    {
        if (!m_wide) {
            const void *found = std::memchr(m_bytes.data() + from, c, to - from);
            return found ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(found) -
                                                    m_bytes.data())
                         : to;
        }
        while (from < to && (*this)[from] != static_cast<char32_t>(c))
            ++from;
        return from;
    }
    bool startsWith(std::size_t at, std::string_view text) const
    {
        if (m_size - at < text.size())
            return false;
        for (std::size_t k = 0; k < text.size(); ++k) {
            if ((*this)[at + k] != static_cast<char32_t>(text[k]))
                return false;
        }
        return true;
    }
    // Just past the first text that starts at or past from and before to, or none.
    std::optional<std::size_t> pastText(std::string_view text, std::size_t from,
                                        std::size_t to) const
    {
        for (std::size_t at = find(text[0], from, to); at < to; at = find(text[0], at + 1, to)) {
            if (startsWith(at, text))
                return at + text.size();
        }
        return std::nullopt;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    bool m_wide = false;
    bool m_bigEndian = false;
    std::size_t m_first = 0;
    std::size_t m_size = 0;
};

// A piece of markup past a bound, which expat is never given whole.
struct Oversized {
    Problem problem;
    std::size_t markup; // the unit its markup starts at, for its line
    std::size_t past;   // the unit the bound is passed at
};

// The first tag, comment or instruction of the file that is longer than MaxMarkupSize, or the
// first start tag of more than MaxAttributes attributes. Found by looking at the file before
// expat does, since expat makes room for all of a tag before it tells of it. Only a
// well-formed file needs to be told right: in any other, expat finds the fault first, given
// the bytes up to where the bound is passed.
std::optional<Oversized> firstOversized(const Units &units)
{
    const std::size_t size = units.size();
    for (std::size_t at = units.find('<', 0, size); at < size;) {
        const std::size_t bound = std::min(size, at + MaxMarkupSize);
        std::optional<std::size_t> past;
        if (units.startsWith(at, "<![CDATA[")) {
            // expat passes a CDATA section on in pieces, whatever its size.
            past = units.pastText("]]>", at, size);
            if (!past)
                return std::nullopt;
        } else if (units.startsWith(at, "<!--")) {
            past = units.pastText("-->", at + 4, bound);
        } else if (units.startsWith(at, "<?")) {
            past = units.pastText("?>", at + 2, bound);
        } else {
            // A tag, or the document type: a '>' within quotes, or within the brackets of
            // the document's own subset, does not end it. Each attribute of a well-formed
            // start tag has one '=' outside quotes.
            const bool startTag = at + 1 < size && units[at + 1] != '/' && units[at + 1] != '!';
            int attributes = 0;
            int brackets = 0;
            char32_t quote = 0;
            if (const std::uint8_t *bytes = units.narrow()) {
                // Most of a score is tags: in UTF-8 a quoted value is passed over at once.
                std::size_t k = at + 1;
                while (k < bound && !past) {
                    const std::uint8_t c = bytes[k];
                    if (c == '"' || c == '\'') {
                        const void *closing = std::memchr(bytes + k + 1, c, bound - k - 1);
                        if (!closing)
                            break;
                        k = static_cast<std::size_t>(static_cast<const std::uint8_t *>(closing) -
                                                     bytes) +
                            1;
                        continue;
                    }
                    if (c == '[') {
                        ++brackets;
                    } else if (c == ']') {
                        --brackets;
                    } else if (c == '=' && startTag && ++attributes > MaxAttributes) {
                        return Oversized{Problem::tooManyAttributes, at, k};
                    } else if (c == '>' && brackets <= 0) {
                        past = k + 1;
                    }
                    ++k;
                }
            }
            for (std::size_t k = at + 1; !units.narrow() && k < bound && !past; ++k) {
                const char32_t c = units[k];
                if (quote != 0) {
                    quote = c == quote ? 0 : quote;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '[') {
                    ++brackets;
                } else if (c == ']') {
                    --brackets;
                } else if (c == '=' && startTag && ++attributes > MaxAttributes) {
                    return Oversized{Problem::tooManyAttributes, at, k};
                } else if (c == '>' && brackets <= 0) {
                    past = k + 1;
                }
            }
        }
        if (!past) {
            if (bound == size)
                return std::nullopt; // the file ends first, as expat will tell
            return Oversized{Problem::markupTooLarge, at, bound};
        }
        at = units.find('<', *past, size);
    }
    return std::nullopt;
}

} // namespace

Fault FaultOf(Problem problem, int note)
{
    Fault fault;
    fault.problem = problem;
    fault.note = note;
    return fault;
}

std::string_view AttributeOf(const XML_Char **attributes, std::string_view name)
{
    for (const XML_Char **at = attributes; *at; at += 2) {
        if (name == *at)
            return at[1];
    }
    return {};
}

XmlPass::XmlPass(std::string detail)
    : m_parser(XML_ParserCreate("UTF-8")) // the only encoding read, whatever is declared
    , m_detail(std::move(detail))
{
    if (!m_parser)
        return;
    XML_SetUserData(m_parser, this);
    XML_SetElementHandler(m_parser, elementStarted, elementEnded);
    XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetEntityDeclHandler(m_parser, entityDeclared);
    XML_SetSkippedEntityHandler(m_parser, entitySkipped);
    XML_SetElementDeclHandler(m_parser, elementDeclared);
    XML_SetAttlistDeclHandler(m_parser, attributeDeclared);
    XML_SetNotationDeclHandler(m_parser, notationDeclared);
}

XmlPass::~XmlPass()
{
    if (m_parser)
        XML_ParserFree(m_parser);
}

void XmlPass::stop(Fault fault)
{
    if (m_fault)
        return;
    m_fault = std::move(fault);
    XML_StopParser(m_parser, XML_FALSE);
}

void XmlPass::stopAtLine(Problem problem, std::string detail)
{
    Fault fault = FaultOf(problem);
    fault.line = line();
    fault.detail = detail.empty() ? m_detail : std::move(detail);
    stop(std::move(fault));
}

void XmlPass::setElementHandlers(XML_StartElementHandler started, XML_EndElementHandler ended)
{
    m_started = started;
    m_ended = ended;
}

std::optional<Fault> XmlPass::run(std::span<const std::uint8_t> bytes)
{
    if (!m_parser)
        return FaultOf(Problem::tooLarge); // no memory even for the parser
    if (bytes.size() > MaxXmlSize)
        return FaultOf(Problem::tooLarge);
    const Units units(bytes);
    const auto oversized = firstOversized(units);
    // Up to where a bound is passed, expat may still find a fault that comes first.
    const std::size_t end = oversized ? units.byteOf(oversized->past) : bytes.size();
    std::size_t at = 0;
    do {
        const std::size_t piece = std::min(PieceSize, end - at);
        const bool last = !oversized && at + piece == end;
        const auto status = XML_Parse(m_parser, reinterpret_cast<const char *>(bytes.data() + at),
                                      static_cast<int>(piece), last ? XML_TRUE : XML_FALSE);
        at += piece;
        if (m_fault)
            return m_fault;
        if (status != XML_STATUS_OK)
            return faultOfError(XML_GetErrorCode(m_parser), bytes);
    } while (at < end);
    if (!oversized)
        return std::nullopt;
    Fault fault = FaultOf(oversized->problem);
    fault.line = units.lineAt(oversized->markup);
    fault.detail = m_detail;
    return fault;
}

bool XmlPass::admitName(const XML_Char *name)
{
    // FNV-1a, over the name as its end is found.
    std::uint64_t hash = 14695981039346656037u;
    std::size_t length = 0;
    for (; name[length] != '\0'; ++length) {
        if (length == MaxNameLength) {
            stopAtLine(Problem::longName);
            return false;
        }
        hash = (hash ^ static_cast<unsigned char>(name[length])) * 1099511628211u;
    }
    const std::string_view text(name, length);
    // Open addressing, kept at most half full, so that a free slot ends every search.
    const std::size_t mask = m_nameSlots.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::int32_t index = m_nameSlots[slot];
        if (index < 0)
            break;
        const Name &kept = m_names[static_cast<std::size_t>(index)];
        if (kept.hash == hash && kept.text == text)
            return true;
    }
    // expat has just kept this one, and keeps no more once the pass stops.
    if (m_names.size() >= static_cast<std::size_t>(MaxNames)) {
        stopAtLine(Problem::tooManyNames);
        return false;
    }
    m_names.push_back({hash, std::string(text)});
    if (2 * m_names.size() > m_nameSlots.size())
        growNames();
    else
        placeName(m_names.size() - 1);
    return true;
}

void XmlPass::placeName(std::size_t index)
{
    const std::size_t mask = m_nameSlots.size() - 1;
    std::size_t slot = m_names[index].hash & mask;
    while (m_nameSlots[slot] >= 0)
        slot = (slot + 1) & mask;
    m_nameSlots[slot] = static_cast<std::int32_t>(index);
}

void XmlPass::growNames()
{
    m_nameSlots.assign(2 * m_nameSlots.size(), -1);
    for (std::size_t index = 0; index < m_names.size(); ++index)
        placeName(index);
}

void XMLCALL XmlPass::elementStarted(void *data, const XML_Char *name, const XML_Char **attributes)
{
    XmlPass &pass = passOf(data);
    if (pass.stopped())
        return;
    // expat keeps every open element: stopping at the bound keeps it from keeping more.
    if (++pass.m_depth > MaxDepth)
        return pass.stopAtLine(Problem::tooDeep);
    if (!pass.admitName(name))
        return;
    for (const XML_Char **at = attributes; *at; at += 2) {
        if (!pass.admitName(*at))
            return;
    }
    if (pass.m_started)
        pass.m_started(data, name, attributes);
}

void XMLCALL XmlPass::elementEnded(void *data, const XML_Char *name)
{
    XmlPass &pass = passOf(data);
    if (pass.stopped())
        return;
    --pass.m_depth;
    if (pass.m_ended)
        pass.m_ended(data, name);
}

Fault XmlPass::faultOfError(XML_Error error, std::span<const std::uint8_t> bytes) const
{
    Fault fault = FaultOf(Problem::malformed);
    fault.line = line();
    fault.detail = m_detail;
    switch (error) {
    case XML_ERROR_NO_ELEMENTS:
    case XML_ERROR_UNCLOSED_TOKEN:
    case XML_ERROR_PARTIAL_CHAR:
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
        fault.problem = Problem::truncated;
        break;
    case XML_ERROR_INVALID_TOKEN:
    case XML_ERROR_UNKNOWN_ENCODING:
    case XML_ERROR_INCORRECT_ENCODING:
        // expat says only that a token is bad; bytes that are no UTF-8 are the likeliest
        // reason for a file from another program, and worth telling apart.
        if (const auto at = firstInvalidUtf8(bytes)) {
            fault.problem = Problem::notUtf8;
            fault.line = lineAt(bytes, *at);
        }
        break;
    case XML_ERROR_UNDEFINED_ENTITY:
    case XML_ERROR_RECURSIVE_ENTITY_REF:
    case XML_ERROR_ASYNC_ENTITY:
    case XML_ERROR_BINARY_ENTITY_REF:
    case XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF:
    case XML_ERROR_EXTERNAL_ENTITY_HANDLING:
    case XML_ERROR_ENTITY_DECLARED_IN_PE:
    case XML_ERROR_AMPLIFICATION_LIMIT_BREACH:
        fault.problem = Problem::entity;
        break;
    default:
        break;
    }
    return fault;
}

void XMLCALL XmlPass::entityDeclared(void *data, const XML_Char *, int, const XML_Char *, int,
                                     const XML_Char *, const XML_Char *, const XML_Char *,
                                     const XML_Char *)
{
    passOf(data).stopAtLine(Problem::entity);
}
void XMLCALL XmlPass::entitySkipped(void *data, const XML_Char *, int)
{
    passOf(data).stopAtLine(Problem::entity);
}
void XMLCALL XmlPass::elementDeclared(void *data, const XML_Char *, XML_Content *model)
{
    XmlPass &pass = passOf(data);
    XML_FreeContentModel(pass.m_parser, model);
    pass.stopAtLine(Problem::declaration);
}
void XMLCALL XmlPass::attributeDeclared(void *data, const XML_Char *, const XML_Char *,
                                        const XML_Char *, const XML_Char *, int)
{
    passOf(data).stopAtLine(Problem::declaration);
}
void XMLCALL XmlPass::notationDeclared(void *data, const XML_Char *, const XML_Char *,
                                       const XML_Char *, const XML_Char *)
{
    passOf(data).stopAtLine(Problem::declaration);
}

} // namespace MusicXmlReader
