#include "wendrel/MultiPartBuilder.h"

#include <algorithm>
#include <cstring>

#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxUUID.h"

namespace kx {
namespace http {

namespace {

bool isBoundaryChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::strchr("'()+_,-./:=? ", c) != nullptr;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

}  // namespace

struct MultiPartBuilder::Part {
    enum Kind { Buffer, File, Device };
    Kind kind = Buffer;
    std::string head;                            // boundary line, disposition and headers, blank line
    std::string bytes;                           // Buffer: the data
    std::string path;                            // File: the path
    kxIoDevice* device = nullptr;                // Device: borrowed source
    int64_t deviceStart = 0;                     // Device: position when queued (random-access only)
    int64_t size = -1;                           // data size, -1 when unknown
    std::unique_ptr<kxIoDeviceFileStream> file;  // File: open while the part is read
};

MultiPartBuilder::MultiPartBuilder(const std::string& boundary) : kxIoDevice(Read) {
    if (boundary.empty()) {
        mBoundary = "kxMultiPart" + UUID::Create<UUID::Random, UUID::Digits>();
    } else {
        mBoundary = boundary;
        const bool valid = boundary.size() <= 70 && boundary.back() != ' ' &&
                           std::all_of(boundary.begin(), boundary.end(), isBoundaryChar);
        if (!valid) setDeviceError("Invalid multipart boundary");
    }
    mClosing = "--" + mBoundary + "--\r\n";
}

MultiPartBuilder::~MultiPartBuilder() = default;

std::string MultiPartBuilder::generateContentTypeHeaderValueWithBoundary(const std::string& subtype) const {
    const bool plain = std::all_of(mBoundary.begin(), mBoundary.end(),
                                   [](char c) { return std::strchr("'()+,/:=? ", c) == nullptr; });
    return "multipart/" + subtype + "; boundary=" + (plain ? mBoundary : quoted(mBoundary));
}

bool MultiPartBuilder::queuePart(std::unique_ptr<Part> part, const std::string& name, const char* fileName,
                                 const HttpHeaders& headers) {
    if (mStarted) {
        setDeviceError("Cannot queue the multipart part " + name + " once the body is being read");
        return false;
    }
    if (hasLineBreak(name) || (fileName != nullptr && hasLineBreak(fileName))) {
        setDeviceError("The multipart part name or file name holds a line break: " + name);
        return false;
    }
    std::string head = mParts.empty() ? std::string() : std::string("\r\n");
    head += "--" + mBoundary + "\r\nContent-Disposition: form-data; name=" + quoted(name);
    if (fileName != nullptr) head += "; filename=" + quoted(fileName);
    head += "\r\n";
    for (const HttpHeaders::Entry& entry : headers.getEntries()) {
        if (HttpHeaders::NamesEqual(entry.name, "Content-Disposition")) continue;
        if (entry.name.empty() || hasLineBreak(entry.name) || entry.name.find(':') != std::string::npos) {
            setDeviceError("The multipart part " + name + " has a malformed header name");
            return false;
        }
        for (const std::string& value : entry.values) {
            if (hasLineBreak(value)) {
                setDeviceError("The header " + entry.name + " of the multipart part " + name +
                               " holds a line break");
                return false;
            }
            head += entry.name + ": " + value + "\r\n";
        }
    }
    head += "\r\n";
    part->head = std::move(head);
    mParts.push_back(std::move(part));
    mClosing = "\r\n--" + mBoundary + "--\r\n";
    return true;
}

bool MultiPartBuilder::queueSrcBuffer(const void* data, size_t size, const std::string& name,
                                      const char* fileName, const HttpHeaders& headers) {
    std::unique_ptr<Part> part(new Part);
    part->kind = Part::Buffer;
    if (size > 0 && data != nullptr) part->bytes.assign(static_cast<const char*>(data), size);
    part->size = static_cast<int64_t>(part->bytes.size());
    return queuePart(std::move(part), name, fileName, headers);
}

bool MultiPartBuilder::queueSrcText(std::string text, const std::string& name, const char* fileName,
                                    const HttpHeaders& headers) {
    std::unique_ptr<Part> part(new Part);
    part->kind = Part::Buffer;
    part->bytes = std::move(text);
    part->size = static_cast<int64_t>(part->bytes.size());
    return queuePart(std::move(part), name, fileName, headers);
}

bool MultiPartBuilder::queueSrcFileUtf8(const std::string& name, const std::string& utf8Path,
                                        const HttpHeaders& headers, const char* fileName) {
    kxIoDeviceFileStream file(utf8Path, Read, false);
    if (!file.isOpen() || !file.seek(0, kxIoDeviceRandomAccess::FromEnd)) {
        setDeviceError("Fail to queue the file " + utf8Path + " as multipart part " + name + ": " +
                       file.getDeviceErrorMsg());
        return false;
    }
    std::unique_ptr<Part> part(new Part);
    part->kind = Part::File;
    part->path = utf8Path;
    part->size = file.getCurrentPos();
    return queuePart(std::move(part), name, fileName, headers);
}

bool MultiPartBuilder::queueSrcDevice(kxIoDevice& device, const std::string& name, const char* fileName,
                                      const HttpHeaders& headers) {
    std::unique_ptr<Part> part(new Part);
    part->kind = Part::Device;
    part->device = &device;
    if (auto* random = dynamic_cast<kxIoDeviceRandomAccess*>(&device)) {
        part->deviceStart = random->getCurrentPos();
        if (random->seek(0, kxIoDeviceRandomAccess::FromEnd)) {
            part->size = std::max<int64_t>(0, random->getCurrentPos() - part->deviceStart);
        }
        if (!random->seek(part->deviceStart, kxIoDeviceRandomAccess::FromBegin)) {
            setDeviceError("Fail to queue the device of multipart part " + name + ": " +
                           device.getDeviceErrorMsg());
            return false;
        }
    }
    return queuePart(std::move(part), name, fileName, headers);
}

bool MultiPartBuilder::getTotalSize(uint64_t& size) const {
    uint64_t total = 0;
    for (const auto& part : mParts) {
        if (part->size < 0) return false;
        total += part->head.size() + static_cast<uint64_t>(part->size);
    }
    size = total + mClosing.size();
    return true;
}

bool MultiPartBuilder::rewind() {
    if (!good()) return false;
    for (const auto& part : mParts) {
        if (part->kind == Part::Device && dynamic_cast<kxIoDeviceRandomAccess*>(part->device) == nullptr &&
            mStarted) {
            return false;
        }
        part->file.reset();
    }
    mCurrent = 0;
    mOffsetInHead = 0;
    mOffsetInData = 0;
    mOffsetInClosing = 0;
    mPartOpen = false;
    mDone = false;
    return true;
}

bool MultiPartBuilder::openPart(Part& part) {
    switch (part.kind) {
        case Part::Buffer:
            return true;
        case Part::File: {
            part.file.reset(new kxIoDeviceFileStream(part.path, Read, false));
            if (!part.file->isOpen()) {
                setDeviceError("Fail to open the file of a multipart part: " +
                               part.file->getDeviceErrorMsg());
                return false;
            }
            const bool sized = part.file->seek(0, kxIoDeviceRandomAccess::FromEnd) &&
                               part.file->getCurrentPos() == part.size &&
                               part.file->seek(0, kxIoDeviceRandomAccess::FromBegin);
            if (!sized) {
                setDeviceError("The file " + part.path +
                               " changed size since it was queued as a multipart part");
                return false;
            }
            return true;
        }
        case Part::Device:
            if (auto* random = dynamic_cast<kxIoDeviceRandomAccess*>(part.device)) {
                if (!random->seek(part.deviceStart, kxIoDeviceRandomAccess::FromBegin)) {
                    setDeviceError("Fail to position the device of a multipart part: " +
                                   random->getDeviceErrorMsg());
                    return false;
                }
            }
            return true;
    }
    return false;
}

size_t MultiPartBuilder::readPartData(Part& part, char* data, size_t size) {
    if (part.size >= 0) {
        size =
            static_cast<size_t>(std::min<uint64_t>(size, static_cast<uint64_t>(part.size) - mOffsetInData));
    }
    if (size == 0) return 0;
    switch (part.kind) {
        case Part::Buffer:
            std::memcpy(data, part.bytes.data() + mOffsetInData, size);
            return size;
        case Part::File: {
            const size_t got = part.file->readBytes(data, size);
            if (got < size) {
                setDeviceError("Fail to read the file " + part.path + " of a multipart part" +
                               (part.file->hasDeviceError() ? ": " + part.file->getDeviceErrorMsg()
                                                            : std::string(": it became shorter")));
            }
            return got;
        }
        case Part::Device: {
            const size_t got = part.device->readBytes(data, size);
            if (part.device->hasDeviceError()) {
                setDeviceError("Fail to read the device of a multipart part: " +
                               part.device->getDeviceErrorMsg());
            } else if (got < size && part.size >= 0) {
                setDeviceError("The device of a multipart part ended early");
            }
            return got;
        }
    }
    return 0;
}

size_t MultiPartBuilder::readBytes(char* data, size_t size) {
    mStarted = true;
    size_t produced = 0;
    while (produced < size && good() && !mDone) {
        if (mCurrent == mParts.size()) {
            const size_t n = std::min(size - produced, mClosing.size() - mOffsetInClosing);
            std::memcpy(data + produced, mClosing.data() + mOffsetInClosing, n);
            produced += n;
            mOffsetInClosing += n;
            mDone = mOffsetInClosing == mClosing.size();
            continue;
        }
        Part& part = *mParts[mCurrent];
        if (mOffsetInHead < part.head.size()) {
            const size_t n = std::min(size - produced, part.head.size() - mOffsetInHead);
            std::memcpy(data + produced, part.head.data() + mOffsetInHead, n);
            produced += n;
            mOffsetInHead += n;
            continue;
        }
        if (!mPartOpen) {
            if (!openPart(part)) break;
            mPartOpen = true;
        }
        const bool known = part.size >= 0;
        const size_t got = known && mOffsetInData >= static_cast<uint64_t>(part.size)
                               ? 0
                               : readPartData(part, data + produced, size - produced);
        produced += got;
        mOffsetInData += got;
        const bool finished =
            known ? mOffsetInData >= static_cast<uint64_t>(part.size) : (got == 0 && part.device->atEnd());
        if (!good()) break;
        if (finished) {
            part.file.reset();
            ++mCurrent;
            mOffsetInHead = 0;
            mOffsetInData = 0;
            mPartOpen = false;
        } else if (got == 0) {
            if (!known) setDeviceError("The device of a multipart part returned no data");
            break;
        }
    }
    return good() ? produced : 0;
}

size_t MultiPartBuilder::writeBytes(const char*, size_t) {
    setDeviceError("A multipart builder cannot be written");
    return 0;
}

bool MultiPartBuilder::atEnd() const { return mDone || !good(); }

}  // namespace http
}  // namespace kx
