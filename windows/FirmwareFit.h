#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Whether a firmware image is one for the device it is about to go to, from the image's
// header (the update utility's reader): its product id and vendor id against the device's.
struct FirmwareFit {
    enum class Verdict {
        Fits,
        TooShort,  // shorter than the header: not an image
        Differs    // an image, but its ids are not the device's
    };

    Verdict verdict = Verdict::TooShort;
    // Differs: for each id that differs, the image's and the device's value on two lines.
    QStringList differences;

    // `head` holds the image's first bytes (the header's size is enough). The device's
    // product id is the decimal text of its bytes, its vendor id the manufacturer string.
    static FirmwareFit check(const QByteArray& head, const QByteArray& device_product_id,
                             const QString& device_vendor_id);
    // The bytes an image's header takes: 412.
    static int headerSize();
};
