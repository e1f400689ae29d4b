#pragma once

// ZIP archives built byte by byte with zlib, for the tests and benchmarks of the archive
// reader: a writer of the format would never let a header lie, as a hostile file does.
#include <QByteArray>
#include <QList>

#include <zlib.h>

namespace ZipArchive {

// An archive as a ZIP writer would make it, or as a hostile one would: every entry's sizes
// in both its headers may be set to lie.
struct ZipEntry {
    QByteArray name;
    QByteArray data; // as stored, already deflated when deflated is set
    bool deflated = false;
    quint32 size = 0; // the inflated size the headers claim
    quint32 crc = 0;
};

inline QByteArray le16(quint32 value)
{
    QByteArray bytes(2, '\0');
    bytes[0] = char(value & 0xFF);
    bytes[1] = char((value >> 8) & 0xFF);
    return bytes;
}
inline QByteArray le32(quint32 value)
{
    return le16(value & 0xFFFF) + le16(value >> 16);
}

inline QByteArray rawDeflate(const QByteArray &data)
{
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

inline ZipEntry stored(const QByteArray &name, const QByteArray &data)
{
    return {
        name, data, false, quint32(data.size()),
        quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())))};
}

inline ZipEntry deflatedEntry(const QByteArray &name, const QByteArray &data)
{
    ZipEntry entry = stored(name, data);
    entry.data = rawDeflate(data);
    entry.deflated = true;
    return entry;
}

inline QByteArray zipOf(const QList<ZipEntry> &entries)
{
    QByteArray archive, directory;
    for (const ZipEntry &e : entries) {
        const QByteArray common = le16(20) + le16(0) + le16(e.deflated ? 8 : 0) + le16(0) +
                                  le16(0x21) + le32(e.crc) + le32(quint32(e.data.size())) +
                                  le32(e.size) + le16(quint32(e.name.size())) + le16(0);
        directory += le32(0x02014b50) + le16(20) + common + le16(0) + le16(0) + le16(0) + le32(0) +
                     le32(quint32(archive.size())) + e.name;
        archive += le32(0x04034b50) + common + e.name + e.data;
    }
    const quint32 count = quint32(entries.size());
    return archive + directory + le32(0x06054b50) + le16(0) + le16(0) + le16(count) + le16(count) +
           le32(quint32(directory.size())) + le32(quint32(archive.size())) + le16(0);
}

inline QByteArray container(const QByteArray &rootFile)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<container><rootfiles><rootfile full-path=\"" +
           rootFile +
           "\" media-type=\"application/vnd.recordare.musicxml+xml\"/></rootfiles></container>\n";
}

// Deflated zeros, 2 GiB of them in about 2 MB: one megabyte deflated with a full flush
// comes out the same every time, so it is deflated once and repeated.
inline ZipEntry zeroBomb(const QByteArray &name, bool honestSizes)
{
    constexpr qsizetype Block = 1 << 20;
    constexpr int Blocks = 2048;
    const QByteArray zeros(Block, '\0');
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    const auto deflated = [&stream, &zeros](int flush) {
        QByteArray out(Block, '\0');
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
        stream.avail_in = flush == Z_FINISH ? 0 : uInt(zeros.size());
        stream.next_out = reinterpret_cast<Bytef *>(out.data());
        stream.avail_out = uInt(out.size());
        deflate(&stream, flush);
        out.resize(out.size() - stream.avail_out);
        return out;
    };
    deflated(Z_FULL_FLUSH); // the first block may differ from those after a flush
    const QByteArray block = deflated(Z_FULL_FLUSH);
    const QByteArray end = deflated(Z_FINISH);
    deflateEnd(&stream);

    ZipEntry entry;
    entry.name = name;
    entry.deflated = true;
    entry.data = block.repeated(Blocks) + end;
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(zeros.constData()), uInt(Block));
    for (qint64 length = Block; length < qint64(Block) * Blocks; length *= 2)
        crc = crc32_combine(crc, crc, z_off_t(length));
    entry.crc = quint32(crc);
    entry.size = honestSizes ? quint32(qint64(Block) * Blocks) : 1000;
    return entry;
}

} // namespace ZipArchive
