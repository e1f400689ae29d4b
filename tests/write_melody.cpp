// write_melody PATH TICKS PROGRAM [KEY...]
// Writes the melody of the given key indices, so that other programs can read the file.
#include "MidiFile.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PATH TICKS PROGRAM [KEY...]\n", argv[0]);
        return 2;
    }
    MelodySettings settings;
    settings.path = argv[1];
    settings.lengthTicks = static_cast<std::uint8_t>(std::stoi(argv[2]));
    settings.program = static_cast<std::int16_t>(std::stoi(argv[3]));

    NoteSequence sequence;
    for (int i = 4; i < argc; ++i) {
        if (!sequence.AppendKey(static_cast<std::int16_t>(std::stoi(argv[i])))) {
            std::fprintf(stderr, "too many notes\n");
            return 2;
        }
    }
    const auto outcome = WriteMidiFile(settings, sequence);
    if (outcome.result != WriteResult::written) {
        std::fprintf(stderr, "not written: %s\n", outcome.reason.c_str());
        return 1;
    }
    return 0;
}
