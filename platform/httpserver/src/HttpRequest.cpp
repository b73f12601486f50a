/*
 * Holds one request with its headers, its body and the answer being built, and writes variants as
 * JSON. Body bytes enter through appendBody into a Body, which keeps them in memory and moves them
 * to a temporary file when they outgrow it. They leave through viewInMemoryBody without a copy, or
 * through getInDecompressDevice, which stacks an optional inflating filter and a CappedReader on
 * the Body. The stack is built once and reading consumes it, so readers of one request share a
 * single position. Limits apply twice: to the bytes received and to the bytes after decompression.
 */
#include "httpserver/HttpRequest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "gravik/kxJsonParse.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSystem/kxJsonString.h"
#include "kxSystem/kxStringUtils.h"

namespace tq {

namespace {
constexpr size_t kInflateInputSize = 1 << 16;  // compressed body bytes read at a time
}  // namespace

// ---------------------------------------------------------------------------------------------
// Body buffers are kept from request to request: touching fresh memory costs more than the copy.
class BodyBufferPool {
public:
    // One pool for the process, used by concurrent requests; C++ makes the first construction of a
    // local static thread-safe.
    static BodyBufferPool& instance() {
        static BodyBufferPool sPool;
        return sPool;
    }
    // Hands out the buffer returned last, or a new string when none is idle. The caller owns it
    // until give.
    std::string take() {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mFree.empty()) return std::string();
        std::string buffer = std::move(mFree.back());
        mFree.pop_back();
        // The capacity must be subtracted here just as give added it, or the kept total drifts and
        // the pool stops keeping buffers.
        mKeptBytes -= buffer.capacity();
        return buffer;
    }
    void give(std::string&& buffer) {
        // Clearing drops the content but in practice keeps the capacity, which is what the pool is
        // for.
        buffer.clear();
        std::lock_guard<std::mutex> lock(mMutex);
        // A buffer that would break either limit is left with the caller, whose string then frees
        // it as usual.
        if (mFree.size() < kMaxKept && buffer.capacity() > 0 &&
            mKeptBytes + buffer.capacity() <= kMaxKeptBytes) {
            mKeptBytes += buffer.capacity();
            mFree.push_back(std::move(buffer));
        }
    }

private:
    static constexpr size_t kMaxKept = 16;
    // Room for two buffers of the full memory limit, or for up to kMaxKept smaller ones.
    static constexpr size_t kMaxKeptBytes = 2 * HttpRequest::kBodyMemoryLimit;
    std::mutex mMutex;               // guards mFree and mKeptBytes
    std::vector<std::string> mFree;  // idle buffers
    size_t mKeptBytes = 0;           // their capacities
};

// Received body: memory first, an unlinked temporary file once it grows past the memory limit.
class HttpRequest::Body : public kx::kxIoDevice {
public:
    Body() : kx::kxIoDevice(ReadWrite), mMemory(BodyBufferPool::instance().take()) {}
    // Closing the descriptor also frees the disk space, since the file has no name any more.
    ~Body() override {
        if (mFd >= 0) ::close(mFd);
        BodyBufferPool::instance().give(std::move(mMemory));
    }

    // Room for an announced length, when it will stay in memory.
    void reserve(uint64_t length) {
        // The announced length comes from the client, so the reservation is capped at the memory
        // limit, however large the announcement.
        mMemory.reserve(static_cast<size_t>(std::min<uint64_t>(length, HttpRequest::kBodyMemoryLimit)));
    }

    // A body of exactly the memory limit stays in memory. The first chunk that does not fit moves
    // everything to the file, and later chunks go straight there because mFd stays open.
    bool append(const char* data, size_t size) {
        if (mFd < 0 && mMemory.size() + size <= HttpRequest::kBodyMemoryLimit) {
            mMemory.append(data, size);
            return true;
        }
        if (mFd < 0 && !spill()) {
            return false;
        }
        return writeAll(data, size);
    }

    // Reads from mReadPos on and returns fewer bytes than asked only at the end of the body or on
    // a failure. Bytes read before a failure are still returned, with the device error set.
    size_t readBytes(char* data, size_t size) override {
        if (mFd < 0) {
            const size_t n = std::min(size, mMemory.size() - mReadPos);
            std::memcpy(data, mMemory.data() + mReadPos, n);
            mReadPos += n;
            return n;
        }
        size_t done = 0;
        while (done < size) {
            // pread takes its own offset and leaves the file position alone, so writeAll keeps
            // appending at the end whatever has been read.
            const ssize_t r = ::pread(mFd, data + done, size - done, static_cast<off_t>(mReadPos));
            if (r < 0) {
                // A signal interrupted the call before it read anything; trying again loses
                // nothing.
                if (errno == EINTR) continue;
                setDeviceError(std::string("Fail to read request body: ") + std::strerror(errno));
                break;
            }
            if (r == 0) break;
            done += static_cast<size_t>(r);
            mReadPos += static_cast<size_t>(r);
        }
        return done;
    }
    // Body bytes enter through append only; a write through the device interface is refused with
    // an error.
    size_t writeBytes(const char*, size_t) override {
        setDeviceError("Request body is read only");
        return 0;
    }
    bool atEnd() const override { return mReadPos >= mSize(); }
    // The bytes while they are all in memory and none was read; null otherwise.
    const std::string* unreadMemory() const { return mFd < 0 && mReadPos == 0 ? &mMemory : nullptr; }

private:
    size_t mSize() const { return mFd < 0 ? mMemory.size() : mFileSize; }

    // Moves the body from memory to a new temporary file in TMPDIR, or in /tmp when that is unset
    // or empty. When no file can be created, mFd stays negative and the bytes stay in memory.
    bool spill() {
        const char* dir = std::getenv("TMPDIR");
        std::string templ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/kxhttpbody.XXXXXX";
        // mkstemp replaces the XXXXXX in place, so it needs a writable, null-terminated copy of
        // the template.
        std::vector<char> name(templ.begin(), templ.end());
        name.push_back('\0');
        mFd = ::mkstemp(name.data());
        if (mFd < 0) {
            setDeviceError(std::string("Fail to create request body file: ") + std::strerror(errno));
            return false;
        }
        ::unlink(name.data());
        // The file is already unlinked and lives only as long as mFd is open. Writing the memory
        // part first keeps each byte at its old offset, so mReadPos stays valid.
        const bool ok = writeAll(mMemory.data(), mMemory.size());
        mMemory.clear();
        return ok;
    }

    // write may accept only part of the data, so the loop advances by what was taken and counts it
    // in mFileSize, which atEnd relies on.
    bool writeAll(const char* data, size_t size) {
        while (size > 0) {
            const ssize_t w = ::write(mFd, data, size);
            if (w < 0) {
                if (errno == EINTR) continue;
                setDeviceError(std::string("Fail to write request body file: ") + std::strerror(errno));
                return false;
            }
            data += w;
            size -= static_cast<size_t>(w);
            mFileSize += static_cast<size_t>(w);
        }
        return true;
    }

    std::string mMemory;   // body while it fits the memory limit
    int mFd = -1;          // temporary file once spilled
    size_t mFileSize = 0;  // bytes in the file
    size_t mReadPos = 0;   // next byte to read
};

// Reads through to the body view below it and fails once more than the cap has been read.
class HttpRequest::CappedReader : public kx::kxIoDevice {
public:
    // Keeps references to request and source, so both must outlive the reader.
    CappedReader(HttpRequest& request, kx::kxIoDevice& source, uint64_t cap)
        : kx::kxIoDevice(Read), mRequest(request), mSource(source), mCap(cap) {}

    size_t readBytes(char* data, size_t size) override {
        if (!good()) return 0;
        // mRead counts what the source delivered before the limit is checked. With a cap of 100, a
        // total of 100 passes and 101 fails, and the chunk that crosses the cap is withheld from
        // the caller.
        const size_t got = mSource.readBytes(data, size);
        mRead += got;
        // The cap first: the inflating view stops one byte past it.
        if (mCap > 0 && mRead > mCap) {
            const std::string message =
                "Request body larger than " + std::to_string(mCap) + " bytes once decompressed";
            // Reported to the request as well as to the device, so the body limit is known beyond
            // the code that was reading.
            mRequest.setBodyLimitError(message);
            setDeviceError(message);
            return 0;
        }
        if (mSource.hasDeviceError()) {
            // Copies the source's error up, since callers look only at this outer device.
            setDeviceError(mSource.getDeviceErrorMsg());
            return 0;
        }
        return got;
    }
    size_t writeBytes(const char*, size_t) override {
        setDeviceError("Request body is read only");
        return 0;
    }
    bool atEnd() const override { return mSource.atEnd(); }

private:
    HttpRequest& mRequest;
    kx::kxIoDevice& mSource;  // the body or its inflating view
    const uint64_t mCap;      // 0: none
    uint64_t mRead = 0;       // bytes handed out
};

namespace {

// Changes only A to Z and does not depend on the locale, so header names compare the same
// everywhere.
std::string toLowerAscii(const std::string& text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

const std::string kNoCredential;

}  // namespace

// ---------------------------------------------------------------------------------------------

void HttpResponse::setStatusCode(HttpStatusCode code) {
    // Once flag 0 is set or an error was reported, the status is settled and later calls are
    // ignored without notice.
    if (mRequest.getFlag(0) || mRequest.hasReportedError()) {
        return;
    }
    mStatus = code;
}

// Holds one value per name: a second call with "ETag" or "etag" replaces the first value. Names
// are stored in lower case, so getHeader must be asked in lower case.
void HttpResponse::setHeader(const std::string& name, const std::string& value) {
    const std::string lower = toLowerAscii(name);
    for (auto& header : mHeaders) {
        if (header.first == lower) {
            header.second = value;
            return;
        }
    }
    mHeaders.emplace_back(lower, value);
}

const std::string* HttpResponse::getHeader(const std::string& lowerName) const {
    for (const auto& header : mHeaders) {
        if (header.first == lowerName) return &header.second;
    }
    return nullptr;
}

// Replaces any body written before and sets the content type to match.
void HttpResponse::writeResponse(const kx::kxVariant::kxVariantMapImpl& map, bool pretty) {
    mBody.clear();
    VariantToJson(kx::kxVariant(map), mBody, pretty);
    setHeader("Content-Type", "application/json; charset=utf-8");
}

// ---------------------------------------------------------------------------------------------

HttpRequest::HttpRequest(kx::HttpBaseRequest::RequestType method, std::string methodText, std::string path,
                         const kx::kxCancelInterfaceReadOnly& cancel)
    : mMethod(method),
      mMethodText(std::move(methodText)),
      mPath(std::move(path)),
      mStartMs(INT64_MIN),
      mCancel(cancel),
      mResponse(*this) {}

// Defined here because Body and CappedReader are complete types only in this file, and deleting
// them needs that.
HttpRequest::~HttpRequest() = default;

// Keeps each header under its lower-case name, and also extracts the fields that describe the
// body.
void HttpRequest::addRequestHeader(const std::string& name, const std::string& value) {
    const std::string lower = toLowerAscii(name);
    if (lower == "content-type") {
        mContentType = value;
    } else if (lower == "content-length") {
        char* end = nullptr;
        errno = 0;
        const long long n = std::strtoll(value.c_str(), &end, 10);
        // The whole value must be a non-negative number that fits: "12" gives 12, while "12x",
        // "-5", an empty value or an overflow gives -1, which the later checks treat as no
        // announced length.
        mContentLength = (errno == 0 && end != value.c_str() && *end == '\0' && n >= 0) ? n : -1;
    } else if (lower == "transfer-encoding") {
        mChunked = toLowerAscii(value).find("chunked") != std::string::npos;
    }
    mHeaders.emplace_back(lower, value);
}

// With repeated headers the first one received is returned. lowerName must already be in lower
// case.
const std::string* HttpRequest::getRequestHeader(const std::string& lowerName) const {
    for (const auto& header : mHeaders) {
        if (header.first == lowerName) return &header.second;
    }
    return nullptr;
}

// Takes the next chunk of the body as received, still compressed if the client compressed it. A
// limit of 0 means none. A chunk that would pass the limit is not stored, and the limit error is
// recorded; with a limit of 1000 and 900 bytes held, 100 more are accepted and 101 are refused.
bool HttpRequest::appendBody(const char* data, size_t size) {
    if (mMaxBodyBytes > 0 && mBodySize + size > mMaxBodyBytes) {
        setBodyLimitError("Request body larger than " + std::to_string(mMaxBodyBytes) + " bytes");
        return false;
    }
    if (!mBody) {
        mBody.reset(new Body());
        // Only the first chunk reserves, which spares the buffer repeated growth when the length
        // was announced.
        if (mContentLength > 0) mBody->reserve(static_cast<uint64_t>(mContentLength));
    }
    mBodySize += size;
    return mBody->append(data, size);
}

const std::string& HttpRequest::getServerCredential() const {
    // A reference is returned, so the fallback has to be an object that outlives the call.
    return mCredential != nullptr ? *mCredential : kNoCredential;
}

// Escaping keeps a line break in the method or path from splitting the line this text is printed
// on.
std::string HttpRequest::getIdentification() const {
    return mRemote + " " + kx::kxStringUtils::escapeControlChars(mMethodText) + " " +
           kx::kxStringUtils::escapeControlChars(mPath);
}

void HttpRequest::returnError(HttpRequestError error, const std::string& message) {
    // A call always leaves a real error behind, even when None was passed. A later call overwrites
    // the earlier error and message.
    if (error == HttpRequestError::None) error = HttpRequestError::Internal;
    mError = error;
    mErrorMessage = message;
}

// Null when no schema is registered for this status.
const kx::json::JsonSchema* HttpRequest::getJsonValidator(HttpStatusCode code) const {
    auto it = mValidators.find(code);
    return it != mValidators.end() ? it->second : nullptr;
}

namespace {

// The inflating filter a Content-Encoding asks for, 0 for none.
int transferFilterType(const std::string* encoding) {
    if (encoding == nullptr) return 0;
    const std::string e = toLowerAscii(kx::kxStringUtils::trim(*encoding));
    if (e == "gzip" || e == "x-gzip") return kx::kxIoDeviceDelegable::Gzip;
    if (e == "deflate") return kx::kxIoDeviceDelegable::Zip;  // the zlib format (RFC 1950)
    return 0;
}

}  // namespace

// Gives the body without copying and without moving the read position. False means the caller has
// to read through getInDecompressDevice: reading was set up already, the body is encoded, it lies
// in a file, or it exceeds the cap. The pointer belongs to the body and is good only while the
// request lives and nothing is appended.
bool HttpRequest::viewInMemoryBody(const char*& data, size_t& size) {
    // A request without a body gets an empty one, so callers see size 0 and need no null case.
    if (!mBody) mBody.reset(new Body());
    if (mCapped || transferFilterType(getRequestHeader("content-encoding")) != 0) return false;
    const std::string* memory = mBody->unreadMemory();
    if (memory == nullptr || (mMaxDecompressedBytes > 0 && memory->size() > mMaxDecompressedBytes))
        return false;
    data = memory->data();
    size = memory->size();
    return true;
}

kx::kxIoDevice& HttpRequest::getInDecompressDevice() {
    if (!mBody) mBody.reset(new Body());
    // Later calls get the same device, which continues where the last read stopped.
    if (mCapped) return *mCapped;
    const int filterType = transferFilterType(getRequestHeader("content-encoding"));
    if (filterType != 0) {
        // Bounded one byte past the cap, so that the reader below names the body limit.
        const uint64_t bound = mMaxDecompressedBytes > 0 && mMaxDecompressedBytes < UINT64_MAX
                                   ? mMaxDecompressedBytes + 1
                                   : UINT64_MAX;
        std::unique_ptr<kx::kxIoDeviceDelegable> filter =
            kx::kxIoDeviceCompressFactory::CreateDeCompressor(filterType, kInflateInputSize, bound);
        // A failing start stays recorded on the filter, which then reads nothing.
        filter->beginDelegation(mBody.get(), kx::kxIoDevice::Read);
        mDecompressor = std::move(filter);
    }
    // Must come after mDecompressor is set, because the reader binds to whichever source exists
    // now. Bodies without encoding pass through it too, so the cap holds for them as well.
    mCapped.reset(new CappedReader(*this, mDecompressor ? *mDecompressor : *mBody, mMaxDecompressedBytes));
    return *mCapped;
}

// Reads the decompressed body into buffer and parses it, provided it has at most limit bytes. When
// it returns false before parsing, document is null.
bool HttpRequest::loadJsonInMemory(rapidjson::Document& document, size_t limit, std::vector<char>& buffer) {
    document.SetNull();
    buffer.clear();
    // A plain body announced as too long is refused before anything is read, so the caller can
    // still stream it. With a Content-Encoding the announced length counts compressed bytes and
    // says nothing about the final size.
    if (mContentLength > 0 && static_cast<uint64_t>(mContentLength) > limit &&
        getRequestHeader("content-encoding") == nullptr) {
        return false;
    }
    kx::kxIoDevice& device = getInDecompressDevice();
    const size_t step = 1 << 16;
    for (;;) {
        const size_t old = buffer.size();
        if (old > limit) return false;
        // Grows by a full step, then shrinks to what arrived. The limit is checked between reads,
        // so buffer can pass it by up to one step: with a limit of 100000, two full reads give
        // 131072 bytes and the next round refuses.
        buffer.resize(old + step);
        const size_t got = device.readBytes(buffer.data() + old, step);
        buffer.resize(old + got);
        // Tested before the end check, because a failed read also returns 0 bytes and would
        // otherwise pass for a complete body.
        if (device.hasDeviceError()) return false;
        if (got == 0) break;
    }
    if (buffer.size() > limit) return false;
    return kx::json::ParseJsonDocument(document, buffer.data(), buffer.size(), nullptr);
}

// ---------------------------------------------------------------------------------------------

void VariantToJson(const kx::kxVariant& value, std::string& out, bool pretty, int indent) {
    // Two blanks per level: a list inside a top-level map writes its items at level 2, after four
    // blanks.
    auto newline = [&](int level) {
        if (!pretty) return;
        out += '\n';
        out.append(static_cast<size_t>(level) * 2, ' ');
    };
    // Member names go through this as well as string values, so quotes and control characters are
    // escaped in both.
    auto writeString = [&](const std::string& text) {
        out += '"';
        kx::json::StringDevice device(out);
        std::string error;
        kx::json::Utf8StringToJsonStringIoDevice(text.data(), text.data() + text.size(), device, &error);
        out += '"';
    };
    switch (value.type()) {
        case kx::kxVariant::Null:
            out += "null";
            break;
        case kx::kxVariant::Boolean:
            out += value.toBool() ? "true" : "false";
            break;
        case kx::kxVariant::Integer:
        case kx::kxVariant::Real:
            out += value.toString();
            break;
        case kx::kxVariant::String:
            writeString(*value.toStringPtr());
            break;
        case kx::kxVariant::Map: {
            out += '{';
            bool first = true;
            for (const auto& member : *value.toMap()) {
                if (!first) out += ',';
                first = false;
                newline(indent + 1);
                writeString(member.first);
                out += pretty ? ": " : ":";
                VariantToJson(member.second, out, pretty, indent + 1);
            }
            // The closing brace gets its own line only if a member was written, so an empty map
            // stays "{}" in pretty output too.
            if (!first) newline(indent);
            out += '}';
            break;
        }
        case kx::kxVariant::List: {
            out += '[';
            bool first = true;
            for (const auto& item : *value.toList()) {
                if (!first) out += ',';
                first = false;
                newline(indent + 1);
                VariantToJson(item, out, pretty, indent + 1);
            }
            if (!first) newline(indent);
            out += ']';
            break;
        }
    }
}

}  // namespace tq
