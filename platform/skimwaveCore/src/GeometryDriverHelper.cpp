#include "skimwaveCore/GeometryDriverHelper.h"

#include <algorithm>
#include <cstring>

#include "CompressedFile.h"
#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxCompressBuffer.h"
#include "kxCompress/kxDeflatePipe.h"
#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxSceneContent.h"
#include "kxSceneGraph/kxSceneObjectFile.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "skimwaveCore/SourceModelPsMetadata.h"

namespace zq {

namespace {

using kx::sceneobjectfile::kMagic;
const char kCompressedMagic[4] = {'Z', 'Q', 'S', 'Z'};
// Output step of the compressor.
constexpr size_t kPackStep = 65536;
// The fastest deflate level: on mesh data (floats and indices) it packs within about 10 % of level 6,
// tighter on small meshes, in a third of the time.
constexpr int kPackLevel = 1;

bool fail(std::string* errorText, const std::string& text) {
    if (errorText != nullptr) {
        *errorText = text;
    }
    return false;
}

}  // namespace

namespace {

// The rest of the compressed form after its magic: version, size, then the zlib stream up to the
// device's end, inflated into plain. A declared size past maxPlainBytes is refused before the stream
// is read, one past what the stream's bytes can inflate to before it is inflated.
bool inflateRest(kx::kxBaseStream& stream, kx::kxIoDevice& device, uint64_t maxPlainBytes, std::string& plain,
                 std::string* errorText) {
    uint32_t version = 0;
    uint32_t size = 0;
    if (!stream.readle(4, 1, &version) || !stream.readle(4, 1, &size)) {
        return fail(errorText, "Fail to load data: " + stream.errorText());
    }
    if (version != GeometryDriverHelper::kCompressedFormatVersion) {
        return fail(errorText,
                    "Fail to load data: unsupported compressed format version " + std::to_string(version));
    }
    if (size > maxPlainBytes) {
        return fail(errorText, "Fail to load data: compressed object of " + std::to_string(size) +
                                   " bytes, more than the limit of " + std::to_string(maxPlainBytes));
    }
    // Deflate never grows data by more than a few bytes per 16 KiB block: a longer stream is not one.
    const uint64_t limit = uint64_t(size) + uint64_t(size) / 1024 + 1024;
    std::string packed;
    char block[65536];
    for (;;) {
        const size_t got = device.readBytes(block, sizeof block);
        packed.append(block, got);
        if (packed.size() > limit) {
            return fail(errorText, "Fail to load data: compressed stream longer than its data");
        }
        if (got < sizeof block) {
            break;
        }
    }
    if (device.hasDeviceError()) {
        return fail(errorText, "Fail to load data: " + device.getDeviceErrorMsg());
    }
    std::string error;
    if (!kx::compress::inflateDeclaredBuffer(kx::compress::ZlibFormat::Zlib, packed.data(), packed.size(),
                                             size, maxPlainBytes, plain, error)) {
        return fail(errorText, "Fail to load data: " + error);
    }
    return true;
}

// The scene object file in a brotli file: no more than the compressed form can announce.
constexpr uint64_t kMaxBrotliFileBytes = UINT32_MAX;

// Every byte device still delivers, at most limit of them.
bool readAll(kx::kxIoDevice& device, uint64_t limit, std::string& plain, std::string* errorText) {
    char block[65536];
    for (;;) {
        const size_t got = device.readBytes(block, sizeof block);
        if (device.hasDeviceError()) {
            return fail(errorText, "Fail to load data: " + device.getDeviceErrorMsg());
        }
        if (plain.size() + got > limit) {
            return fail(errorText, "Fail to load data: brotli stream of more than " + std::to_string(limit) +
                                       " bytes, more than its file can hold");
        }
        plain.append(block, got);
        if (got == 0) return true;
    }
}

}  // namespace

bool GeometryDriverHelper::loadData(kx::kxIoDevice& device, kx::kxPointer<kx::kxObject>& object,
                                    const kx::kxCancelInterfaceReadOnly* cancel, bool strict,
                                    std::string* errorText, uint64_t maxPlainBytes) {
    kx::RegisterSceneContentFactories();
    RegisterStreamingCoreFactories();
    if (cancel != nullptr && cancel->shouldCancel()) {
        return fail(errorText, "Fail to load data: cancelled");
    }
    kx::kxBaseStream stream(device);
    char magic[4];
    if (!stream.readle(1, 4, magic)) {
        return fail(errorText, "Fail to load data: " + stream.errorText());
    }
    if (std::memcmp(magic, kCompressedMagic, 4) == 0) {
        std::string plain;
        if (!inflateRest(stream, device, maxPlainBytes, plain, errorText)) {
            return false;
        }
        // The inflated bytes are exactly one plain file.
        kx::kxIoDeviceByteContainerReadOnly inner(plain.data(), plain.size());
        if (std::memcmp(plain.data(), kCompressedMagic, std::min<size_t>(4, plain.size())) == 0) {
            return fail(errorText, "Fail to load data: nested compressed form");
        }
        return loadData(inner, object, cancel, true, errorText, maxPlainBytes);
    }
    std::vector<kx::kxPointer<kx::kxObject>> loaded;
    if (!kx::sceneobjectfile::readAfterMagic(stream, magic, false, loaded, errorText)) {
        return false;
    }
    if (strict) {
        char extra = 0;
        if (device.readBytes(&extra, 1) != 0) {
            return fail(errorText, "Fail to load data: unexpected bytes after the object");
        }
    }
    if (cancel != nullptr && cancel->shouldCancel()) {
        return fail(errorText, "Fail to load data: cancelled");
    }
    kx::kxObject* result = loaded.front().get();
    object = result;
    return true;
}

bool GeometryDriverHelper::saveData(kx::kxIoDevice& device, const kx::kxObject& object,
                                    std::string* errorText) {
    return kx::sceneobjectfile::write(device, {&object}, true, errorText);
}

bool GeometryDriverHelper::saveData(kx::kxIoDevice& device, const kx::kxPointer<kx::kxObject>& object,
                                    const kx::kxCancelInterfaceReadOnly* cancel, bool compress) {
    if (!object) {
        mLastWrittenBytes = 0;
        mLastUncompressedBytes = 0;
        return fail(&mLastError, "Fail to save data: no object");
    }
    return saveObject(device, *object, cancel, compress);
}

bool GeometryDriverHelper::saveObject(kx::kxIoDevice& device, const kx::kxObject& object,
                                      const kx::kxCancelInterfaceReadOnly* cancel, bool compress) {
    mLastWrittenBytes = 0;
    mLastUncompressedBytes = 0;
    mLastError.clear();
    if (cancel != nullptr && cancel->shouldCancel()) {
        return fail(&mLastError, "Fail to save data: cancelled");
    }
    if (!compress) {
        mScratch.clear();
        {
            kx::kxIoDeviceByteContainer<std::string> plain(mScratch);
            if (!saveData(plain, object, &mLastError)) {
                return false;
            }
        }
        if (device.writeBytes(mScratch.data(), mScratch.size()) != mScratch.size()) {
            return fail(&mLastError, "Fail to save data: " + device.getDeviceErrorMsg());
        }
        mLastWrittenBytes = mScratch.size();
        mLastUncompressedBytes = mScratch.size();
        return true;
    }
    // A large object is deflated on other threads while it is written out; its size, known once the
    // object is, goes in the header before the stream, which then goes to the device as it comes.
    kx::compress::kxDeflatePipe pipe(kx::compress::ZlibFormat::Zlib, kPackLevel, kPackStep,
                                     kx::compress::kxDeflatePipe::kDefaultBlockBytes, mDeflateThreads);
    if (!saveData(pipe, object, &mLastError)) {
        return false;
    }
    if (pipe.getInputBytes() > UINT32_MAX) {
        return fail(&mLastError, "Fail to save data: object of more than 4 GiB");
    }
    kx::kxBaseStream stream(device);
    const uint32_t version = kCompressedFormatVersion;
    const uint32_t size = static_cast<uint32_t>(pipe.getInputBytes());
    const bool framed = stream.writele(1, 4, kCompressedMagic) && stream.writele(4, 1, &version) &&
                        stream.writele(4, 1, &size);
    // A compression failure is told before a write failure, the header's included.
    std::string error;
    const kx::compress::kxDeflatePipe::Outcome outcome = pipe.finish(framed ? &device : nullptr, error);
    if (outcome == kx::compress::kxDeflatePipe::Outcome::CompressionFailed) {
        return fail(&mLastError, "Fail to save data: " + error);
    }
    if (!framed || outcome == kx::compress::kxDeflatePipe::Outcome::SinkFailed) {
        return fail(&mLastError, "Fail to save data: " +
                                     (stream.good() ? device.getDeviceErrorMsg() : stream.errorText()));
    }
    mLastWrittenBytes = 12 + pipe.getOutputBytes();
    mLastUncompressedBytes = size;
    return true;
}

bool GeometryDriverHelper::saveData(const std::string& utf8Path, const kx::kxObject& object,
                                    const kx::kxCancelInterfaceReadOnly* cancel, bool compressed,
                                    std::string* errorText) {
    GeometryDriverHelper helper;
    return impl::saveFileUtf8(utf8Path, compressed, errorText, [&](kx::kxIoDevice& device) {
        return helper.saveObject(device, object, cancel, false) || fail(errorText, helper.getLastError());
    });
}

bool GeometryDriverHelper::loadData(const std::string& utf8Path, kx::kxPointer<kx::kxObject>& object,
                                    const kx::kxCancelInterfaceReadOnly* cancel, bool /*compressed*/,
                                    std::string* errorText) {
    // A brotli stream has no magic of its own: a file that opens with neither of ours is one.
    bool framed = false;
    {
        kx::kxIoDeviceFileStream file(utf8Path, kx::kxIoDevice::Read, false);
        char magic[4];
        if (file.isOpen() && file.readBytes(magic, 4) == 4) {
            framed = std::memcmp(magic, kMagic, 4) == 0 || std::memcmp(magic, kCompressedMagic, 4) == 0;
        }
    }
    kx::kxPointer<kx::kxObject> loaded;
    const bool ok = impl::loadFileUtf8(
        utf8Path, !framed, errorText,
        [&](kx::kxIoDevice& device, uint64_t plainLimit) {
            if (framed) return loadData(device, loaded, cancel, true, errorText);
            // Unpacked first, so that every count is checked against the bytes there really are; no
            // more than the file's bytes can hold.
            std::string plain;
            if (!readAll(device, plainLimit, plain, errorText)) return false;
            kx::kxIoDeviceByteContainerReadOnly inner(plain.data(), plain.size());
            return loadData(inner, loaded, cancel, true, errorText);
        },
        kMaxBrotliFileBytes);
    if (ok) object = loaded;
    return ok;
}

}  // namespace zq
