#pragma once
// Streaming multipart body (RFC 2046; "form-data" parts as RFC 7578 describes them): a readable device
// that produces the body part after part while a request sends it. Nothing is loaded whole: file
// parts are opened and read when their turn comes, device parts are read from their device.
//
// Every part starts with
//     --<boundary>\r\n
//     Content-Disposition: form-data; name="<name>"[; filename="<file name>"]\r\n
//     <each part header>: <value>\r\n
//     \r\n
// followed by its bytes and "\r\n"; the body ends with "--<boundary>--\r\n". A '"' or '\' in a name or
// file name is sent backslash-escaped. A body without parts is the closing line alone.
//
// Sizes: buffer and file parts have their size when queued; a device part has one when the device is
// random-access (what is left after its position when queued). getTotalSize is known when every part
// has one. A file whose size changed since it was queued fails the body; so does a random-access
// device that ends early.
//
// Failures (bad header text, an unreadable file or device) are recorded on the builder (device error)
// and make readBytes return no data: a request sending the builder then fails with that message.
// Parts cannot be queued once reading began. One thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/kxIoDevice.h"
#include "wendrel/HttpHeaders.h"

namespace kx {
namespace http {

class MultiPartBuilder : public kxIoDevice {
public:
    // boundary: empty for a random one; otherwise 1 to 70 characters of RFC 2046 "bchars".
    explicit MultiPartBuilder(const std::string& boundary = std::string());
    ~MultiPartBuilder() override;

    const std::string& getBoundary() const { return mBoundary; }
    // "multipart/<subtype>; boundary=<boundary>".
    std::string generateContentTypeHeaderValueWithBoundary(const std::string& subtype) const;

    // fileName null: no filename parameter. headers: the part's headers (a Content-Disposition among
    // them is ignored: the builder writes its own). Each returns false, and records why, when the part
    // cannot be queued.
    // Copies data[0, size).
    bool queueSrcBuffer(const void* data, size_t size, const std::string& name, const char* fileName,
                        const HttpHeaders& headers);
    bool queueSrcText(std::string text, const std::string& name, const char* fileName,
                      const HttpHeaders& headers);
    // The file is opened when its part is sent; its size is taken now.
    bool queueSrcFileUtf8(const std::string& name, const std::string& utf8Path, const HttpHeaders& headers,
                          const char* fileName = nullptr);
    // Borrowed: device must stay alive, and untouched by others, until the body was sent; it is read
    // from its current position.
    bool queueSrcDevice(kxIoDevice& device, const std::string& name, const char* fileName,
                        const HttpHeaders& headers);

    size_t getPartCount() const { return mParts.size(); }
    // Body size; false when a part's size is unknown.
    bool getTotalSize(uint64_t& size) const;
    // Restarts the body from its first byte; false when a device part cannot go back (not
    // random-access) or the builder is in error.
    bool rewind();

    size_t readBytes(char* data, size_t size) override;
    size_t writeBytes(const char* data, size_t size) override;
    bool atEnd() const override;

private:
    struct Part;

    bool queuePart(std::unique_ptr<Part> part, const std::string& name, const char* fileName,
                   const HttpHeaders& headers);
    bool openPart(Part& part);
    size_t readPartData(Part& part, char* data, size_t size);

    std::string mBoundary;                      // without the leading "--"
    std::vector<std::unique_ptr<Part>> mParts;  // in body order
    std::string mClosing;                       // "--<boundary>--\r\n" (after "\r\n" when parts exist)
    size_t mCurrent = 0;                        // part being read; mParts.size() for the closing line
    size_t mOffsetInHead = 0;                   // bytes of the current part's head already produced
    uint64_t mOffsetInData = 0;                 // bytes of the current part's data already produced
    size_t mOffsetInClosing = 0;                // bytes of the closing line already produced
    bool mPartOpen = false;                     // the current part's source is open and positioned
    bool mStarted = false;                      // a read happened; queueing is over
    bool mDone = false;                         // the closing line was produced whole
};

}  // namespace http
}  // namespace kx
