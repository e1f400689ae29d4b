#pragma once

// One pass of expat over untrusted bytes, which the score's reader and the archive's
// container reader each drive with handlers of their own. The document type may name a DTD,
// which is never read; any declaration in the document's own subset stops the pass at once,
// so that no entity can be defined, let alone expanded, and no attribute gets a default from
// it. The pass bounds what expat keeps: the depth, the names and the attributes of
// elements, and the size of any one tag (MusicXmlReader.h gives the bounds).

#include "MusicXmlReader.h"

#include <expat.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace MusicXmlReader {

Fault FaultOf(Problem problem, int note = 0);

// The value of an attribute, or an empty text for none.
std::string_view AttributeOf(const XML_Char **attributes, std::string_view name);

class XmlPass {
public:
    XmlPass(const XmlPass &) = delete;
    XmlPass &operator=(const XmlPass &) = delete;

protected:
    // detail names the file of an archive being read, when it is not the score.
    explicit XmlPass(std::string detail);
    ~XmlPass();

    static XmlPass &passOf(void *data) { return *static_cast<XmlPass *>(data); }

    int line() const { return static_cast<int>(XML_GetCurrentLineNumber(m_parser)); }

    // Ends the pass with fault; expat may still call a handler or two, which look at
    // stopped() first.
    void stop(Fault fault);
    void stopAtLine(Problem problem, std::string detail = {});
    bool stopped() const { return m_fault.has_value(); }

    // The element handlers, called only for elements within the bounds.
    void setElementHandlers(XML_StartElementHandler started, XML_EndElementHandler ended);

    // The whole of bytes, or why not.
    std::optional<Fault> run(std::span<const std::uint8_t> bytes);

    XML_Parser m_parser;

private:
    // Whether a name, new or met before, keeps within the bounds; stops the pass if not.
    bool admitName(const XML_Char *name);
    void feed(std::span<const std::uint8_t> bytes, bool last);

    static void XMLCALL elementStarted(void *data, const XML_Char *name,
                                       const XML_Char **attributes);
    static void XMLCALL elementEnded(void *data, const XML_Char *name);

    Fault faultOfError(XML_Error error, std::span<const std::uint8_t> bytes) const;

    static void XMLCALL entityDeclared(void *data, const XML_Char *, int, const XML_Char *, int,
                                       const XML_Char *, const XML_Char *, const XML_Char *,
                                       const XML_Char *);
    static void XMLCALL entitySkipped(void *data, const XML_Char *, int);
    static void XMLCALL elementDeclared(void *data, const XML_Char *, XML_Content *model);
    static void XMLCALL attributeDeclared(void *data, const XML_Char *, const XML_Char *,
                                          const XML_Char *, const XML_Char *, int);
    static void XMLCALL notationDeclared(void *data, const XML_Char *, const XML_Char *,
                                         const XML_Char *, const XML_Char *);

    // The names seen, in a table of their own: every element of a score asks it, so a name
    // is hashed in the one pass that finds its end, and compared only on a hash that matches.
    struct Name {
        std::uint64_t hash = 0;
        std::string text;
    };
    void placeName(std::size_t index);
    void growNames();
    std::optional<Fault> m_fault;
    std::string m_detail;
    XML_StartElementHandler m_started = nullptr;
    XML_EndElementHandler m_ended = nullptr;
    int m_depth = 0;
    std::vector<Name> m_names; // in the order they came
    std::vector<std::int32_t> m_nameSlots = std::vector<std::int32_t>(64, -1); // into m_names
};

} // namespace MusicXmlReader
