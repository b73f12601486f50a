#include "wendrel/MultiPartSaxParser.h"

#include <algorithm>
#include <cstring>

namespace kx {
namespace http {

namespace {

constexpr size_t kNotFound = static_cast<size_t>(-1);
constexpr size_t kMaxBoundaryPadding = 256;

// memmem: linear however many near matches the data holds, and faster than stepping through
// memchr hits on binary data.
size_t find(const char* data, size_t size, const char* needle, size_t needleSize) {
    const void* hit = memmem(data, size, needle, needleSize);
    return hit != nullptr ? static_cast<size_t>(static_cast<const char*>(hit) - data) : kNotFound;
}

}  // namespace

MultiPartSaxParser::MultiPartSaxParser(const HttpHeaders& answerHeaders, std::vector<char>& workBuffer)
    : kxIoDevice(Write), mAnswerHeaders(answerHeaders), mBuffer(workBuffer) {
    mBuffer.clear();
}

MultiPartSaxParser::~MultiPartSaxParser() = default;

void MultiPartSaxParser::setBoundary(const std::string& boundary) {
    if (!mStarted) mDelimiter = "\r\n--" + boundary;
}

bool MultiPartSaxParser::onPartData(const char*, size_t) { return true; }

void MultiPartSaxParser::stop(const std::string& message) {
    setDeviceError(message);
    mBuffer.clear();
}

bool MultiPartSaxParser::start() {
    if (mDelimiter.empty()) {
        std::string type;
        std::string boundary;
        if (!mAnswerHeaders.getHeaderValue("Content-Type", type)) {
            stop("The answer has no Content-Type, so no multipart boundary");
            return false;
        }
        if (!HttpHeaders::ExtractHeaderValueParameter(type, "boundary", boundary) || boundary.empty()) {
            stop("No multipart boundary in the answer's Content-Type: " + type);
            return false;
        }
        if (boundary.size() > 200) {
            stop("The multipart boundary is longer than 200 characters");
            return false;
        }
        mDelimiter = "\r\n--" + boundary;
    }
    // The body starts with a delimiter that lacks its line break: parse as if one preceded it.
    mBuffer.clear();
    mBuffer.push_back('\r');
    mBuffer.push_back('\n');
    mStarted = true;
    return true;
}

size_t MultiPartSaxParser::writeBytes(const char* data, size_t size) {
    if (!good() || (!mStarted && !start())) return 0;
    size_t pos = 0;
    // Bytes held from earlier writes are scanned joined with the head of this write, copied after
    // them, until the scan has moved past them; the rest is scanned where it lies.
    while (!mBuffer.empty() && pos < size) {
        const size_t held = mBuffer.size();
        const size_t joined = std::min(size - pos, bytesToJoin(data + pos, size - pos));
        mBuffer.insert(mBuffer.end(), data + pos, data + pos + joined);
        size_t used = 0;
        if (!scan(mBuffer.data(), mBuffer.size(), used)) return 0;
        if (mState == Done) {
            mBuffer.clear();
            return size;  // epilogue
        }
        if (used >= held) {
            pos += used - held;
            mBuffer.clear();
        } else {
            mBuffer.erase(mBuffer.begin(), mBuffer.begin() + static_cast<std::ptrdiff_t>(used));
            pos += joined;
        }
    }
    if (pos == size) return size;
    size_t used = 0;
    if (!scan(data + pos, size - pos, used)) return 0;
    if (mState != Done) mBuffer.assign(data + pos + used, data + size);
    return size;
}

size_t MultiPartSaxParser::bytesToJoin(const char* data, size_t size) const {
    const size_t held = mBuffer.size();
    switch (mState) {
        case Preamble:
        case Body:
            // The scan then holds back only bytes of this write.
            return mDelimiter.size() - 1;
        case AfterDelimiter:
            return kMaxBoundaryPadding + 3;
        case Headers: {
            if (held < 2) return 2 - held;  // the block may be a lone line break
            // Through the end of the block, which may start in the held bytes, or up to the limit.
            static const char kEnd[] = "\r\n\r\n";
            size_t end = kNotFound;
            for (size_t inHeld = 3; inHeld >= 1 && end == kNotFound; --inHeld) {
                if (held >= inHeld && size >= 4 - inHeld &&
                    std::memcmp(mBuffer.data() + held - inHeld, kEnd, inHeld) == 0 &&
                    std::memcmp(data, kEnd + inHeld, 4 - inHeld) == 0) {
                    end = 4 - inHeld;
                }
            }
            if (end == kNotFound) {
                const size_t found = find(data, size, kEnd, 4);
                if (found != kNotFound) end = found + 4;
            }
            const size_t room = held < kMaxPartHeaderBytes + 2 ? kMaxPartHeaderBytes + 2 - held : 1;
            return std::min(end, room);
        }
        case Done:
            break;
    }
    return size;
}

bool MultiPartSaxParser::scan(const char* data, size_t size, size_t& used) {
    used = 0;
    for (;;) {
        const char* at = data + used;
        const size_t left = size - used;
        switch (mState) {
            case Preamble:
            case Body: {
                const size_t found = find(at, left, mDelimiter.data(), mDelimiter.size());
                if (found != kNotFound) {
                    if (mState == Body) {
                        if (found > 0 && !onPartData(at, found)) {
                            stop("A multipart handler refused the data of part " + mPartName);
                            return false;
                        }
                        if (!onPartEnd()) {
                            stop("A multipart handler refused the end of part " + mPartName);
                            return false;
                        }
                    }
                    used += found + mDelimiter.size();
                    mState = AfterDelimiter;
                    break;
                }
                // Hold back what may be the start of a delimiter.
                const size_t keep = mDelimiter.size() - 1;
                if (left > keep) {
                    const size_t emit = left - keep;
                    if (mState == Body && !onPartData(at, emit)) {
                        stop("A multipart handler refused the data of part " + mPartName);
                        return false;
                    }
                    used += emit;
                }
                return true;
            }
            case AfterDelimiter: {
                if (left < 2) return true;
                if (at[0] == '-' && at[1] == '-') {
                    mState = Done;
                    used = size;
                    return true;
                }
                size_t padding = 0;
                while (padding < left && (at[padding] == ' ' || at[padding] == '\t')) ++padding;
                if (padding > kMaxBoundaryPadding) {
                    stop("Malformed multipart boundary line");
                    return false;
                }
                if (left - padding < 2) return true;
                if (at[padding] != '\r' || at[padding + 1] != '\n') {
                    stop("Malformed multipart boundary line");
                    return false;
                }
                used += padding + 2;
                mState = Headers;
                mHeaderBytesSearched = 0;
                break;
            }
            case Headers: {
                size_t headerBytes = 0;
                size_t consumed = 0;
                if (left < 2) return true;
                if (at[0] == '\r' && at[1] == '\n') {
                    consumed = 2;
                } else {
                    // The block starts at the same byte on every call: skip what an earlier one searched.
                    const size_t from = mHeaderBytesSearched > 3 ? mHeaderBytesSearched - 3 : 0;
                    size_t found = find(at + from, left - from, "\r\n\r\n", 4);
                    if (found == kNotFound) {
                        if (left >= kMaxPartHeaderBytes + 2) {
                            stop("The headers of a multipart part exceed " +
                                 std::to_string(kMaxPartHeaderBytes) + " bytes");
                            return false;
                        }
                        mHeaderBytesSearched = left;
                        return true;
                    }
                    found += from;
                    if (found + 2 > kMaxPartHeaderBytes) {
                        stop("The headers of a multipart part exceed " + std::to_string(kMaxPartHeaderBytes) +
                             " bytes");
                        return false;
                    }
                    headerBytes = found + 2;
                    consumed = found + 4;
                }
                if (!parseHeaders(at, headerBytes)) return false;
                used += consumed;
                mState = Body;
                ++mPartCount;
                if (!onPartBegin()) {
                    stop("A multipart handler refused the part " + mPartName);
                    return false;
                }
                break;
            }
            case Done:
                used = size;
                return true;
        }
    }
}

bool MultiPartSaxParser::parseHeaders(const char* data, size_t size) {
    mPartHeaders.clear();
    mPartName.clear();
    mPartFileName.clear();
    mHasFileName = false;
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < size) {
        const char* end = static_cast<const char*>(std::memchr(data + pos, '\r', size - pos));
        const size_t lineEnd = end != nullptr ? static_cast<size_t>(end - data) : size;
        std::string line(data + pos, lineEnd - pos);
        if ((line.empty() || line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
            // Folded continuation of the previous header line.
            const size_t first = line.find_first_not_of(" \t");
            if (first != std::string::npos) lines.back() += " " + line.substr(first);
        } else {
            lines.push_back(std::move(line));
        }
        pos = lineEnd + 2;
    }
    for (const std::string& line : lines) {
        if (!mPartHeaders.addHeaderLine(line)) {
            stop("Malformed multipart part header: " + line.substr(0, 200));
            return false;
        }
    }
    std::string disposition;
    if (mPartHeaders.getHeaderValue("Content-Disposition", disposition)) {
        HttpHeaders::ExtractHeaderValueParameter(disposition, "name", mPartName);
        mHasFileName = HttpHeaders::ExtractHeaderValueParameter(disposition, "filename", mPartFileName);
    }
    return true;
}

size_t MultiPartSaxParser::readBytes(char*, size_t) {
    setDeviceError("A multipart parser cannot be read");
    return 0;
}

bool MultiPartSaxParser::atEnd() const { return true; }

}  // namespace http
}  // namespace kx
