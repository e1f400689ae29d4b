"""The MusicXML 3.1 schema, taken at test time from MuseScore 3, which compiles it into its
program as a Qt resource, with the two schemas it imports (xml.xsd and xlink.xsd).

Qt's resource compiler stores a small file as it is, behind its size as four big-endian
bytes, and a larger one as that size followed by a zlib stream; the three are found among
them by what they declare. The schema imports the other two from musicxml.org: a catalog
sends those addresses to the local copies, so that xmllint --nonet resolves them offline.
"""
import os
import re
import zlib

_SIZE_LIMIT = 4 << 20
_KINDS = {
    "xml.xsd": b'targetNamespace="http://www.w3.org/XML/1998/namespace"',
    "xlink.xsd": b'targetNamespace="http://www.w3.org/1999/xlink"',
    "musicxml.xsd": b"MusicXML W3C XML schema (XSD)",
}


def _resources(data):
    """Every stored or compressed resource that starts as an XML document does."""
    for match in re.finditer(rb"<\?xml", data):
        start = match.start()
        size = int.from_bytes(data[start - 4:start], "big")
        if 0 < size <= _SIZE_LIMIT:
            yield data[start:start + size]
    for match in re.finditer(rb"\x78[\x01\x5e\x9c\xda]", data):
        start = match.start()
        size = int.from_bytes(data[start - 4:start], "big")
        if not 0 < size <= _SIZE_LIMIT:
            continue
        stream = zlib.decompressobj()
        try:
            if not stream.decompress(data[start:start + 4096], 5).startswith(b"<?xml"):
                continue
            stream = zlib.decompressobj()
            text = stream.decompress(data[start:start + size + 1024], size)
        except zlib.error:
            continue
        if len(text) == size:
            yield text


def extract(program, directory):
    """Writes the three schemas and a catalog into directory; returns the path of the
    MusicXML schema and the environment under which xmllint finds the imports."""
    with open(program, "rb") as file:
        data = file.read()
    found = {}
    for text in _resources(data):
        if b"<xs:schema" not in text:
            continue
        for name, mark in _KINDS.items():
            if mark in text and name not in found:
                found[name] = text
    missing = sorted(set(_KINDS) - set(found))
    if missing:
        raise RuntimeError(f"{program} holds no {', '.join(missing)}")
    if b"Version 3.1" not in found["musicxml.xsd"]:
        raise RuntimeError(f"the MusicXML schema in {program} is not that of version 3.1")

    for name, text in found.items():
        with open(os.path.join(directory, name), "wb") as file:
            file.write(text)
    entries = []
    for location in re.findall(rb'<xs:import [^>]*schemaLocation="([^"]+)"', found["musicxml.xsd"]):
        local = os.path.basename(location.decode())
        if local not in found:
            raise RuntimeError(f"the schema imports {location.decode()}, which is not at hand")
        entries.append(f'  <uri name="{location.decode()}" uri="{local}"/>')
    catalog = os.path.join(directory, "catalog.xml")
    with open(catalog, "w", encoding="utf-8") as file:
        file.write('<?xml version="1.0"?>\n'
                   '<catalog xmlns="urn:oasis:names:tc:entity:xmlns:xml:catalog">\n'
                   + "\n".join(entries) + "\n</catalog>\n")
    return os.path.join(directory, "musicxml.xsd"), dict(os.environ, XML_CATALOG_FILES=catalog)
