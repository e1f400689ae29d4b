// write_score PATH TICKS PROGRAM [KEY...]
// Writes the melody of the given key indices as MusicXML, compressed when PATH ends in .mxl,
// so that notation programs that are not ours can read the file.
#include "MusicXmlWriterFile.h"
#include "NoteSequence.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PATH TICKS PROGRAM [KEY...]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const auto packing = MusicXml::PackingOfPath(path);
    if (!packing) {
        std::fprintf(stderr, "not a MusicXML file name: %s\n", path.c_str());
        return 2;
    }
    NoteSequence sequence;
    for (int i = 4; i < argc; ++i) {
        if (!sequence.AppendKey(static_cast<std::int16_t>(std::stoi(argv[i])))) {
            std::fprintf(stderr, "too many notes\n");
            return 2;
        }
    }
    const auto outcome =
        WriteMusicXmlFile(path, *packing,
                          Melody{{sequence.notes().begin(), sequence.notes().end()},
                                 static_cast<std::uint8_t>(std::stoi(argv[2])),
                                 static_cast<std::int16_t>(std::stoi(argv[3]))});
    if (outcome.result != WriteResult::written) {
        std::fprintf(stderr, "not written: %s\n", outcome.reason.c_str());
        return 1;
    }
    return 0;
}
