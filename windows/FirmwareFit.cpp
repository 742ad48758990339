#include "FirmwareFit.h"

#include "updater/ImageHeader.h"

namespace {

// A vendor id as a user can read it: quoted, a zero character written \0.
QString shownVendor(const QString& vendor) {
    QString shown = vendor;
    shown.replace(QChar(0), QStringLiteral("\\0"));
    return QLatin1Char('"') + shown + QLatin1Char('"');
}

QString shownProduct(const QByteArray& product) {
    return product.isEmpty() ? QStringLiteral("unknown") : QString::fromLatin1(product);
}

}  // namespace

int FirmwareFit::headerSize() {
    return int(kolvo::ImageHeader::kMinImageSize);
}

FirmwareFit FirmwareFit::check(const QByteArray& head, const QByteArray& device_product_id,
                               const QString& device_vendor_id) {
    FirmwareFit fit;
    if (head.size() < headerSize()) {
        return fit;
    }
    const auto header = kolvo::readImageHeader(reinterpret_cast<const uint8_t*>(head.constData()),
                                               size_t(headerSize()));
    if (!header) {
        return fit;
    }
    const QByteArray product = QByteArray::fromStdString(header->product_id);
    const QString vendor =
        QString::fromLatin1(header->vendor_id.data(), int(header->vendor_id.size()));
    if (product != device_product_id) {
        fit.differences << QStringLiteral("Product ID: image %1, device %2")
                               .arg(shownProduct(product), shownProduct(device_product_id));
    }
    if (vendor != device_vendor_id) {
        fit.differences << QStringLiteral("Vendor ID: image %1, device %2")
                               .arg(shownVendor(vendor), shownVendor(device_vendor_id));
    }
    fit.verdict = fit.differences.isEmpty() ? Verdict::Fits : Verdict::Differs;
    return fit;
}
