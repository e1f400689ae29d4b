/*
 * Checks that the 16-bit and 32-bit conversions give integers whose bytes lie in memory most
 * significant first, comparing their raw bytes with hex from a table.
 */
#include "Endian.h"

#include <QTest>

#include <cstring>

namespace {

// Copies the object's bytes in address order, so the result shows the layout in memory, which
// comparing integers would hide.
template <typename T> QByteArray storedBytes(T value)
{
    QByteArray bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

} // namespace

class EndianTest : public QObject {
    Q_OBJECT

private slots:
    void storesBigEndian_data();
    void storesBigEndian();
};

void EndianTest::storesBigEndian_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("width");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("word 1") << qint64{1} << 2 << QByteArray::fromHex("0001");
    QTest::newRow("word 0x1234") << qint64{0x1234} << 2 << QByteArray::fromHex("1234");
    QTest::newRow("word -1") << qint64{-1} << 2 << QByteArray::fromHex("ffff");
    QTest::newRow("dword 6") << qint64{6} << 4 << QByteArray::fromHex("00000006");
    QTest::newRow("dword 32767") << qint64{32767} << 4 << QByteArray::fromHex("00007fff");
    // 80015 is 1 * 65536 + 0x388f, so both 16-bit halves are non-zero and swapping them would
    // show.
    QTest::newRow("dword 80015") << qint64{80015} << 4 << QByteArray::fromHex("0001388f");
    QTest::newRow("dword min") << qint64{INT32_MIN} << 4 << QByteArray::fromHex("80000000");
}

void EndianTest::storesBigEndian()
{
    QFETCH(qint64, value);
    QFETCH(int, width);
    QFETCH(QByteArray, bytes);
    // Any width but 2 takes the 32-bit path; a row's value must fit its width, or the cast changes
    // it.
    if (width == 2)
        QCOMPARE(storedBytes(IntelOder_Word(static_cast<std::int16_t>(value))), bytes);
    else
        QCOMPARE(storedBytes(IntelOder_DWord(static_cast<std::int32_t>(value))), bytes);
}

QTEST_APPLESS_MAIN(EndianTest)
#include "endian_test.moc"
