#include "XmlPass.h"

#include <algorithm>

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

std::optional<Fault> XmlPass::run(std::span<const std::uint8_t> bytes)
{
    if (!m_parser)
        return FaultOf(Problem::tooLarge); // no memory even for the parser
    if (bytes.size() > MaxXmlSize)
        return FaultOf(Problem::tooLarge);
    const auto status = XML_Parse(m_parser, reinterpret_cast<const char *>(bytes.data()),
                                  static_cast<int>(bytes.size()), XML_TRUE);
    if (m_fault)
        return m_fault;
    if (status == XML_STATUS_OK)
        return std::nullopt;
    return faultOfError(XML_GetErrorCode(m_parser), bytes);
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
