#pragma once
// Shared fixtures of the image driver tests: temporary folders, tool runs, generated images, devices.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxImage.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/testsupport/PeakMemory.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace imgtest {

using Bytes = std::vector<char>;
using MemoryDevice = kx::kxIoDeviceByteContainer<Bytes>;

using kxtest::TempFolder;

// Exit status of a shell command; its output (stdout and stderr) goes to output when given.
inline int run(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    const int status = pclose(pipe);
    if (output != nullptr) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using kxtest::peakGrowthKb;
using kxtest::peakMemoryKb;
using kxtest::resetPeakMemory;

// Smooth gradients with a little structure: compresses like a photo, decodes exactly when lossless.
inline kx::kxPointer<kx::kxImage> makeImage(kx::kxImage::FormatMode format, int width, int height) {
    kx::kxPointer<kx::kxImage> image = new kx::kxImage(format, width, height);
    EXPECT_TRUE(image->AllocateData());
    const int bpp = image->GetBytesPerPixel();
    for (int y = 0; y < height; ++y) {
        unsigned char* row = image->GetRow(static_cast<uint64_t>(y));
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < bpp; ++c) {
                int v = c == 0   ? x * 255 / (width > 1 ? width - 1 : 1)
                        : c == 1 ? y * 255 / (height > 1 ? height - 1 : 1)
                        : c == 2 ? ((x / 8 + y / 8) % 2) * 128 + 64
                                 : 255 - (x + y) % 256;
                row[x * bpp + c] = static_cast<unsigned char>(v);
            }
        }
    }
    return image;
}

inline bool samePixels(const kx::kxImage& a, const kx::kxImage& b) {
    return a.GetFormat() == b.GetFormat() && a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() &&
           std::equal(a.GetData(), a.GetData() + a.GetByteSize(), b.GetData());
}

// Largest difference of any channel between two images of one format and size.
inline int maxDifference(const kx::kxImage& a, const kx::kxImage& b) {
    int worst = 0;
    for (uint64_t i = 0; i < a.GetByteSize(); ++i) {
        const int d = std::abs(int(a.GetData()[i]) - int(b.GetData()[i]));
        worst = d > worst ? d : worst;
    }
    return worst;
}

// Binary PPM (P6) or PGM (P5) of an image of format 0 or 27.
inline Bytes toNetpbm(const kx::kxImage& image) {
    const bool grey = image.GetBytesPerPixel() == 1;
    std::string header = std::string(grey ? "P5\n" : "P6\n") + std::to_string(image.GetWidth()) + " " +
                         std::to_string(image.GetHeight()) + "\n255\n";
    Bytes bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), image.GetData(), image.GetData() + image.GetByteSize());
    return bytes;
}

// Pixels of a binary PPM; empty when the text is not one.
inline Bytes netpbmPixels(const Bytes& file, int& width, int& height) {
    width = height = 0;
    std::string text(file.begin(), file.end());
    int maxValue = 0;
    int consumed = 0;
    if (std::sscanf(text.c_str(), "P6 %d %d %d%n", &width, &height, &maxValue, &consumed) != 3) return {};
    return Bytes(file.begin() + consumed + 1, file.end());
}

// Reads exactly the bytes given, then answers 0 while reporting neither its end nor an error.
class StallingDevice : public kx::kxIoDevice {
public:
    explicit StallingDevice(Bytes bytes) : kx::kxIoDevice(Read), mBytes(std::move(bytes)) {}
    size_t readBytes(char* data, size_t size) override {
        ++reads;
        const size_t n = std::min(size, mBytes.size() - mPos);
        std::copy(mBytes.begin() + static_cast<std::ptrdiff_t>(mPos),
                  mBytes.begin() + static_cast<std::ptrdiff_t>(mPos + n), data);
        mPos += n;
        return n;
    }
    size_t writeBytes(const char*, size_t) override { return 0; }
    bool atEnd() const override { return false; }
    int reads = 0;

private:
    Bytes mBytes;
    size_t mPos = 0;
};

// Takes writes until its budget is spent, then takes only part of a write and records an error.
class LimitedSink : public kx::kxIoDevice {
public:
    explicit LimitedSink(size_t budget) : kx::kxIoDevice(Write), mBudget(budget) {}
    size_t readBytes(char*, size_t) override { return 0; }
    size_t writeBytes(const char*, size_t size) override {
        const size_t n = std::min(size, mBudget);
        mBudget -= n;
        if (n < size) setDeviceError("disk full");
        return n;
    }
    bool atEnd() const override { return true; }

private:
    size_t mBudget;
};

}  // namespace imgtest

namespace imgtest {

// Answers "cancel" from its (limit + 1)-th question on.
class CountingNotifier : public kx::kxProgressNotifierBase {
public:
    explicit CountingNotifier(int limit) : mLimit(limit) {}
    bool shouldCancel() const override { return ++questions > mLimit; }
    mutable int questions = 0;

private:
    int mLimit;
};

}  // namespace imgtest
