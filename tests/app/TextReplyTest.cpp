/*
 * Checks parseTextReply against a table of replies, each with the kind, key and version it should
 * give, then two cases on where the text ends and what the value holds. Versions keep the major
 * number in the high 16 bits and the minor in the low 16, so 1.5 gives (1 << 16) | 5 = 65541 and
 * 2.3 gives 131075.
 */
#include <gtest/gtest.h>

#include "TextReply.h"

namespace {

using Kind = TextReply::Kind;

// One table row: the bytes parsed, then the expected kind, key, has_version flag and version.
struct ReplyCase {
    QByteArray bytes;
    Kind kind;
    const char* key;
    bool has_version;
    uint32_t version;
};

// gtest prints a parameter through this, so a failing case shows its bytes as hex, readable even
// for zero or non-ASCII bytes.
void PrintTo(const ReplyCase& c, std::ostream* out) {
    *out << '"' << c.bytes.toHex(' ').toStdString() << '"';
}

class TextReplyTable : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(TextReplyTable, ReadsKindKeyAndVersion) {
    const ReplyCase& c = GetParam();
    const TextReply reply = parseTextReply(c.bytes);
    EXPECT_EQ(reply.kind, c.kind) << c.bytes.toStdString();
    EXPECT_EQ(reply.key, QString::fromLatin1(c.key)) << c.bytes.toStdString();
    EXPECT_EQ(reply.has_version, c.has_version) << c.bytes.toStdString();
    EXPECT_EQ(reply.version, c.version) << c.bytes.toStdString();
    // reply.fault is expected to be non-empty exactly for malformed replies.
    EXPECT_EQ(reply.kind == Kind::Malformed, !reply.fault.isEmpty());
}

// The separator may be '=', a space or '|'; a third version part is dropped; a trailing CR and
// spaces round the parts are ignored; only the key VERSION sets has_version. The too-large major
// 99999999999 reads as 0, leaving just the minor 1.
INSTANTIATE_TEST_SUITE_P(
    Replies, TextReplyTable,
    ::testing::Values(
        ReplyCase{"ACK VERSION=1.5", Kind::Ack, "VERSION", true, 65541},
        ReplyCase{"ACK VERSION 1.5", Kind::Ack, "VERSION", true, 65541},
        ReplyCase{"ACK VERSION|2.3", Kind::Ack, "VERSION", true, 131075},
        ReplyCase{"ACK VERSION=2", Kind::Ack, "VERSION", true, 131072},
        ReplyCase{"ACK VERSION=1.20", Kind::Ack, "VERSION", true, (1u << 16) | 20},
        ReplyCase{"ACK VERSION=3.4.5", Kind::Ack, "VERSION", true, (3u << 16) | 4},
        ReplyCase{"ACK VERSION=2\r", Kind::Ack, "VERSION", true, 131072},
        // The minor number keeps only its low 16 bits; the major number shifts unsigned.
        ReplyCase{"ACK VERSION=1.65537", Kind::Ack, "VERSION", true, 65537},
        ReplyCase{"ACK VERSION=65535.0", Kind::Ack, "VERSION", true, 0xFFFF0000u},
        ReplyCase{"ACK VERSION=1.x", Kind::Ack, "VERSION", true, 65536},
        // The character after "ACK" is skipped, so the key loses its first letter.
        ReplyCase{"ACKVERSION=2.1", Kind::Ack, "ERSION", false, 0},
        ReplyCase{"ACK SAVEPRESET 3", Kind::Ack, "SAVEPRESET", false, 0},
        ReplyCase{"ACK 0VERSION=1.5", Kind::Ack, "0VERSION", false, 0},
        // A part that is not a decimal number reads as 0; a signed one as its value.
        ReplyCase{"ACK VERSION=abc", Kind::Ack, "VERSION", true, 0},
        ReplyCase{"ACK VERSION=.5", Kind::Ack, "VERSION", true, 5},
        ReplyCase{"ACK VERSION=-1.5", Kind::Ack, "VERSION", true, 0xFFFF0005u},
        ReplyCase{"ACK VERSION=1.-1", Kind::Ack, "VERSION", true, 0x1FFFFu},
        ReplyCase{"ACK VERSION=99999999999.1", Kind::Ack, "VERSION", true, 1},
        ReplyCase{"ACK VERSION=v1.5", Kind::Ack, "VERSION", true, 5},
        ReplyCase{"ACK VERSION= 1 . 5 \r", Kind::Ack, "VERSION", true, 65541},
        // Every text that does not begin with "ACK" takes the one other road.
        ReplyCase{"NACK", Kind::NotAck, "", false, 0},
        ReplyCase{"NACK VERSION=1.5", Kind::NotAck, "", false, 0},
        ReplyCase{"", Kind::NotAck, "", false, 0},
        ReplyCase{"\xFF\xFE", Kind::NotAck, "", false, 0},
        ReplyCase{"ERR VERSION=1.5", Kind::NotAck, "", false, 0},
        ReplyCase{"nack", Kind::NotAck, "", false, 0},
        ReplyCase{"ack VERSION=1.5", Kind::NotAck, "", false, 0},
        ReplyCase{" ACK VERSION=1.5", Kind::NotAck, "", false, 0},
        // "ACK" without a key and value.
        ReplyCase{"ACK", Kind::Malformed, "", false, 0},
        ReplyCase{"ACK ???", Kind::Malformed, "", false, 0},
        ReplyCase{"ACK 1=2", Kind::Malformed, "", false, 0}));

TEST(TextReply, TextEndsAtTheFirstZeroByte) {
    // The length 23 keeps the zero byte and what follows; parsing stops at the zero, and a leading
    // zero leaves no text, hence NotAck.
    const TextReply reply = parseTextReply(QByteArray("ACK VERSION=1.5\0garbage", 23));
    EXPECT_EQ(reply.text, QStringLiteral("ACK VERSION=1.5"));
    EXPECT_EQ(reply.version, 65541u);
    EXPECT_EQ(parseTextReply(QByteArray("\0ACK VERSION=1.5", 16)).kind, Kind::NotAck);
}

TEST(TextReply, KeepsTheWholeTextForTheAnnouncement) {
    // value is everything after the separator, trailing word included, while text keeps the whole
    // reply.
    const TextReply reply = parseTextReply("ACK VERSION=1.5 extra");
    EXPECT_EQ(reply.text, QStringLiteral("ACK VERSION=1.5 extra"));
    EXPECT_EQ(reply.value, QStringLiteral("1.5 extra"));
}

}  // namespace
