#pragma once
// One HTTP request as the route handlers see it, with its answer.
//
// The server fills a request (method, path, query, headers, body) before it hands it to a route, and
// turns the answer or the recorded refusal into the HTTP answer after the route returned. A request is
// used by one thread at a time. Nothing here is sent before the route returns: the body of the answer
// is collected, then sent (compressed when the answer's policy and the client allow it).
//
// Request bodies are kept in memory up to kBodyMemoryLimit bytes and in an unlinked temporary file
// beyond, so that large bulk bodies do not hold memory. Two caps bound a body: the bytes received
// (memory and file together) and the bytes read from it once the transfer compression is removed;
// a body past either is refused with PayloadTooLarge (413).

#include <rapidjson/document.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/kxCancelInterface.h"
#include "base/kxIoDevice.h"
#include "gravik/kxJsonSchema.h"
#include "httpserver/HttpEnums.h"
#include "kxSystem/kxVariant.h"

namespace tq {

class HttpRequest;

class HttpResponse {
public:
    explicit HttpResponse(HttpRequest& request) : mRequest(request) {}

    // Sets the status unless the request holds a refusal or its first flag (answer locked) is set.
    void setStatusCode(HttpStatusCode code);
    HttpStatusCode getStatusCode() const { return mStatus; }
    // Header names are case-insensitive; a second call replaces the value.
    void setHeader(const std::string& name, const std::string& value);
    // Value of a header by lower-case name; null when absent.
    const std::string* getHeader(const std::string& lowerName) const;
    const std::vector<std::pair<std::string, std::string>>& getHeaders() const { return mHeaders; }

    // Appends to the body.
    void writeResponse(const std::string& text) { mBody.append(text); }
    void writeResponse(const char* data, size_t size) { mBody.append(data, size); }
    // Replaces the body with the JSON text of map and sets the JSON content type; pretty indents.
    void writeResponse(const kx::kxVariant::kxVariantMapImpl& map, bool pretty);
    std::string& editBody() { return mBody; }
    const std::string& getBody() const { return mBody; }

    // enabled: gzip the answer when the client accepts it and the body holds at least minimumSize
    // bytes; chunkSize is the deflate output step.
    void setCompressionPolicy(bool enabled, size_t chunkSize, size_t minimumSize) {
        mCompress = enabled;
        mCompressChunk = chunkSize;
        mCompressMinimum = minimumSize;
    }
    bool isCompressionAllowed() const { return mCompress; }
    size_t getCompressionChunk() const { return mCompressChunk; }
    size_t getCompressionMinimum() const { return mCompressMinimum; }

private:
    HttpRequest& mRequest;                                      // owner
    HttpStatusCode mStatus = HttpStatusCode::Unset;             // Unset until a route sets it
    std::vector<std::pair<std::string, std::string>> mHeaders;  // lower-case name, value
    std::string mBody;                                          // collected answer body
    bool mCompress = false;                                     // compression policy
    size_t mCompressChunk = 524288;                             // deflate output step
    size_t mCompressMinimum = 30;                               // smallest body worth compressing
};

class HttpRequest {
public:
    // Per-worker scratch state that outlives requests.
    class ReusableContext {
    public:
        ReusableContext() : mBuffer(std::make_shared<std::vector<char>>()) {}
        std::shared_ptr<std::vector<char>>& editTmpWorkingBuffer() { return mBuffer; }

    private:
        std::shared_ptr<std::vector<char>> mBuffer;  // reusable byte buffer, never null
    };

    static constexpr size_t kBodyMemoryLimit = size_t(64) << 20;
    // Default caps of a body as received and once decompressed.
    static constexpr uint64_t kDefaultMaxBodyBytes = uint64_t(2) << 30;
    static constexpr uint64_t kDefaultMaxDecompressedBodyBytes = uint64_t(8) << 30;

    HttpRequest(kx::HttpBaseRequest::RequestType method, std::string methodText, std::string path,
                const kx::kxCancelInterfaceReadOnly& cancel);
    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // --- filled by the server -------------------------------------------------------------
    void addQueryParameter(const std::string& name, const std::string& value) { mQuery[name] = value; }
    void addRequestHeader(const std::string& name, const std::string& value);
    // Caps of the body as received and once decompressed (0: none).
    void setBodyLimits(uint64_t maxBodyBytes, uint64_t maxDecompressedBytes) {
        mMaxBodyBytes = maxBodyBytes;
        mMaxDecompressedBytes = maxDecompressedBytes;
    }
    // Appends body bytes; false (and recorded) when the temporary file cannot take them or the body
    // passes its cap (see hasBodyLimitError).
    bool appendBody(const char* data, size_t size);
    void setRemoteAddress(std::string address) { mRemote = std::move(address); }
    void setServerCredential(const std::string* credential) { mCredential = credential; }
    void setRouteText(std::string route) { mRoute = std::move(route); }
    void setReusableContext(ReusableContext* context) { mContext = context; }
    void setStartTimeMs(int64_t ms) { mStartMs = ms; }

    // --- read by routes --------------------------------------------------------------------
    kx::HttpBaseRequest::RequestType getRequestType() const { return mMethod; }
    const std::string& getMethodText() const { return mMethodText; }
    const std::string& getPath() const { return mPath; }
    // Pattern of the route that serves the request (the path until one is chosen).
    const std::string& getRouteText() const { return mRoute.empty() ? mPath : mRoute; }
    // "<remote> <METHOD> <path>" for log lines (control characters escaped).
    std::string getIdentification() const;
    const std::map<std::string, std::string>& getQueryParameters() const { return mQuery; }
    // Request header by lower-case name; null when absent.
    const std::string* getRequestHeader(const std::string& lowerName) const;
    // Whole Content-Type value; empty when absent.
    const std::string& getContentType() const { return mContentType; }
    // Announced Content-Length; -1 when none was announced.
    int64_t getContentLength() const { return mContentLength; }
    // A body comes without an announced length (chunked transfer).
    bool hasBodyWithoutLength() const { return mChunked; }
    // The body passed one of its caps (announced, received or decompressed); the text says which.
    bool hasBodyLimitError() const { return !mBodyLimitError.empty(); }
    const std::string& getBodyLimitError() const { return mBodyLimitError; }
    // Records that the body passes a cap (the first record stays).
    void setBodyLimitError(const std::string& message) {
        if (mBodyLimitError.empty()) mBodyLimitError = message;
    }
    uint64_t getMaxBodyBytes() const { return mMaxBodyBytes; }
    uint64_t getReceivedBodySize() const { return mBodySize; }
    const std::string& getRemoteAddress() const { return mRemote; }
    // Credential every authenticated route requires; empty when the server runs without one.
    const std::string& getServerCredential() const;

    // Milliseconds of kxSystemUtils::GetTimeBaseMs when the request arrived; INT64_MIN when unset.
    int64_t getStartTimeMs() const { return mStartMs; }
    void setElapsedMs(int slot, int64_t ms) { mElapsed[slot & 1] = ms; }
    int64_t getElapsedMs(int slot) const { return mElapsed[slot & 1]; }

    const kx::kxCancelInterfaceReadOnly& getCancelInterface() const { return mCancel; }
    bool shouldCancel() const { return mCancel.shouldCancel(); }
    // Valid during the route call; a private one when the server set none.
    ReusableContext& getReusableContext() { return mContext != nullptr ? *mContext : mOwnContext; }

    // Records a refusal; the answer becomes the error answer of kind error with message.
    void returnError(HttpRequestError error, const std::string& message);
    bool hasReportedError() const { return mError != HttpRequestError::None; }
    HttpRequestError getReportedError() const { return mError; }
    const std::string& getErrorMessage() const { return mErrorMessage; }

    // Flag 0: the answer is locked (status updates are ignored). Flag 1: static content.
    bool getFlag(int index) const { return mFlags[index & 1]; }
    void setFlag(int index, bool value) { mFlags[index & 1] = value; }

    // Answers with this code must meet schema (checked after the route, failures logged).
    void setJsonValidator(HttpStatusCode code, const kx::json::JsonSchema& schema) {
        mValidators[code] = &schema;
    }
    const kx::json::JsonSchema* getJsonValidator(HttpStatusCode code) const;

    // Reads the whole decompressed body into buffer (at most limit bytes) and parses it into document.
    // False when the body is larger, unreadable, not JSON or nested deeper than kx::json::kMaxJsonDepth;
    // the document then holds no value.
    bool loadJsonInMemory(rapidjson::Document& document, size_t limit, std::vector<char>& buffer);
    // The body with the transfer compression (Content-Encoding gzip or deflate) removed; it fails with
    // a body limit error once more than the decompressed cap has been read.
    kx::kxIoDevice& getInDecompressDevice();
    // The whole body in place when it needs no decompression, is held in memory and is within the
    // decompressed cap, before anything was read from getInDecompressDevice; false otherwise (read it
    // from that device). The bytes live as long as the request.
    bool viewInMemoryBody(const char*& data, size_t& size);

    HttpResponse& getResponse() { return mResponse; }
    const HttpResponse& getResponse() const { return mResponse; }

private:
    class Body;
    class CappedReader;

    kx::HttpBaseRequest::RequestType mMethod;
    std::string mMethodText;
    std::string mPath;                                                  // request path, not decoded
    std::string mRoute;                                                 // pattern of the chosen route
    std::string mRemote;                                                // client address
    std::map<std::string, std::string> mQuery;                          // query parameters by name
    std::vector<std::pair<std::string, std::string>> mHeaders;          // lower-case name, value
    std::string mContentType;                                           // Content-Type value, empty when none
    int64_t mContentLength = -1;                                        // announced length, -1 when none
    bool mChunked = false;                                              // Transfer-Encoding: chunked
    uint64_t mBodySize = 0;                                             // body bytes received
    uint64_t mMaxBodyBytes = kDefaultMaxBodyBytes;                      // cap as received, 0: none
    uint64_t mMaxDecompressedBytes = kDefaultMaxDecompressedBodyBytes;  // cap once decompressed, 0: none
    std::string mBodyLimitError;                                        // the cap the body passed
    int64_t mStartMs;                                                   // arrival time, INT64_MIN when unset
    int64_t mElapsed[2] = {0, 0};                                       // route timings
    const kx::kxCancelInterfaceReadOnly& mCancel;                       // the server's stop interface
    const std::string* mCredential = nullptr;                           // server's credential, may be null
    ReusableContext* mContext = nullptr;                                // worker's context during dispatch
    ReusableContext mOwnContext;                                        // fallback context
    HttpRequestError mError = HttpRequestError::None;                   // recorded refusal
    std::string mErrorMessage;                                          // message of the refusal
    bool mFlags[2] = {false, false};                                    // see getFlag
    std::map<HttpStatusCode, const kx::json::JsonSchema*> mValidators;  // answer schemas by code
    std::unique_ptr<Body> mBody;                                        // received body
    std::unique_ptr<kx::kxIoDevice> mDecompressor;  // inflating view of the body, lazily made
    std::unique_ptr<kx::kxIoDevice> mCapped;        // what getInDecompressDevice hands out
    HttpResponse mResponse;                         // the answer
};

// Writes value as JSON text (keys in map order, which is byte order).
void VariantToJson(const kx::kxVariant& value, std::string& out, bool pretty, int indent = 0);

}  // namespace tq
