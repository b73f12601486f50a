#pragma once
// Golden-image comparison of the GL tests: RGBA8 pixels against a PNG, with a tolerance for the
// rounding differences of the rasteriser.
//
//     std::vector<unsigned char> pixels = kxtest::ReadPixelsRGBA(0, 0, 128, 128);
//     EXPECT_TRUE(kxtest::CompareWithGolden(kGoldenFolder + "/fx_chain.png", pixels, 128, 128));
//
// Pixels are in glReadPixels order (bottom row first); the PNG holds them top row first. A pixel
// matches when no channel differs by more than the tolerance (2); the image matches when at most
// the allowed share of pixels does not. On a mismatch the actual image and a difference image
// (channel differences times 16, opaque) are saved beside the test's working folder, or in
// KX_GOLDEN_DIFF_DIR when it is set, and their paths go into the failure message. With
// KX_UPDATE_GOLDEN set the golden file is rewritten from the pixels and the comparison passes.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kxPNGDriver.h"
#include "kxSceneGraph/kxImage.h"

namespace kxtest {

// The RGBA8 pixels of the read framebuffer's rectangle, bottom row first.
inline std::vector<unsigned char> ReadPixelsRGBA(int x, int y, int width, int height) {
    std::vector<unsigned char> pixels(size_t(width) * size_t(height) * 4u);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

namespace golden {

inline std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Writes bottom-up RGBA rows as a PNG (top row first).
inline bool savePng(const std::string& path, const unsigned char* pixels, int width, int height) {
    kx::kxImage image(kx::kxImage::IT_RGBA8888, width, height);
    if (!image.AllocateData()) {
        return false;
    }
    const size_t row = size_t(width) * 4u;
    for (int y = 0; y < height; ++y) {
        std::memcpy(image.GetData() + size_t(height - 1 - y) * row, pixels + size_t(y) * row, row);
    }
    return kx::kxPNGDriver().saveImage(image, path, nullptr, kx::SaveImageOptions());
}

}  // namespace golden

inline ::testing::AssertionResult CompareWithGolden(const std::string& goldenPath,
                                                    const std::vector<unsigned char>& pixels, int width,
                                                    int height, double maxShareOff = 0.002,
                                                    int tolerance = 2) {
    const size_t row = size_t(width) * 4u;
    if (width <= 0 || height <= 0 || pixels.size() != row * size_t(height)) {
        return ::testing::AssertionFailure()
               << "pixel buffer of " << pixels.size() << " bytes for " << width << " x " << height;
    }
    if (std::getenv("KX_UPDATE_GOLDEN") != nullptr) {
        if (!golden::savePng(goldenPath, pixels.data(), width, height)) {
            return ::testing::AssertionFailure() << "Fail to write " << goldenPath;
        }
        return ::testing::AssertionSuccess() << "rewrote " << goldenPath;
    }
    kx::kxPointer<kx::kxImage> reference;
    if (!kx::kxPNGDriver().loadImage(reference, goldenPath, nullptr, kx::LoadImageOptions()) || !reference) {
        return ::testing::AssertionFailure()
               << "Fail to read golden image " << goldenPath << " (KX_UPDATE_GOLDEN=1 writes it)";
    }
    const int channels = reference->GetBytesPerPixel();
    if (reference->GetWidth() != width || reference->GetHeight() != height ||
        (channels != 3 && channels != 4)) {
        return ::testing::AssertionFailure()
               << goldenPath << " is " << reference->GetWidth() << " x " << reference->GetHeight() << " with "
               << channels << " bytes per pixel; expected " << width << " x " << height << " RGBA";
    }
    std::vector<unsigned char> difference(pixels.size());
    size_t off = 0;
    int worst = 0;
    for (int y = 0; y < height; ++y) {
        const unsigned char* expected =
            reference->GetData() + size_t(height - 1 - y) * size_t(width) * size_t(channels);
        for (int x = 0; x < width; ++x) {
            const unsigned char* actual = pixels.data() + size_t(y) * row + size_t(x) * 4u;
            unsigned char* diff = difference.data() + size_t(y) * row + size_t(x) * 4u;
            int largest = 0;
            for (int c = 0; c < 4; ++c) {
                const int want = c < channels ? expected[size_t(x) * size_t(channels) + size_t(c)] : 255;
                const int d = std::abs(int(actual[c]) - want);
                largest = std::max(largest, d);
                diff[c] = c == 3 ? 255 : (unsigned char)std::min(255, d * 16);
            }
            worst = std::max(worst, largest);
            off += largest > tolerance ? 1u : 0u;
        }
    }
    const double share = double(off) / (double(width) * double(height));
    if (share <= maxShareOff) {
        return ::testing::AssertionSuccess();
    }
    const char* folder = std::getenv("KX_GOLDEN_DIFF_DIR");
    const std::string prefix =
        (folder != nullptr ? std::string(folder) + "/" : std::string()) + golden::baseName(goldenPath);
    const std::string actualPath = prefix + ".actual.png";
    const std::string diffPath = prefix + ".diff.png";
    const bool saved = golden::savePng(actualPath, pixels.data(), width, height) &&
                       golden::savePng(diffPath, difference.data(), width, height);
    return ::testing::AssertionFailure()
           << off << " of " << size_t(width) * size_t(height) << " pixels differ by more than " << tolerance
           << " (largest " << worst << ", allowed share " << maxShareOff << ") from " << goldenPath << "; "
           << (saved ? "saved " + actualPath + " and " + diffPath
                     : std::string("Fail to save the actual and difference images"));
}

}  // namespace kxtest
