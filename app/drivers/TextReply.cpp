/*
 * Reads a reply datagram into a TextReply. The bytes are decoded up to the first zero byte and
 * sorted by the "ACK" prefix. A regex then finds key and value after the first four characters,
 * and a VERSION value is packed into one number.
 */
#include "TextReply.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

const QString kVersionKey = QStringLiteral("VERSION");

TextReply malformed(TextReply reply, const char* fault) {
    reply.kind = TextReply::Kind::Malformed;
    reply.fault = QString::fromLatin1(fault);
    return reply;
}

}  // namespace

TextReply parseTextReply(const QByteArray& bytes) {
    TextReply reply;
    reply.text =
        QString::fromUtf8(bytes.constData(), int(qstrnlen(bytes.constData(), uint(bytes.size()))));
    if (!reply.text.startsWith(QLatin1String("ACK"))) {
        reply.kind = TextReply::Kind::NotAck;
        return reply;
    }
    static const QRegularExpression pattern(QStringLiteral("(0?[A-Z]+)[ ]?([0-4]?)[ |=](.+)"));
    // mid(4) skips "ACK" and the character after it. "ACK VERSION=2.7" leaves "VERSION=2.7": the
    // key is VERSION, group 2 is empty and the value is "2.7".
    const QRegularExpressionMatch match = pattern.match(reply.text.mid(4));
    if (!match.hasMatch()) {
        return malformed(reply, "no key and value after ACK");
    }
    reply.kind = TextReply::Kind::Ack;
    reply.key = match.captured(1);
    reply.value = match.captured(3);
    if (reply.key != kVersionKey) {
        return reply;
    }
    // Each part as a decimal integer (sign and surrounding white space allowed), 0 when it is
    // not one.
    const QStringList parts = reply.value.split(QLatin1Char('.'));
    const uint32_t major = uint32_t(parts.at(0).toInt(nullptr, 10));
    const uint32_t minor = parts.size() > 1 ? uint32_t(parts.at(1).toInt(nullptr, 10)) : 0u;
    reply.has_version = true;
    // For "2.7", 2 << 16 = 131072 and OR 7 gives 131079. Minor is masked to 16 bits.
    reply.version = (major << 16) | (minor & 0xFFFFu);
    return reply;
}
