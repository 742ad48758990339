/*
 * Compares a firmware image's header with a device's ids and turns each mismatch into readable
 * text for a warning. check parses the first headerSize bytes with readImageHeader, compares the
 * product and vendor ids, and fills differences through the two helpers that quote the values.
 */
#include "FirmwareFit.h"

#include "ImageHeader.h"

namespace {

// A vendor id as a user can read it: quoted, a zero character written \0 and other control
// characters \xNN.
QString shownVendor(const QString& vendor) {
    QString shown = QStringLiteral("\"");
    for (const QChar c : vendor) {
        const ushort code = c.unicode();
        if (code == 0) {
            shown += QStringLiteral("\\0");
        } else if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
            shown += QStringLiteral("\\x") +
                     QStringLiteral("%1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
        } else {
            shown += c;
        }
    }
    return shown + QLatin1Char('"');
}

QString shownProduct(const QByteArray& product) {
    return product.isEmpty() ? QStringLiteral("unknown") : QString::fromLatin1(product);
}

}  // namespace

int FirmwareFit::headerSize() {
    return int(ImageHeader::kMinImageSize);
}

FirmwareFit FirmwareFit::check(const QByteArray& head, const QByteArray& device_product_id,
                               const QString& device_vendor_id) {
    FirmwareFit fit;
    if (head.size() < headerSize()) {
        return fit;
    }
    const auto header =
        readImageHeader(reinterpret_cast<const uint8_t*>(head.constData()), size_t(headerSize()));
    // A header that does not parse keeps the default TooShort verdict, the same as a file that is
    // too short.
    if (!header) {
        return fit;
    }
    const QByteArray product = QByteArray::fromStdString(header->product_id);
    const QString vendor =
        QString::fromLatin1(header->vendor_id.data(), int(header->vendor_id.size()));
    if (product != device_product_id) {
        fit.differences << QStringLiteral("Image product ID: %1\nDevice product ID: %2")
                               .arg(shownProduct(product), shownProduct(device_product_id));
    }
    if (vendor != device_vendor_id) {
        fit.differences << QStringLiteral("Image vendor ID: %1\nDevice vendor ID: %2")
                               .arg(shownVendor(vendor), shownVendor(device_vendor_id));
    }
    fit.verdict = fit.differences.isEmpty() ? Verdict::Fits : Verdict::Differs;
    return fit;
}
