#pragma once
// Push parser of a multipart body (RFC 2046): a writable device that the answer's body is written
// into, calling its subclass's handlers part after part while the bytes stream in:
//     onPartBegin (the part's name, file name and headers are known), onPartData (any number of
//     chunks, never empty ones; none for an empty part), onPartEnd.
// A handler returning false stops the parser: the write that called it, and every later one, fails
// (device error), so a request writing into the parser fails. isAllDataConsumed tells whether the
// closing delimiter was reached without a stop or a syntax error: a truncated body leaves it false.
//
// The boundary comes from the Content-Type of the header set given at construction, read at the first
// write (the set may still be empty when the parser is built: a request fills it before the body
// arrives), unless setBoundary gave one. The preamble and the epilogue are ignored. Part header names
// compare case-insensitively; the name and file name come from the part's Content-Disposition.
//
// The handlers see the written bytes where they lie, as long as the call lasts; only bytes that a
// write leaves undecided (what may begin a delimiter, an unfinished boundary line or header block)
// are copied into the work buffer (the caller's, kept for reuse) and scanned joined with the head
// of the next write. A part's header block may not exceed 64 KiB. One thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/kxIoDevice.h"
#include "wendrel/HttpHeaders.h"

namespace kx {
namespace http {

class MultiPartSaxParser : public kxIoDevice {
public:
    static constexpr size_t kMaxPartHeaderBytes = 65536;
    // The work buffer never holds more than kSliceBytes + 2 bytes (a header block at its limit).
    static constexpr size_t kSliceBytes = 65536;

    // Both borrowed: they must outlive the parser.
    MultiPartSaxParser(const HttpHeaders& answerHeaders, std::vector<char>& workBuffer);
    ~MultiPartSaxParser() override;

    // Replaces the boundary taken from the answer headers (before the first write).
    void setBoundary(const std::string& boundary);

    size_t readBytes(char* data, size_t size) override;
    size_t writeBytes(const char* data, size_t size) override;
    bool atEnd() const override;

    // The closing delimiter was reached with no stop and no syntax error.
    bool isAllDataConsumed() const { return mState == Done && good(); }

    // The current part (valid from onPartBegin to onPartEnd).
    const std::string& getPartName() const { return mPartName; }
    const std::string& getPartFileName() const { return mPartFileName; }
    bool hasPartFileName() const { return mHasFileName; }
    // Values of a header of the current part, null when it has none.
    const std::vector<std::string>* getPartHeader(const std::string& name) const {
        return mPartHeaders.getHeaderValues(name);
    }
    const HttpHeaders& getPartHeaders() const { return mPartHeaders; }
    // Parts begun so far.
    uint64_t getPartCount() const { return mPartCount; }

protected:
    virtual bool onPartBegin() { return true; }
    virtual bool onPartData(const char* data, size_t size);
    virtual bool onPartEnd() { return true; }

private:
    enum State { Preamble, AfterDelimiter, Headers, Body, Done };

    bool start();
    // Runs the states over data until they need more bytes; used: how many of them they consumed.
    // False after stop.
    bool scan(const char* data, size_t size, size_t& used);
    // How many bytes of the write (data, size) to copy after the held ones for the next scan.
    size_t bytesToJoin(const char* data, size_t size) const;
    bool parseHeaders(const char* data, size_t size);
    void stop(const std::string& message);

    const HttpHeaders& mAnswerHeaders;  // where the boundary is read from
    std::vector<char>& mBuffer;         // bytes earlier writes left undecided
    std::string mDelimiter;             // "\r\n--" + boundary; empty until known
    State mState = Preamble;
    bool mStarted = false;            // the boundary is known and the buffer primed
    std::string mPartName;            // current part's name parameter
    std::string mPartFileName;        // current part's filename parameter
    bool mHasFileName = false;        // the current part has a filename parameter
    HttpHeaders mPartHeaders;         // current part's headers
    uint64_t mPartCount = 0;          // parts begun
    size_t mHeaderBytesSearched = 0;  // bytes of the header block searched for its end so far
};

}  // namespace http
}  // namespace kx
