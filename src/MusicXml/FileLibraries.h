#pragma once

// libzip and libxml2's writer, opened the first time a MusicXML file is read or written
// rather than with the program: libzip brings libcrypto and libbz2, and loading them at
// every start delayed the window for files that most starts never touch. Only their
// headers are used at build time.

#include <libxml/xmlwriter.h>
#include <zip.h>

#include <string>

namespace MusicXml {

// clang-format off
#define PIROLUNE_ZIP_FUNCTIONS(X)                                                               \
    X(zip_close) X(zip_discard) X(zip_error_fini) X(zip_error_init) X(zip_error_strerror)       \
    X(zip_fclose) X(zip_file_add) X(zip_fopen_index) X(zip_fread) X(zip_get_error)              \
    X(zip_name_locate) X(zip_open_from_source) X(zip_set_file_compression) X(zip_source_buffer) \
    X(zip_source_buffer_create) X(zip_source_close) X(zip_source_error) X(zip_source_free)      \
    X(zip_source_keep) X(zip_source_open) X(zip_source_read) X(zip_source_stat)                 \
    X(zip_stat_index) X(zip_stat_init)

#define PIROLUNE_XML_WRITER_FUNCTIONS(X)                                                        \
    X(xmlOutputBufferCreateIO) X(xmlOutputBufferClose) X(xmlNewTextWriter)                      \
    X(xmlFreeTextWriter) X(xmlTextWriterSetIndent) X(xmlTextWriterSetIndentString)              \
    X(xmlTextWriterStartDocument) X(xmlTextWriterEndDocument) X(xmlTextWriterWriteDTD)          \
    X(xmlTextWriterWriteRaw) X(xmlTextWriterStartElement) X(xmlTextWriterEndElement)            \
    X(xmlTextWriterWriteAttribute) X(xmlTextWriterWriteString) X(xmlTextWriterWriteElement)     \
    X(xmlTextWriterFlush)
// clang-format on

// The functions used, each by its own name.
struct ZipLibrary {
#define PIROLUNE_DECLARE(name) decltype(&::name) name = nullptr;
    PIROLUNE_ZIP_FUNCTIONS(PIROLUNE_DECLARE)
#undef PIROLUNE_DECLARE
};

struct XmlWriterLibrary {
#define PIROLUNE_DECLARE(name) decltype(&::name) name = nullptr;
    PIROLUNE_XML_WRITER_FUNCTIONS(PIROLUNE_DECLARE)
#undef PIROLUNE_DECLARE
};

// Each opens its library once, from any thread; null, and why, when it cannot be had.
const ZipLibrary *OpenZipLibrary(std::string &why);
const XmlWriterLibrary *OpenXmlWriterLibrary(std::string &why);

// libzip, where OpenZipLibrary has already opened it.
inline const ZipLibrary &Zip()
{
    std::string unused;
    return *OpenZipLibrary(unused);
}

} // namespace MusicXml
