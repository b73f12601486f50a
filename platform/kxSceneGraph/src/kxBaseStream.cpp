/*
 * Reads and writes typed records over a device, with numbers in little-endian order whatever the
 * host uses. A record is a type name followed by the object's own data; loading looks the name up
 * to find the factory that builds the object. Objects register under a stream ID while they load,
 * and linkLoadedObjects lets them resolve references once the records are in. The first error
 * sticks: later reads and writes fail at once, so callers can chain calls and check at the end.
 */
#include "kxSceneGraph/kxBaseStream.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

#include "kxSceneGraph/kxRtti.h"

namespace kx {

namespace {

bool hostIsLittleEndian() {
    const uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

bool validItemSize(int itemSize) { return itemSize == 1 || itemSize == 2 || itemSize == 4 || itemSize == 8; }

// Reverses the bytes of each item in place: a 4-byte item 01 02 03 04 becomes 04 03 02 01.
void swapItems(char* data, int itemSize, size_t count) {
    for (size_t item = 0; item < count; ++item) {
        char* first = data + item * static_cast<size_t>(itemSize);
        for (int low = 0, high = itemSize - 1; low < high; ++low, --high) {
            std::swap(first[low], first[high]);
        }
    }
}

// Largest block written at once when the host order must be converted.
constexpr size_t kSwapBlockBytes = 65536;

}  // namespace

kxBaseStream::kxBaseStream(kxIoDevice& device) : mDevice(device) {}

kxBaseStream::~kxBaseStream() = default;

// Keeps the first message, because later failures are usually consequences of it.
void kxBaseStream::setError(const std::string& message) {
    if (!mInError) {
        mError = message;
    }
    mInError = true;
}

// Finds the end by seeking there and back, so the read position is unchanged afterwards. Returns
// -1 when the size can't be found, and 0 when the position is already at or past the end.
int64_t kxBaseStream::remainingBytes() const {
    auto* random = dynamic_cast<kxIoDeviceRandomAccess*>(&mDevice);
    if (random == nullptr) {
        return -1;
    }
    const int64_t position = random->getCurrentPos();
    if (position < 0 || !random->seek(0, kxIoDeviceRandomAccess::FromEnd)) {
        return -1;
    }
    const int64_t end = random->getCurrentPos();
    random->seek(position, kxIoDeviceRandomAccess::FromBegin);
    return end > position ? end - position : 0;
}

// Meant to be called before memory is allocated for a count taken from the stream, so that a
// corrupt count fails here and not in a huge allocation.
bool kxBaseStream::canRead(int64_t itemSize, int64_t count) {
    if (mInError) {
        return false;
    }
    if (itemSize < 0 || count < 0) {
        setError("Fail to read object stream: negative item count " + std::to_string(count));
        return false;
    }
    int64_t total = 0;
    if (__builtin_mul_overflow(itemSize, count, &total) ||
        static_cast<uint64_t>(total) > std::numeric_limits<size_t>::max()) {
        setError("Fail to read object stream: " + std::to_string(count) + " items are too many");
        return false;
    }
    const int64_t remaining = remainingBytes();
    // An unknown size (-1) passes; a short read is then caught by readle.
    if (remaining >= 0 && total > remaining) {
        setError("Fail to read object stream: " + std::to_string(total) + " bytes asked, " +
                 std::to_string(remaining) + " left");
        return false;
    }
    return true;
}

// On a short read the destination may already hold part of the data, so its content counts only
// when this returns true.
bool kxBaseStream::readle(int itemSize, int count, void* data) {
    if (mInError) {
        return false;
    }
    if (!validItemSize(itemSize) || count < 0 || (count > 0 && data == nullptr)) {
        setError("Fail to read object stream: bad item size " + std::to_string(itemSize) + " or count " +
                 std::to_string(count));
        return false;
    }
    const size_t bytes = static_cast<size_t>(itemSize) * static_cast<size_t>(count);
    if (bytes == 0) {
        return true;
    }
    const size_t got = mDevice.readBytes(static_cast<char*>(data), bytes);
    if (got != bytes || mDevice.hasDeviceError()) {
        std::string reason = mDevice.hasDeviceError() ? mDevice.getDeviceErrorMsg() : std::string();
        setError("Fail to read object stream: " + std::to_string(bytes) + " bytes asked, " +
                 std::to_string(got) + " read" + (reason.empty() ? "" : " (" + reason + ")"));
        return false;
    }
    if (itemSize > 1 && !hostIsLittleEndian()) {
        swapItems(static_cast<char*>(data), itemSize, static_cast<size_t>(count));
    }
    return true;
}

bool kxBaseStream::writele(int itemSize, int count, const void* data) {
    if (mInError) {
        return false;
    }
    if (!validItemSize(itemSize) || count < 0 || (count > 0 && data == nullptr)) {
        setError("Fail to write object stream: bad item size " + std::to_string(itemSize) + " or count " +
                 std::to_string(count));
        return false;
    }
    const size_t bytes = static_cast<size_t>(itemSize) * static_cast<size_t>(count);
    if (bytes == 0) {
        return true;
    }
    // While sizes are being counted nothing reaches the device; only the byte count grows, as it
    // would for a full write.
    if (mSizeCounting) {
        mByteCount += bytes;
        return true;
    }
    const char* source = static_cast<const char*>(data);
    size_t written = 0;
    if (itemSize == 1 || hostIsLittleEndian()) {
        written = mDevice.writeBytes(source, bytes);
    } else {
        std::vector<char> block;
        while (written < bytes) {
            // The block size is a multiple of 8, the largest item size, so no item is split
            // between two blocks. With 8-byte items, 10000 items (80000 bytes) go out as 65536 and
            // 14464 bytes.
            const size_t chunk = std::min(bytes - written, kSwapBlockBytes);
            // The swap works on a copy because the caller's data is const.
            block.assign(source + written, source + written + chunk);
            swapItems(block.data(), itemSize, chunk / static_cast<size_t>(itemSize));
            const size_t put = mDevice.writeBytes(block.data(), chunk);
            written += put;
            if (put != chunk) {
                break;
            }
        }
    }
    mByteCount += written;
    if (written != bytes || mDevice.hasDeviceError()) {
        setError("Fail to write object stream: " + std::to_string(bytes) + " bytes given, " +
                 std::to_string(written) + " written");
        return false;
    }
    return true;
}

// Layout is a 4-byte length and then the bytes without a terminator: "abc" takes 7 bytes. A
// negative length is refused by canRead, and text changes only on success.
bool kxBaseStream::readString(std::string& text) {
    int32_t length = 0;
    if (!readle(4, 1, &length) || !canRead(1, length)) {
        return false;
    }
    std::string value(static_cast<size_t>(length), '\0');
    if (!readle(1, length, value.data())) {
        return false;
    }
    text = std::move(value);
    return true;
}

bool kxBaseStream::writeString(const std::string& text) {
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        setError("Fail to write object stream: string of " + std::to_string(text.size()) +
                 " bytes is too long");
        return false;
    }
    const int32_t length = static_cast<int32_t>(text.size());
    return writele(4, 1, &length) && writele(1, length, text.data());
}

bool kxBaseStream::SaveObject(const kxRttiInterface& object) {
    return writeString(object.GetType().GetName()) && object.Save(*this);
}

// Counterpart of SaveObject. On success the caller gets the object; on failure it gets null and
// the stream is in error.
kxRttiInterface* kxBaseStream::LoadObject() {
    std::string typeName;
    if (!readString(typeName)) {
        return nullptr;
    }
    const kxRttiInterface::FactoryFunction factory = kxRttiInterface::FindFactoryFunction(typeName);
    if (factory == nullptr) {
        setError("Fail to read object stream: no factory for type \"" + typeName + "\"");
        return nullptr;
    }
    // Marks where this record's registrations start. A factory may load nested objects, so one
    // record can register several.
    const size_t loadedBefore = mLoadOrder.size();
    kxRttiInterface* object = factory(*this);
    if (object != nullptr && !mInError) {
        return object;
    }
    // Objects registered by the failed record are gone (or go now): forget them.
    for (size_t index = loadedBefore; index < mLoadOrder.size(); ++index) {
        // The whole map is searched by pointer because mLoadOrder doesn't hold the stream IDs. A
        // link left behind would let GetLinkedObject return a destroyed object.
        for (auto it = mLinks.begin(); it != mLinks.end();) {
            it = it->second == mLoadOrder[index] ? mLinks.erase(it) : std::next(it);
        }
    }
    mLoadOrder.resize(std::min(loadedBefore, mLoadOrder.size()));
    delete object;
    // Has no effect on the message if the factory already reported a more exact one.
    setError("Fail to read object stream: record of type \"" + typeName + "\" is invalid");
    return nullptr;
}

// A repeated ID makes the link point to the newer object, but both stay in the load order and both
// get PostLink.
void kxBaseStream::registerLoadedObject(unsigned int streamID, kxRttiInterface* object) {
    mLinks[streamID] = object;
    mLoadOrder.push_back(object);
}

kxRttiInterface* kxBaseStream::GetLinkedObject(unsigned int streamID) const {
    const auto found = mLinks.find(streamID);
    return found == mLinks.end() ? nullptr : found->second;
}

// Call after the records are loaded, so that an object can refer to one stored later. PostLink
// must not register objects, since growing mLoadOrder would invalidate this loop.
bool kxBaseStream::linkLoadedObjects() {
    for (kxRttiInterface* object : mLoadOrder) {
        if (!object->PostLink(*this)) {
            setError(std::string("Fail to link object of type \"") + object->GetType().GetName() + "\"");
            return false;
        }
    }
    return true;
}

}  // namespace kx
