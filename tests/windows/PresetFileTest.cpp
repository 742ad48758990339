/*
 * Checks the preset file helpers on byte arrays and in-memory devices, so no window or device is
 * involved. A preset file starts with a header holding the model name padded with zero bytes.
 * modelName reads that header, isFor compares a file with a model, headerFor builds the header for
 * a model, and readAll reads a device whole only up to kMaxFileSize.
 */
#include <gtest/gtest.h>

#include <QBuffer>

#include "PresetFile.h"

namespace {

// Pads to size with zero bytes; "ZEB-2X100" (9 bytes) gets kHeaderSize - 9 zeros. The name must
// not be longer than size.
QByteArray padded(const QByteArray& name, int size = presetfile::kHeaderSize) {
    return name + QByteArray(size - name.size(), '\0');
}

// The name ends at the first zero byte or at the header's end, and a file shorter than a header
// still gives its bytes. The 0xE8 byte comes back as U+00E8, so the name is decoded as Latin-1.
TEST(PresetFile, ModelNameIsTheHeaderUpToItsFirstZeroByte) {
    struct {
        QByteArray file;
        QString model;
    } const cases[] = {
        {padded("ZEB-2X100") + "\x08\x00", QStringLiteral("ZEB-2X100")},
        {QByteArray(32, 'M') + "\x08\x00", QString(32, QLatin1Char('M'))},
        {QByteArray("ZEB\0junk", 8) + QByteArray(24, 'x'), QStringLiteral("ZEB")},
        {QByteArray("ZEB-2X"), QStringLiteral("ZEB-2X")},  // shorter than a header
        {QByteArray(), QString()},
        {QByteArray("Mod\xe8le", 6), QStringLiteral("Mod\u00e8le")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(presetfile::modelName(c.file), c.model) << c.file.toHex().toStdString();
    }
}

// A 31-byte header, a shorter name or other letter case all fail. headerFor cuts a 40-letter model
// to 32 bytes, so a file can never match such a model.
TEST(PresetFile, MatchesOnlyTheWholePaddedName) {
    const QString model = QStringLiteral("ZEB-2X100");
    EXPECT_TRUE(presetfile::isFor(padded("ZEB-2X100"), model));
    EXPECT_TRUE(presetfile::isFor(padded("ZEB-2X100") + "rest", model));
    EXPECT_FALSE(presetfile::isFor(padded("ZEB-2X100", 31), model));
    EXPECT_FALSE(presetfile::isFor(padded("ZEB-2X10"), model));
    EXPECT_FALSE(presetfile::isFor(padded("zeb-2x100"), model));
    const QString longest(32, QLatin1Char('M'));
    EXPECT_TRUE(presetfile::isFor(QByteArray(32, 'M'), longest));
    EXPECT_FALSE(presetfile::isFor(QByteArray(40, 'M'), QString(40, QLatin1Char('M'))));
    EXPECT_EQ(presetfile::headerFor(QString(40, QLatin1Char('M'))), QByteArray(32, 'M'));
    EXPECT_EQ(presetfile::headerFor(model), padded("ZEB-2X100"));
}

// The output starts as "stale" each time, so the equality shows readAll replaces its contents. A
// file one byte over the bound is refused and leaves the output empty.
TEST(PresetFile, ReadsAFileOfUpToTheBoundWholeAndRefusesALargerOne) {
    const qint64 sizes[] = {0, 433, presetfile::kMaxFileSize};
    for (const qint64 size : sizes) {
        QByteArray data(int(size), 'p');
        QBuffer buffer(&data);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        QByteArray bytes("stale");
        EXPECT_TRUE(presetfile::readAll(buffer, &bytes)) << size;
        EXPECT_EQ(bytes, data) << size;
    }
    QByteArray over(int(presetfile::kMaxFileSize + 1), 'p');
    QBuffer buffer(&over);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QByteArray bytes("stale");
    EXPECT_FALSE(presetfile::readAll(buffer, &bytes));
    EXPECT_TRUE(bytes.isEmpty());
}

}  // namespace
