#pragma once

#include "FileLibraries.h"

#include <string>

namespace MusicXml {

// libxml2's writer over a string, with its errors gathered: after the first failure every
// call does nothing, and finish() tells whether all of them succeeded.
class XmlTextOut {
public:
    explicit XmlTextOut(std::string &text)
    {
        std::string why;
        m_xml = OpenXmlWriterLibrary(why);
        if (!m_xml)
            return;
        xmlOutputBufferPtr buffer = m_xml->xmlOutputBufferCreateIO(append, nullptr, &text, nullptr);
        if (buffer) {
            m_writer = m_xml->xmlNewTextWriter(buffer); // owns the buffer from here on
            if (!m_writer)
                m_xml->xmlOutputBufferClose(buffer);
        }
        m_ok = m_writer && m_xml->xmlTextWriterSetIndent(m_writer, 1) >= 0 &&
               m_xml->xmlTextWriterSetIndentString(m_writer, xml("  ")) >= 0;
    }
    ~XmlTextOut()
    {
        if (m_writer)
            m_xml->xmlFreeTextWriter(m_writer);
    }
    XmlTextOut(const XmlTextOut &) = delete;
    XmlTextOut &operator=(const XmlTextOut &) = delete;

    // publicId and systemId name a DOCTYPE; none when they are null.
    void startDocument(const char *root = nullptr, const char *publicId = nullptr,
                       const char *systemId = nullptr)
    {
        run([&] { return m_xml->xmlTextWriterStartDocument(m_writer, nullptr, "UTF-8", nullptr); });
        if (!publicId)
            return;
        // Indenting breaks the DOCTYPE over three lines; on one, it reads as other
        // programs write it.
        run([&] { return m_xml->xmlTextWriterSetIndent(m_writer, 0); });
        run([&] {
            return m_xml->xmlTextWriterWriteDTD(m_writer, xml(root), xml(publicId), xml(systemId),
                                                nullptr);
        });
        run([&] { return m_xml->xmlTextWriterWriteRaw(m_writer, xml("\n")); });
        run([&] { return m_xml->xmlTextWriterSetIndent(m_writer, 1); });
    }
    void start(const char *name)
    {
        run([&] { return m_xml->xmlTextWriterStartElement(m_writer, xml(name)); });
    }
    void end()
    {
        run([&] { return m_xml->xmlTextWriterEndElement(m_writer); });
    }
    void attribute(const char *name, const std::string &value)
    {
        run([&] {
            return m_xml->xmlTextWriterWriteAttribute(m_writer, xml(name), xml(value.c_str()));
        });
    }
    void text(const std::string &value)
    {
        run([&] { return m_xml->xmlTextWriterWriteString(m_writer, xml(value.c_str())); });
    }
    void element(const char *name, const std::string &value)
    {
        run([&] {
            return m_xml->xmlTextWriterWriteElement(m_writer, xml(name), xml(value.c_str()));
        });
    }
    void element(const char *name, const char *value)
    {
        run([&] { return m_xml->xmlTextWriterWriteElement(m_writer, xml(name), xml(value)); });
    }
    void element(const char *name, int value) { element(name, std::to_string(value)); }
    // Closes what is open and hands every byte to the string.
    bool finish()
    {
        run([&] { return m_xml->xmlTextWriterEndDocument(m_writer); });
        run([&] { return m_xml->xmlTextWriterFlush(m_writer); });
        return m_ok;
    }

private:
    static const xmlChar *xml(const char *text) { return reinterpret_cast<const xmlChar *>(text); }
    static int append(void *context, const char *bytes, int length)
    {
        static_cast<std::string *>(context)->append(bytes, static_cast<std::size_t>(length));
        return length;
    }
    // libxml2's calls return a negative number when they fail.
    template <typename Call> void run(Call call)
    {
        if (m_ok)
            m_ok = call() >= 0;
    }

    const XmlWriterLibrary *m_xml = nullptr;
    xmlTextWriterPtr m_writer = nullptr;
    bool m_ok = false;
};

} // namespace MusicXml
