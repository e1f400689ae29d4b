// What the MusicXML writer makes, the reader takes back unchanged: through real files, plain
// and compressed, for every value, the first, a middle and the last instrument, and the
// melody sizes where bars, beams and the last bar's rests change.

#include "MusicXmlWriterFile.h"
#include "NoteSequence.h"
#include "OpenMelodyFile.h"
#include "Vocabulary.h"

#include <QTemporaryDir>
#include <QTest>

#include <vector>

Q_DECLARE_METATYPE(MusicXml::Packing)

namespace {

// count notes that walk up and down the eight keys, so that every pitch and both stem
// directions come in.
std::vector<std::uint8_t> melodyOf(int count)
{
    std::vector<std::uint8_t> notes;
    for (int i = 0; i < count; ++i) {
        const int step = i % 14;
        notes.push_back(KeyTable[static_cast<std::size_t>(step < 8 ? step : 14 - step)].note);
    }
    return notes;
}

} // namespace

class MusicXmlRoundTripTest : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
};

void MusicXmlRoundTripTest::roundTrip_data()
{
    QTest::addColumn<MusicXml::Packing>("packing");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<int>("program");

    for (const auto &[packing, name] : {std::pair{MusicXml::Packing::plain, "musicxml"},
                                        std::pair{MusicXml::Packing::compressed, "mxl"}}) {
        for (const NoteLength &length : LengthTable) {
            for (const int count : {0, 1, 4, 5, 17}) {
                for (const int program : {0, 40, 127}) {
                    QTest::addRow("%s, %d notes of %d ticks, program %d", name, count, length.ticks,
                                  program)
                        << packing << count << int(length.ticks) << program;
                }
            }
        }
        QTest::addRow("%s, the most notes, sixteenths", name)
            << packing << int(NoteSequence::MaxNotes) << 4 << 73;
        QTest::addRow("%s, the most notes, whole notes", name)
            << packing << int(NoteSequence::MaxNotes) << 64 << 0;
    }
}

void MusicXmlRoundTripTest::roundTrip()
{
    QFETCH(MusicXml::Packing, packing);
    QFETCH(int, count);
    QFETCH(int, ticks);
    QFETCH(int, program);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path =
        dir.filePath(packing == MusicXml::Packing::plain ? "melody.musicxml" : "melody.mxl")
            .toStdString();
    const std::vector<std::uint8_t> notes = melodyOf(count);
    const WriteOutcome written = WriteMusicXmlFile(
        path, packing,
        Melody{notes, static_cast<std::uint8_t>(ticks), static_cast<std::int16_t>(program)});
    QCOMPARE(written.result, WriteResult::written);

    const OpenOutcome opened = OpenMelodyFile(path);
    QVERIFY2(opened.melody, opened.why.c_str());
    QVERIFY(opened.melody->notes == notes);
    QCOMPARE(opened.melody->program, program);
    // A melody of no notes tells no length, as our MIDI file of no notes does not.
    if (count > 0)
        QCOMPARE(int(opened.melody->lengthTicks), ticks);
}

QTEST_GUILESS_MAIN(MusicXmlRoundTripTest)
#include "musicxml_roundtrip_test.moc"
