// Requests over one libcurl easy handle. Every libcurl result is turned into the connection's
// message here, with the displayable URL and without secrets.

#include "wendrel/HttpConnection.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSystem/kxLogObject.h"
#include "wendrel/MultiPartBuilder.h"
#include "wendrel/kxWendrel.h"

namespace kx {
namespace http {

namespace {

// Owns a libcurl header list for the length of one request. libcurl does not copy the list, so the
// object must stay alive until the transfer is over, and it is passed by reference because a copy
// would free the same list twice.
struct CurlSlist {
    curl_slist* list = nullptr;
    ~CurlSlist() { curl_slist_free_all(list); }
    bool append(const std::string& line) {
        // On failure curl_slist_append returns null and leaves the old list as it was, so the
        // result goes into a separate pointer first. Assigning it directly to list would lose the
        // lines already collected, and the destructor could not free them.
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next == nullptr) return false;
        list = next;
        return true;
    }
};

// A carriage return or line feed ends a header line, so text holding one would be sent as more
// than one header. setRequestHeaders refuses such names and values.
bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// Masks each occurrence of secret in text. Secrets under four characters are left alone, which
// also keeps an empty one from matching at every position. The search resumes three characters on,
// just after the inserted "***": in "x abcd y" the secret "abcd" is found at 2 and the next search
// starts at 5.
void replaceAll(std::string& text, const std::string& secret) {
    if (secret.size() < 4) return;
    for (size_t pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 3)) {
        text.replace(pos, secret.size(), "***");
    }
}

}  // namespace

// State of one request, shared between run and the libcurl callbacks, which receive it as their
// user pointer. It lives on the stack of run. The pointers to the request, result, handle and
// parameters are borrowed; body points either at the caller's device or at bufferDevice.
struct HttpConnection::Transfer {
    const HttpRequest* request = nullptr;
    HttpResult* result = nullptr;
    CURL* handle = nullptr;
    // Request body.
    kxIoDevice* body = nullptr;
    std::unique_ptr<kxIoDeviceByteContainerReadOnly> bufferDevice;  // over the request's buffer
    int64_t bodySize = -1;                                          // -1: unknown, sent chunked
    int64_t bodyStart = 0;                                          // position of a random-access body
    // Compared with bodySize in onRead to notice a body that is too short or too long, and set
    // back by onSeek when libcurl sends the body again.
    uint64_t sent = 0;                                              // body bytes handed to libcurl
    std::string uploadError;                                        // why the body stopped
    // Answer.
    bool decided = false;                                  // the first body byte decided where the body goes
    bool toDestination = false;                            // the status is the expected one
    std::string downloadError;                             // why the destination stopped
    bool canceled = false;                                 // the cancel interface asked to stop
    const HttpConnectionParameters* parameters = nullptr;  // of the request
    uint64_t overTimeBytes = 0;                            // its size when it passed its total time
    bool overTime = false;                                 // it passed its total time

    // The answer is sticky: after the first yes the interface is not asked again, and checkOutcome
    // can still tell from canceled why libcurl stopped.
    bool shouldCancel() {
        if (!canceled && request->cancel != nullptr && request->cancel->shouldCancel()) canceled = true;
        return canceled;
    }
};

namespace {

// libcurl calls this with one complete header line at a time, not null-terminated, hence the copy
// with an explicit length. Returning anything but n would abort the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<HttpConnection::Transfer*>(user);
    const size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    HttpResult& result = *transfer->result;
    if (line.compare(0, 5, "HTTP/") == 0) {
        // A new answer (after an interim 1xx one): its headers replace the earlier ones.
        result.editResponseHeaders().clear();
        // "HTTP/1.1 200 OK" has its first space at 8, and atoi reads 200 from there and stops at
        // the next space. The status has to be known here because the Content-Length check below
        // compares it before the body arrives.
        const size_t space = line.find(' ');
        if (space != std::string::npos) result.setHttpStatus(std::atoi(line.c_str() + space + 1));
        return n;
    }
    // The blank line that closes the header block carries nothing to store.
    if (line.empty()) return n;
    result.editResponseHeaders().addHeaderLine(line);
    // Room for a body collected in memory, only for the expected answer and never more than the cap.
    if (HttpHeaders::NamesEqual(line.substr(0, std::min(line.find(':'), line.size())), "Content-Length") &&
        transfer->result->getOutputDevice() == nullptr &&
        result.getHttpStatus() == transfer->request->expectedStatus) {
        // The declared length only sizes the reservation; what is stored depends on the bytes that
        // arrive in onWrite. Text that is not a number parses as 0.
        const uint64_t declared = std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
        std::string& text = result.editResponseText();
        text.reserve(ReserveForDeclaredLength(declared));
    }
    return n;
}

// Receives the body in pieces. With the expected status the bytes go to the output device, or to
// the response text when there is none; with another status only the start of the body is kept as
// text. A return value other than n makes libcurl stop with a write error.
size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<HttpConnection::Transfer*>(user);
    const size_t n = size * count;
    if (transfer->shouldCancel()) return 0;
    HttpResult& result = *transfer->result;
    if (!transfer->decided) {
        // The status is final once body bytes arrive, so the choice is made once and holds for the
        // whole body. An error page therefore never reaches the caller's output device.
        long status = 0;
        curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
        transfer->toDestination = status == transfer->request->expectedStatus;
        transfer->decided = true;
        if (!transfer->toDestination) result.editResponseText().clear();
    }
    // Counts what came over the network, including bytes of an unexpected answer that are dropped
    // below.
    result.addReceived(n);
    if (!transfer->toDestination) {
        std::string& text = result.editResponseText();
        // The size check keeps the subtraction from wrapping. With 10 bytes of room left and 100
        // received, 10 are appended; later pieces are dropped but still reported as consumed, so
        // the transfer runs to its end and checkOutcome can report the status.
        if (text.size() < HttpResult::kMaxUnexpectedBodyBytes) {
            text.append(data, std::min(n, HttpResult::kMaxUnexpectedBodyBytes - text.size()));
        }
        return n;
    }
    kxIoDevice* output = result.getOutputDevice();
    if (output == nullptr) {
        result.editResponseText().append(data, n);
        return n;
    }
    const size_t written = output->writeBytes(data, n);
    if (written != n || output->hasDeviceError()) {
        transfer->downloadError = "the answer's destination refused the data";
        const std::string message = output->getDeviceErrorMsg();
        if (!message.empty()) transfer->downloadError += ": " + message;
        // A device may take every byte and still report an error. Returning n would then mean
        // success to libcurl, so 0 is returned to force the stop; a short write already differs
        // from n.
        return written == n ? 0 : written;
    }
    return n;
}

// libcurl also calls this while no data moves, so a cancel or the total time limit takes effect on
// a stalled transfer too. A nonzero return aborts it, and the flag set on the way tells
// checkOutcome which of the two reasons to report.
int onProgress(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
               curl_off_t uploaded) {
    auto* transfer = static_cast<HttpConnection::Transfer*>(user);
    if (transfer->shouldCancel()) return 1;
    if (HttpConnection::PassedTotalTime(transfer->handle, *transfer->parameters, downloadTotal, downloaded,
                                        uploadTotal, uploaded)) {
        transfer->overTime = true;
        // The size is saved for the message, using the same maximum of announced and moved bytes
        // that PassedTotalTime used for its limit.
        transfer->overTimeBytes = uint64_t(
            std::max(std::max<curl_off_t>(downloadTotal, downloaded), std::max(uploadTotal, uploaded)));
        return 1;
    }
    return 0;
}

// Feeds the request body to libcurl. A return of 0 means the end of the body, so a device error or
// a wrong length must be reported as CURL_READFUNC_ABORT instead, with the reason left in
// uploadError.
size_t onRead(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<HttpConnection::Transfer*>(user);
    if (transfer->shouldCancel()) return CURL_READFUNC_ABORT;
    const size_t asked = size * count;
    const size_t got = transfer->body->readBytes(data, asked);
    if (transfer->body->hasDeviceError()) {
        transfer->uploadError = "the request body failed: " + transfer->body->getDeviceErrorMsg();
        return CURL_READFUNC_ABORT;
    }
    transfer->sent += got;
    // Both length checks need an announced size. With -1 the body is sent in chunks and the first
    // empty read simply ends it.
    if (transfer->bodySize >= 0) {
        const uint64_t announced = static_cast<uint64_t>(transfer->bodySize);
        // Ending early would leave the server waiting for the rest. With 10 bytes announced and 6
        // sent, an empty read stops the request with "ended after 6 of 10 bytes".
        if (got == 0 && transfer->sent < announced) {
            transfer->uploadError = "the request body ended after " + std::to_string(transfer->sent) +
                                    " of " + std::to_string(announced) + " bytes";
            return CURL_READFUNC_ABORT;
        }
        if (transfer->sent > announced) {
            transfer->uploadError =
                "the request body is longer than its announced " + std::to_string(announced) + " bytes";
            return CURL_READFUNC_ABORT;
        }
    }
    return got;
}

// libcurl calls this when it has to send the body again, for example after a reused connection
// turned out to be closed. CANTSEEK lets libcurl look for another way, while FAIL ends the
// transfer.
int onSeek(void* user, curl_off_t offset, int origin) {
    auto* transfer = static_cast<HttpConnection::Transfer*>(user);
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    // A multipart body can only start over, so any offset other than 0 is refused.
    if (auto* builder = dynamic_cast<MultiPartBuilder*>(transfer->body)) {
        if (offset != 0 || !builder->rewind()) return CURL_SEEKFUNC_CANTSEEK;
    } else if (auto* random = dynamic_cast<kxIoDeviceRandomAccess*>(transfer->body)) {
        // Offsets from libcurl count from the start of the body, not of the device. For a device
        // handed over at position 100, offset 0 goes back to 100.
        if (!random->seek(transfer->bodyStart + offset, kxIoDeviceRandomAccess::FromBegin)) {
            return CURL_SEEKFUNC_FAIL;
        }
    } else {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    // The count must follow the new position, or onRead would take the repeated bytes for a body
    // longer than announced.
    transfer->sent = static_cast<uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// Size of what is left to read in device, -1 when it cannot be known beforehand.
int64_t remainingSize(kxIoDevice& device, int64_t& start) {
    // A builder computes its total itself; start is left untouched, since onSeek rewinds a builder
    // without it.
    if (auto* builder = dynamic_cast<MultiPartBuilder*>(&device)) {
        uint64_t total = 0;
        return builder->getTotalSize(total) ? static_cast<int64_t>(total) : -1;
    }
    auto* random = dynamic_cast<kxIoDeviceRandomAccess*>(&device);
    if (random == nullptr) return -1;
    // Measures by seeking to the end and back, so the device is again where the caller left it.
    // Position 100 with the end at 250 gives 150 bytes; a position past the end gives 0. If either
    // seek fails the size counts as unknown.
    start = random->getCurrentPos();
    if (!random->seek(0, kxIoDeviceRandomAccess::FromEnd)) return -1;
    const int64_t end = random->getCurrentPos();
    if (!random->seek(start, kxIoDeviceRandomAccess::FromBegin)) return -1;
    return std::max<int64_t>(0, end - start);
}

}  // namespace

// libcurl's global state has to exist before the first handle is made. A failed curl_easy_init
// leaves mHandle null, which run reports as an error on each request. The handle serves one
// transfer at a time.
HttpConnection::HttpConnection(bool reuseTransport) : mReuseTransport(reuseTransport) {
    impl::EnsureCurlGlobalInit();
    mHandle = curl_easy_init();
}

HttpConnection::~HttpConnection() {
    // Cleaning up the handle also closes the connections it kept open for reuse.
    if (mHandle != nullptr) curl_easy_cleanup(mHandle);
}

long HttpConnection::getOpenedTransportCount() const { return mOpenedTransports; }

// Compares the elapsed time with the limit that TotalTimeSec gives for the transfer's size, taken
// as the largest of the announced and moved bytes in both directions. A floor of 0 or less
// switches the limit off, and an elapsed time that cannot be read counts as not passed.
bool HttpConnection::PassedTotalTime(CURL* handle, const HttpConnectionParameters& parameters,
                                     int64_t downloadTotal, int64_t downloaded, int64_t uploadTotal,
                                     int64_t uploaded) {
    if (parameters.totalTimeFloorSec <= 0) return false;
    const int64_t bytes = std::max(std::max(downloadTotal, downloaded), std::max(uploadTotal, uploaded));
    curl_off_t elapsedUs = 0;
    if (curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &elapsedUs) != CURLE_OK) return false;
    // libcurl gives microseconds: 2500000 becomes 2.5 seconds. Negative sizes are raised to 0
    // before the unsigned cast, which would otherwise make them huge.
    return double(elapsedUs) / 1e6 > TotalTimeSec(parameters, uint64_t(std::max<int64_t>(0, bytes)));
}

// The limit is rounded up to whole seconds, so 30.2 reads as "31 s".
std::string HttpConnection::TotalTimeText(const HttpConnectionParameters& parameters, uint64_t bytes) {
    return "the transfer passed its total time of " +
           std::to_string(int64_t(std::ceil(TotalTimeSec(parameters, bytes)))) + " s for " +
           std::to_string(bytes) + " bytes";
}

// result may be null; run then collects the answer in a local result, and the caller has the
// return value and the last error and status to go by.
bool HttpConnection::perform(const HttpRequest& request, HttpResult* result) {
    return run(request, result, nullptr, nullptr);
}

// Sends a GET without handing a result back: the answer lands in run's local result and is
// dropped. A caller who wants the data uses setup, which gets the libcurl handle with its options
// already in place and can install its own there. contentType becomes the Accept header, and an
// empty one sends none.
bool HttpConnection::getHttpData(const HttpUrl& url, const std::string& contentType, int expectedStatus,
                                 TransferSetupCallback setup, const kxCancelInterfaceReadOnly* cancel,
                                 void* userData) {
    HttpHeaders headers;
    if (!contentType.empty()) headers.setHeaderValue("Accept", contentType);
    HttpRequest request;
    request.url = &url;
    request.headers = &headers;
    request.cancel = cancel;
    request.expectedStatus = expectedStatus;
    return run(request, nullptr, setup, userData);
}

namespace {

// Collects the first libcurl refusal over a run of options.
struct OptionSetter {
    CURL* handle;
    CURLcode firstError = CURLE_OK;
    template <typename T>
    void operator()(CURLoption option, T value) {
        const CURLcode code = curl_easy_setopt(handle, option, value);
        if (code != CURLE_OK && firstError == CURLE_OK) firstError = code;
    }
};

// Refuses a request before anything is sent. The URL is tested first because the later steps use
// it without a null check.
bool checkRequest(const HttpRequest& request, std::vector<std::string>& secrets, std::string& reason) {
    if (request.url == nullptr || !request.url->isValid()) {
        reason = "not a valid http or https URL";
        return false;
    }
    if (request.cancel != nullptr && request.cancel->shouldCancel()) {
        reason = "Request canceled";
        return false;
    }
    // Collected early so that each later failure message is masked, including text that comes from
    // libcurl.
    if (!request.url->getPassword().empty()) secrets.push_back(request.url->getPassword());
    return true;
}

// Headers: common ones, the request's own over them, then the authenticators'.
bool composeHeaders(const HttpRequest& request, const HttpHeaders& commonHeaders, HttpHeaders& headers,
                    std::vector<std::string>& secrets, std::string& reason) {
    headers = commonHeaders;
    if (request.headers != nullptr) {
        for (const HttpHeaders::Entry& entry : request.headers->getEntries()) {
            // Removing the name first makes the request's values replace the common ones instead
            // of joining them. A common "Accept: a" with the request's values b and c gives b and
            // c only.
            headers.removeHeader(entry.name);
            for (const std::string& value : entry.values) headers.addHeaderValue(entry.name, value);
        }
    }
    // The copy is what the headers are compared with after authentication, to find the values the
    // authenticators added.
    const HttpHeaders beforeAuthentication = headers;
    std::string authError;
    if (!request.url->authenticate(headers, authError)) {
        reason = "authentication failed: " + authError;
        return false;
    }
    for (const HttpHeaders::Entry& entry : headers.getEntries()) {
        const std::vector<std::string>* before = beforeAuthentication.getHeaderValues(entry.name);
        for (const std::string& value : entry.values) {
            if (before != nullptr && std::find(before->begin(), before->end(), value) != before->end())
                continue;
            secrets.push_back(value);
            // For "Bearer abcd1234" both the whole value and "abcd1234" are masked, since a
            // message may quote the token alone. The whole value is added first, so it is replaced
            // before its own part is.
            const size_t space = value.rfind(' ');
            if (space != std::string::npos) secrets.push_back(value.substr(space + 1));
        }
    }
    return true;
}

// Chooses the body and its size, then takes out the headers that libcurl must write itself. A
// device wins over a buffer; with neither, body stays null and bodySize stays -1.
bool prepareBody(const HttpRequest& request, HttpHeaders& headers, HttpConnection::Transfer& transfer,
                 std::string& reason) {
    if (request.bodyDevice != nullptr) {
        transfer.body = request.bodyDevice;
        transfer.bodySize = remainingSize(*request.bodyDevice, transfer.bodyStart);
    } else if (request.hasBodyBuffer) {
        transfer.bufferDevice.reset(new kxIoDeviceByteContainerReadOnly(request.bodyData, request.bodySize));
        transfer.body = transfer.bufferDevice.get();
        // A null buffer counts as an empty body whatever size was given with it.
        transfer.bodySize = static_cast<int64_t>(request.bodyData != nullptr ? request.bodySize : 0);
    }
    if (const std::vector<std::string>* lengths = headers.getHeaderValues("Content-Length")) {
        // libcurl announces the length itself; a caller's value must agree with the body.
        for (const std::string& value : *lengths) {
            // The values are compared as text, so "010" does not match a body of 10 bytes. Any
            // value is refused when the size is unknown or there is no body.
            if (transfer.bodySize < 0 || value != std::to_string(transfer.bodySize)) {
                reason = "the Content-Length header (" + value + ") does not match the request body";
                return false;
            }
        }
        headers.removeHeader("Content-Length");
    }
    // The framing follows from the body size: setRequestHeaders adds the chunked header when the
    // size is unknown.
    headers.removeHeader("Transfer-Encoding");
    if (!headers.hasHeader("User-Agent")) headers.setHeaderValue("User-Agent", GetUserAgent());
    return true;
}

// libcurl copies the strings set here, so encodedUrl need not outlive the set-up. The error buffer
// is the exception: only its address is kept.
void setConnectionOptions(OptionSetter& set, const HttpUrl& url, const std::string& encodedUrl,
                          char* errorBuffer, const HttpConnectionParameters& params, bool reuseTransport) {
    set(CURLOPT_URL, encodedUrl.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, errorBuffer);
    set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(std::max(0, params.connectTimeoutSec)));
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, static_cast<long>(std::max(1, params.tcpKeepAliveIdleSec)));
    set(CURLOPT_TCP_KEEPINTVL, static_cast<long>(std::max(1, params.tcpKeepAliveIntervalSec)));
    // This is a limit on stalling, not on the whole duration: libcurl gives up when the speed
    // stays under the limit for requestTimeoutSec seconds. Zero or less leaves the check off.
    if (params.requestTimeoutSec > 0) {
        set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max(1, params.lowSpeedLimitBytesPerSec)));
        set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(params.requestTimeoutSec));
    }
    set(CURLOPT_DNS_CACHE_TIMEOUT, static_cast<long>(params.dnsCacheTimeoutSec));
    set(CURLOPT_FORBID_REUSE, reuseTransport ? 0L : 1L);
    // Keeps the size between 1024 and libcurl's maximum, so a setting of 100 becomes 1024. Zero or
    // less keeps libcurl's default.
    if (params.receiveBufferBytes > 0) {
        set(CURLOPT_BUFFERSIZE,
            static_cast<long>(std::max(1024, std::min(params.receiveBufferBytes, CURL_MAX_READ_SIZE))));
    }
    // The encoded URL is built without user information, so the credentials reach libcurl only
    // through these options.
    if (url.hasCredentials()) {
        set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        set(CURLOPT_USERNAME, url.getUser().c_str());
        set(CURLOPT_PASSWORD, url.getPassword().c_str());
    }
}

void setTlsAndProxyOptions(OptionSetter& set, const HttpUrl& url, const HttpPolicies& policies,
                           std::set<std::string>& unverifiedHosts, std::vector<std::string>& secrets) {
    const bool verify = policies.sslValidatePolicy != HttpPolicies::SSLValidateNone;
    set(CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
    set(CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    // Each origin is logged once per connection object, since insert reports true only the first
    // time. The effective port is part of the key, so two ports of one host are logged separately.
    if (!verify && url.getScheme() == "https") {
        const std::string origin =
            url.getScheme() + "://" + url.getHost() + ":" + std::to_string(url.getEffectivePort());
        if (unverifiedHosts.insert(origin).second) {
            KX_LOG_WARNING("http") << "TLS peer and host verification are off for requests to " << origin;
        }
    }
    // Without a path, libcurl's built-in choice of certificate authorities stays in force.
    if (!policies.caBundlePath.empty()) set(CURLOPT_CAINFO, policies.caBundlePath.c_str());
    if (!policies.clientCertificateP12Path.empty()) {
        set(CURLOPT_SSLCERT, policies.clientCertificateP12Path.c_str());
        set(CURLOPT_SSLCERTTYPE, "P12");
        set(CURLOPT_KEYPASSWD, policies.clientCertificatePassword.c_str());
        // fail masks this password too, in case an error text repeats it.
        if (!policies.clientCertificatePassword.empty())
            secrets.push_back(policies.clientCertificatePassword);
    }
    // "none" and an unset proxyUrl differ: when unset, no proxy option is given and libcurl
    // follows its environment variables.
    if (policies.proxyUrl == "none") {
        set(CURLOPT_PROXY, "");
    } else if (!policies.proxyUrl.empty()) {
        set(CURLOPT_PROXY, policies.proxyUrl.c_str());
    }
}

void setMethodOptions(OptionSetter& set, const std::string& method,
                      const HttpConnection::Transfer& transfer) {
    if (method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        set(CURLOPT_POST, 1L);
        // A POST without a body needs explicit empty data of size 0, as libcurl would otherwise
        // read one through its default read function, from standard input. With a body, a size of
        // -1 tells libcurl that the length is unknown.
        if (transfer.body == nullptr) {
            set(CURLOPT_POSTFIELDS, "");
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        } else {
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.bodySize));
        }
    } else {
        // CURLOPT_UPLOAD already makes the request a PUT, so only other methods need their name
        // set. A PATCH with a body gets both its name and the upload; a DELETE without one gets
        // only its name.
        if (method != "PUT") set(CURLOPT_CUSTOMREQUEST, method.c_str());
        if (transfer.body != nullptr || method == "PUT") {
            set(CURLOPT_UPLOAD, 1L);
            set(CURLOPT_INFILESIZE_LARGE,
                static_cast<curl_off_t>(transfer.body != nullptr ? transfer.bodySize : 0));
        }
    }
}

// Connects the handle to the callbacks, with transfer as their shared argument; it must therefore
// outlive the transfer. Progress calls are off by default in libcurl, and without switching them
// on onProgress would not run, nor would its time limit.
void setCallbackOptions(OptionSetter& set, const std::string& method, HttpConnection::Transfer& transfer) {
    if (transfer.body != nullptr) {
        set(CURLOPT_READFUNCTION, onRead);
        set(CURLOPT_READDATA, &transfer);
        set(CURLOPT_SEEKFUNCTION, onSeek);
        set(CURLOPT_SEEKDATA, &transfer);
    } else if (method == "PUT") {
        // An empty PUT body: nothing to read.
        transfer.bufferDevice.reset(new kxIoDeviceByteContainerReadOnly(nullptr, 0));
        transfer.body = transfer.bufferDevice.get();
        transfer.bodySize = 0;
        set(CURLOPT_READFUNCTION, onRead);
        set(CURLOPT_READDATA, &transfer);
    }
    set(CURLOPT_HEADERFUNCTION, onHeader);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, onWrite);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, onProgress);
    set(CURLOPT_XFERINFODATA, &transfer);
}

CURLcode setTransferOptions(CURL* h, const HttpUrl& url, const std::string& method, char* errorBuffer,
                            const HttpConnectionParameters& params, bool reuseTransport,
                            std::set<std::string>& unverifiedHosts, HttpConnection::Transfer& transfer,
                            std::vector<std::string>& secrets) {
    // Clears what the previous request and its set-up callback left on the handle, but keeps open
    // connections and the DNS cache, so transport reuse still works. It has to come before the
    // options below.
    curl_easy_reset(h);
    const HttpPolicies policies = HttpPolicies::Resolve(url.getPolicies().get());
    const std::string encodedUrl = url.toEncodedUrl(false);
    OptionSetter set{h};
    setConnectionOptions(set, url, encodedUrl, errorBuffer, params, reuseTransport);
    setTlsAndProxyOptions(set, url, policies, unverifiedHosts, secrets);
    setMethodOptions(set, method, transfer);
    setCallbackOptions(set, method, transfer);
    return set.firstError;
}

// Turns the headers into libcurl's list. Names and values are checked here, after the set-up
// callback has run, so this is the last check before sending.
bool setRequestHeaders(CURL* h, const HttpHeaders& headers, bool chunked, CurlSlist& list,
                       std::string& reason) {
    for (const HttpHeaders::Entry& entry : headers.getEntries()) {
        // A colon would end the name early: "A:b" with the value "c" would travel as header A with
        // the value "b: c".
        if (entry.name.empty() || hasLineBreak(entry.name) || entry.name.find(':') != std::string::npos) {
            reason = "a request header has a malformed name";
            return false;
        }
        for (const std::string& value : entry.values) {
            if (hasLineBreak(value)) {
                reason = "the request header " + entry.name + " holds a line break";
                return false;
            }
            // "Name;" sends a header with an empty value; "Name:" would remove it.
            if (!list.append(value.empty() ? entry.name + ";" : entry.name + ": " + value)) {
                reason = "out of memory for the request headers";
                return false;
            }
        }
    }
    // No "Expect: 100-continue" round trip; the body follows the headers at once.
    list.append("Expect:");
    // A body of unknown size has no announced length, so its end must be marked by the chunked
    // format.
    if (chunked) list.append("Transfer-Encoding: chunked");
    if (curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.list) != CURLE_OK) {
        reason = "libcurl refused the request headers";
        return false;
    }
    return true;
}

CURLcode performTransfer(CURL* h, long& status, long& openedTransports) {
    const CURLcode code = curl_easy_perform(h);
    status = 0;
    // The status stays 0 when no answer arrived at all.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    long connects = 0;
    // libcurl counts the new connections this transfer needed, 0 when an open one was reused, so
    // the sum shows how well reuse works.
    if (curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) openedTransports += connects;
    // The handle keeps pointers to this call's buffers and callbacks: drop them now.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    return code;
}

// Finds the first reason for failure, from the most specific to the least. The order matters: a
// cancel or a passed time limit also shows up as a libcurl error code, whose general text would
// hide the real cause.
bool checkOutcome(CURLcode code, long status, const char* errorBuffer,
                  const HttpConnection::Transfer& transfer, const HttpRequest& request,
                  const HttpResult& result, std::string& reason) {
    if (transfer.canceled) {
        reason = "Request canceled";
        return false;
    }
    if (transfer.overTime) {
        reason = HttpConnection::TotalTimeText(*transfer.parameters, transfer.overTimeBytes);
        return false;
    }
    if (code != CURLE_OK) {
        reason = curl_easy_strerror(code);
        // The error buffer often holds more detail than the general text; it is added only when
        // filled and different, then the callbacks' own reasons follow.
        if (errorBuffer[0] != '\0' && reason != errorBuffer) reason += " (" + std::string(errorBuffer) + ")";
        if (!transfer.downloadError.empty()) reason += ": " + transfer.downloadError;
        if (!transfer.uploadError.empty()) reason += ": " + transfer.uploadError;
        return false;
    }
    // libcurl counts a 404 as a completed transfer, so the status needs its own test.
    if (status != request.expectedStatus) {
        reason =
            "HTTP status " + std::to_string(status) + ", expected " + std::to_string(request.expectedStatus);
        return false;
    }
    // Catches a device error that no write call reported, such as one that became visible only
    // after the last piece.
    if (result.getOutputDevice() != nullptr && result.getOutputDevice()->hasDeviceError()) {
        reason = "the answer's destination failed: " + result.getOutputDevice()->getDeviceErrorMsg();
        return false;
    }
    return true;
}

}  // namespace

// Runs one request from check to outcome. Every failure goes through fail, which leaves the same
// message in the connection and in the result.
bool HttpConnection::run(const HttpRequest& request, HttpResult* callerResult, TransferSetupCallback setup,
                         void* userData) {
    HttpResult localResult;
    HttpResult* result = callerResult != nullptr ? callerResult : &localResult;
    // Resetting comes before any check, so a request that fails early does not show the answer or
    // error of the one before it.
    result->resetForRequest();
    mLastError.clear();
    mLastStatus = 0;

    const std::string method = request.method.empty() ? std::string("GET") : request.method;
    const std::string what = "Fail to " + method + " " +
                             (request.url != nullptr ? request.url->toDisplayableUrl() : std::string()) +
                             " : ";
    std::vector<std::string> secrets;
    // Holds secrets by reference, so values added by later steps are masked as well. The masking
    // covers the whole message, including the method and URL in front.
    auto fail = [&](const std::string& reason) {
        std::string message = what + reason;
        for (const std::string& secret : secrets) replaceAll(message, secret);
        mLastError = message;
        result->setErrorText(message);
        return false;
    };

    if (mHandle == nullptr) return fail("libcurl could not create a transfer handle");
    std::string reason;
    if (!checkRequest(request, secrets, reason)) return fail(reason);
    const HttpUrl& url = *request.url;
    HttpHeaders headers;
    if (!composeHeaders(request, mCommonHeaders, headers, secrets, reason)) return fail(reason);
    Transfer transfer;
    transfer.request = &request;
    transfer.result = result;
    transfer.handle = mHandle;
    if (!prepareBody(request, headers, transfer, reason)) return fail(reason);

    // A request without a body also has bodySize -1, hence the null test; only a body of unknown
    // size is chunked.
    const bool chunked = transfer.body != nullptr && transfer.bodySize < 0;
    CURL* h = mHandle;
    // libcurl writes its detailed error text here during the transfer, so the array must outlive
    // performTransfer.
    char errorBuffer[CURL_ERROR_SIZE] = "";
    // Parameters given with the request replace the connection's as a whole; they are not merged
    // field by field.
    const HttpConnectionParameters& params =
        request.parameters != nullptr ? *request.parameters : mParameters;
    transfer.parameters = &params;
    const CURLcode setCode = setTransferOptions(h, url, method, errorBuffer, params, mReuseTransport,
                                                mUnverifiedHosts, transfer, secrets);
    if (setCode != CURLE_OK) {
        return fail(std::string("libcurl refused a transfer option: ") + curl_easy_strerror(setCode));
    }

    // The callback comes after all the options, so it can override them, and before the header
    // list is built. A nonzero return stops the request before anything is sent.
    if (setup != nullptr && setup(h, userData, headers) != 0) {
        return fail("the transfer set-up failed");
    }
    CurlSlist list;
    if (!setRequestHeaders(h, headers, chunked, list, reason)) return fail(reason);

    long status = 0;
    const CURLcode code = performTransfer(h, status, mOpenedTransports);
    mLastStatus = static_cast<int>(status);
    // Replaces the status that onHeader noted along the way by libcurl's final one, or by 0 when
    // no answer came.
    result->setHttpStatus(static_cast<int>(status));
    if (!checkOutcome(code, status, errorBuffer, transfer, request, *result, reason)) return fail(reason);
    return true;
}

}  // namespace http
}  // namespace kx
