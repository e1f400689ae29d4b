// open_melody PATH
// Opens a MIDI file or a MusicXML score as the window would and prints what it holds, so that tests
// can compare the files other programs write with the melodies they were written from:
//   program P length L notes N N N ...   (length - for a melody of no notes)
// or, when it does not open, "refused: " and the line the user would see, on standard output.
#include "OpenMelodyFile.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH\n", argv[0]);
        return 2;
    }
    const OpenOutcome outcome = OpenMelodyFile(argv[1]);
    if (!outcome.melody) {
        std::printf("refused: %s\n", outcome.why.c_str());
        return 1;
    }
    const Melody &melody = *outcome.melody;
    std::printf("program %d length ", melody.program);
    // A melody of no notes tells no length.
    if (!melody.notes.empty())
        std::printf("%d", melody.lengthTicks);
    else
        std::printf("-");
    std::printf(" notes");
    for (std::uint8_t note : melody.notes)
        std::printf(" %d", note);
    std::printf("\n");
    return 0;
}
