#include "wendrel/MultiPartSaxParser.h"

#include <algorithm>
#include <cstring>

namespace kx {
namespace http {

namespace {

constexpr size_t kNotFound = static_cast<size_t>(-1);
constexpr size_t kMaxBoundaryPadding = 256;

size_t find(const std::vector<char>& buffer, const char* needle, size_t needleSize) {
    if (buffer.size() < needleSize) return kNotFound;
    const char* data = buffer.data();
    const size_t last = buffer.size() - needleSize;
    size_t pos = 0;
    while (pos <= last) {
        const void* hit = std::memchr(data + pos, needle[0], last - pos + 1);
        if (hit == nullptr) return kNotFound;
        pos = static_cast<size_t>(static_cast<const char*>(hit) - data);
        if (std::memcmp(data + pos, needle, needleSize) == 0) return pos;
        ++pos;
    }
    return kNotFound;
}

void consume(std::vector<char>& buffer, size_t count) {
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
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
    size_t taken = 0;
    while (taken < size) {
        if (mState == Done) {
            return size;  // epilogue
        }
        const size_t slice = std::min(kSliceBytes, size - taken);
        mBuffer.insert(mBuffer.end(), data + taken, data + taken + slice);
        taken += slice;
        bool progressed = true;
        while (progressed) {
            progressed = false;
            if (!process(progressed)) return 0;
        }
    }
    return size;
}

bool MultiPartSaxParser::process(bool& progressed) {
    switch (mState) {
        case Preamble:
        case Body: {
            const size_t found = find(mBuffer, mDelimiter.data(), mDelimiter.size());
            if (found != kNotFound) {
                if (mState == Body) {
                    if (found > 0 && !onPartData(mBuffer.data(), found)) {
                        stop("A multipart handler refused the data of part " + mPartName);
                        return false;
                    }
                    if (!onPartEnd()) {
                        stop("A multipart handler refused the end of part " + mPartName);
                        return false;
                    }
                }
                consume(mBuffer, found + mDelimiter.size());
                mState = AfterDelimiter;
                progressed = true;
                return true;
            }
            // Keep what may be the start of a delimiter.
            const size_t keep = mDelimiter.size() - 1;
            if (mBuffer.size() > keep) {
                const size_t emit = mBuffer.size() - keep;
                if (mState == Body && !onPartData(mBuffer.data(), emit)) {
                    stop("A multipart handler refused the data of part " + mPartName);
                    return false;
                }
                consume(mBuffer, emit);
            }
            return true;
        }
        case AfterDelimiter: {
            if (mBuffer.size() < 2) return true;
            if (mBuffer[0] == '-' && mBuffer[1] == '-') {
                mState = Done;
                mBuffer.clear();
                return true;
            }
            size_t padding = 0;
            while (padding < mBuffer.size() && (mBuffer[padding] == ' ' || mBuffer[padding] == '\t'))
                ++padding;
            if (padding > kMaxBoundaryPadding) {
                stop("Malformed multipart boundary line");
                return false;
            }
            if (mBuffer.size() - padding < 2) return true;
            if (mBuffer[padding] != '\r' || mBuffer[padding + 1] != '\n') {
                stop("Malformed multipart boundary line");
                return false;
            }
            consume(mBuffer, padding + 2);
            mState = Headers;
            progressed = true;
            return true;
        }
        case Headers: {
            size_t headerBytes = 0;
            size_t consumed = 0;
            if (mBuffer.size() < 2) return true;
            if (mBuffer[0] == '\r' && mBuffer[1] == '\n') {
                consumed = 2;
            } else {
                const size_t found = find(mBuffer, "\r\n\r\n", 4);
                if (found == kNotFound) {
                    if (mBuffer.size() > kMaxPartHeaderBytes) {
                        stop("The headers of a multipart part exceed " + std::to_string(kMaxPartHeaderBytes) +
                             " bytes");
                        return false;
                    }
                    return true;
                }
                if (found + 2 > kMaxPartHeaderBytes) {
                    stop("The headers of a multipart part exceed " + std::to_string(kMaxPartHeaderBytes) +
                         " bytes");
                    return false;
                }
                headerBytes = found + 2;
                consumed = found + 4;
            }
            if (!parseHeaders(mBuffer.data(), headerBytes)) return false;
            consume(mBuffer, consumed);
            mState = Body;
            ++mPartCount;
            progressed = true;
            if (!onPartBegin()) {
                stop("A multipart handler refused the part " + mPartName);
                return false;
            }
            return true;
        }
        case Done:
            mBuffer.clear();
            return true;
    }
    return true;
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
