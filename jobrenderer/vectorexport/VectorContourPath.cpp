/*
 * Feeds integer contours to path builders as lines, turns text into a repeatable colour through an
 * MD5 digest, and converts dpi to pixels per millimetre.
 */
#include "VectorContourPath.h"

#include <cstdio>

#include "kxOpenSSL/kxIoDeviceHash.h"

namespace tq {
namespace solvers {

void appendContourToPath(const std::vector<cv::Point>& contour, kx::svg::PathBuilder& builder) {
    if (contour.empty()) return;
    builder.startContour(false);
    // Each step joins a point to the one before it, so four points give three lines and a single
    // point gives none.
    for (size_t i = 1; i < contour.size(); ++i) {
        const cv::Point& a = contour[i - 1];
        const cv::Point& b = contour[i];
        builder.appendLine({static_cast<float>(a.x), static_cast<float>(a.y)},
                           {static_cast<float>(b.x), static_cast<float>(b.y)});
    }
    builder.endContour();
}

std::string colorTagFromDigest(const unsigned char* digest) {
    // Byte 0 lands in the lowest bits, so digest bytes 12 34 56 (hex) give the value 563412 and
    // the tag "#563412".
    const unsigned long long value = static_cast<unsigned long long>(digest[0]) |
                                     (static_cast<unsigned long long>(digest[1]) << 8) |
                                     (static_cast<unsigned long long>(digest[2]) << 16);
    char text[16];
    std::snprintf(text, sizeof(text), "#%0*llX", 6, value);
    return text;
}

std::string colorFromText(const std::string& text) {
    kx::kxIoDeviceHash hash(kx::kxIoDeviceHash::Md5);
    hash.beginDelegation(nullptr, kx::kxIoDevice::Write);
    if (!text.empty()) hash.writeBytes(text.data(), text.size());
    hash.endDelegation();
    const std::vector<unsigned char>& digest = hash.getDigest();
    // A digest too short to read three bytes from gives black.
    if (digest.size() < 4) return "#000000";
    return colorTagFromDigest(digest.data());
}

float pixelsPerMillimeter(float dpi) { return dpi / 25.4f; }

}  // namespace solvers
}  // namespace tq
