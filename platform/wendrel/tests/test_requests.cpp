// Requests against the directory double on loopback: statuses, bodies, headers, failure paths,
// cancellation and connection reuse.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "base/kxIoDeviceByteContainer.h"
#include "gravik/kxJson2Variant.h"
#include "kxOpenSSL/kxSha256.h"
#include "kxTestPeer.h"
#include "wendrel/HttpConnectionPool.h"
#include "wendrel/HttpHelpers.h"
#include "wendrel/kxWendrel.h"

namespace {

using kx::http::HttpConnection;
using kx::http::HttpConnectionLocker;
using kx::http::HttpConnectionParameters;
using kx::http::HttpConnectionPool;
using kx::http::HttpHeaders;
using kx::http::HttpHelpers;
using kx::http::HttpResult;
using kx::http::HttpUrl;

class Requests : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sPeer = new kxtest::TestPeer("directory/directory_double.py"); }
    static void TearDownTestSuite() {
        delete sPeer;
        sPeer = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(sPeer->isRunning()) << sPeer->startError();
        sPeer->clearFaults();
        sPeer->clearRequestLog();
    }

    static HttpUrl url(const std::string& path) { return HttpUrl(sPeer->baseUrl() + path); }

    static kx::kxVariant json(const std::string& text) {
        kx::kxVariant value;
        std::string error;
        EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(text, value, error)) << error << ": " << text;
        return value;
    }
    static std::string field(const kx::kxVariant& value, const char* path) {
        const kx::kxVariant* found = value.toMap() != nullptr ? value.toMap()->findPath(path) : nullptr;
        return found != nullptr ? found->toString() : std::string("<missing>");
    }
    static std::string firstHeader(const kx::kxVariant& value, const std::string& name) {
        const kx::kxVariant* list = value.toMap()->findPath(("headers/" + name).c_str());
        if (list == nullptr || list->toList() == nullptr || list->toList()->empty()) return "<missing>";
        return list->toList()->front().toString();
    }
    // Entries of the log, only those whose path starts with prefix when one is given (a request
    // aborted by an earlier test may reach the log late).
    std::vector<kx::kxVariant> log(const std::string& prefix = std::string()) const {
        std::vector<kx::kxVariant> entries;
        for (const std::string& line : sPeer->requestLog()) {
            kx::kxVariant entry = json(line);
            if (field(entry, "path").rfind(prefix, 0) == 0) entries.push_back(entry);
        }
        return entries;
    }

    static kxtest::TestPeer* sPeer;
};

kxtest::TestPeer* Requests::sPeer = nullptr;

// A port nobody listens on: bound, never listened to, closed.
int refusedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Readable device that is not random-access: the body goes chunked.
class StreamDevice : public kx::kxIoDevice {
public:
    explicit StreamDevice(std::string data) : kxIoDevice(Read), mData(std::move(data)) {}
    size_t readBytes(char* data, size_t size) override {
        const size_t n = std::min(size, mData.size() - mPos);
        std::memcpy(data, mData.data() + mPos, n);
        mPos += n;
        return n;
    }
    size_t writeBytes(const char*, size_t) override { return 0; }
    bool atEnd() const override { return mPos == mData.size(); }

private:
    std::string mData;
    size_t mPos = 0;
};

// Accepts limit bytes, then refuses.
class SmallSink : public kx::kxIoDevice {
public:
    explicit SmallSink(size_t limit) : kxIoDevice(Write), mLimit(limit) {}
    size_t readBytes(char*, size_t) override { return 0; }
    size_t writeBytes(const char*, size_t size) override {
        if (mTaken + size > mLimit) {
            setDeviceError("sink is full");
            return 0;
        }
        mTaken += size;
        return size;
    }
    bool atEnd() const override { return true; }
    size_t mTaken = 0;

private:
    size_t mLimit;
};

// Keeps the bytes and the largest write.
class WriteSizes : public kx::kxIoDevice {
public:
    WriteSizes() : kxIoDevice(Write) {}
    size_t readBytes(char*, size_t) override { return 0; }
    size_t writeBytes(const char* data, size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
        largestWrite = std::max(largestWrite, size);
        return size;
    }
    bool atEnd() const override { return true; }
    std::vector<char> bytes;
    size_t largestWrite = 0;
};

class FlagCancel : public kx::kxCancelInterfaceReadOnly {
public:
    bool shouldCancel() const override { return mFlag.load(); }
    std::atomic<bool> mFlag{false};
};

TEST_F(Requests, GetCollectsTheBodyAndTheAnswerHeaders) {
    HttpConnection connection;
    HttpResult result;
    HttpHeaders headers;
    headers.setHeaderValue("X-Request", "one");
    ASSERT_TRUE(HttpHelpers::HttpGet(connection, url("/_double/echo?x=1"), &result, nullptr, &headers))
        << connection.getLastErrorMsg();
    EXPECT_EQ(result.getHttpStatus(), 200);
    EXPECT_EQ(connection.getLastHttpReturnCode(), 200);
    EXPECT_TRUE(connection.getLastErrorMsg().empty());
    std::string type;
    EXPECT_TRUE(result.getResponseHeaders().getHeaderValue("content-type", type));
    EXPECT_EQ(type, "application/json");
    const kx::kxVariant echo = json(result.getResponseText());
    EXPECT_EQ(field(echo, "method"), "GET");
    EXPECT_EQ(firstHeader(echo, "x-request"), "one");
    EXPECT_EQ(firstHeader(echo, "user-agent"), kx::http::GetUserAgent());
    EXPECT_EQ(result.getReceivedBodySize(), result.getResponseText().size());
}

TEST_F(Requests, BodiesArriveWhole) {
    const std::string payload = "line one\nline two\n" + std::string(70000, 'x');
    struct Case {
        const char* name;
        const char* method;
        bool chunked;
    };
    for (const Case c : {Case{"buffer", "PUT", false}, Case{"random-access device", "PUT", false},
                         Case{"stream device", "PUT", true}, Case{"post device", "POST", false},
                         Case{"post stream", "POST", true}, Case{"post text", "POST", false}}) {
        sPeer->clearRequestLog();
        HttpConnection connection;
        HttpResult result;
        std::string copy = payload;
        kx::kxIoDeviceByteContainer<std::string> random(copy);
        StreamDevice stream(payload);
        const HttpUrl target = url("/_double/echo?status=201&bodies");
        const std::string what = c.name;
        bool ok = false;
        if (what == "buffer") {
            ok = HttpHelpers::HttpPut(connection, target, payload.data(), payload.size(), 201, &result);
        } else if (what == "random-access device") {
            ok = HttpHelpers::HttpPut(connection, target, random, 201, &result);
        } else if (what == "stream device") {
            ok = HttpHelpers::HttpPut(connection, target, stream, 201, &result);
        } else if (what == "post device") {
            ok = HttpHelpers::HttpPost(connection, target, random, 201, &result);
        } else if (what == "post stream") {
            ok = HttpHelpers::HttpPost(connection, target, stream, 201, &result);
        } else {
            ok = HttpHelpers::HttpPost(connection, target, payload, 201, &result);
        }
        ASSERT_TRUE(ok) << c.name << ": " << connection.getLastErrorMsg();
        const kx::kxVariant echo = json(result.getResponseText());
        EXPECT_EQ(field(echo, "method"), c.method) << c.name;
        EXPECT_EQ(field(echo, "body_size"), std::to_string(payload.size())) << c.name;
        EXPECT_EQ(field(echo, "body_sha256"), kxOpenSSL::sha256Hex(payload.data(), payload.size())) << c.name;
        const std::vector<kx::kxVariant> entries = log("/_double/echo?status=201&bodies");
        ASSERT_EQ(entries.size(), 1u) << c.name;
        EXPECT_EQ(firstHeader(entries[0], "transfer-encoding"), c.chunked ? "chunked" : "<missing>")
            << c.name;
        EXPECT_EQ(firstHeader(entries[0], "expect"), "<missing>") << c.name;
    }
}

TEST_F(Requests, JsonBodiesCarryTheirContentType) {
    HttpConnection connection;
    HttpResult result;
    kx::kxVariant::kxVariantMapImpl map;
    map["workermarker"] = kx::kxVariant("abc");
    map["n"] = kx::kxVariant(int64_t(3));
    ASSERT_TRUE(HttpHelpers::HttpPostJson(map, connection, url("/_double/echo"), 200, &result))
        << connection.getLastErrorMsg();
    kx::kxVariant echo = json(result.getResponseText());
    EXPECT_EQ(field(echo, "body"), "{\"n\":3,\"workermarker\":\"abc\"}");
    EXPECT_EQ(firstHeader(echo, "content-type"), "application/json; charset=utf-8");

    HttpHeaders ndjson;
    ndjson.setHeaderValue("Content-Type", "application/x-ndjson");
    const std::string text = "{\"a\":1}\n";
    ASSERT_TRUE(HttpHelpers::HttpPutJson(text.data(), text.size(), connection,
                                         url("/_double/echo?status=201"), 201, &result, nullptr, &ndjson));
    echo = json(result.getResponseText());
    EXPECT_EQ(field(echo, "method"), "PUT");
    EXPECT_EQ(firstHeader(echo, "content-type"), "application/x-ndjson");

    // A map that cannot be written as JSON sends nothing.
    sPeer->clearRequestLog();
    kx::kxVariant::kxVariantMapImpl bad;
    bad["text"] = kx::kxVariant(std::string("\xff\xfe"));
    EXPECT_FALSE(HttpHelpers::HttpPostJson(bad, connection, url("/_double/echo?bad"), 200, &result));
    EXPECT_NE(connection.getLastErrorMsg().find("cannot be written as JSON"), std::string::npos);
    EXPECT_TRUE(log("/_double/echo?bad").empty());
}

TEST_F(Requests, FailuresAreReportedWithTheirCause) {
    struct Case {
        const char* name;
        const char* path;
        const char* faults;  // rules for the double
        int requestTimeoutSec;
        bool refused;
        const char* reason;  // expected in the last error message
        int status;          // expected last status
    };
    const char* const echo = "/_double/echo";
    const Case cases[] = {
        {"refused connection", echo, "[]", 300, true, "Couldn't connect to server", 0},
        {"status 500", echo, R"([{"path":"echo","status":500}])", 300, false, "HTTP status 500, expected 200",
         500},
        {"truncated body", echo, R"([{"path":"echo","truncate":10}])", 300, false,
         "Transferred a partial file", 200},
        // A 1 TiB Content-Length, 10 bytes sent: the text reserves no more than the cap.
        {"declared 1 TiB, truncated", "/_double/bytes?size=1099511627776",
         R"([{"path":"bytes","truncate":10}])", 300, false, "Transferred a partial file", 200},
        {"dropped connection", echo, R"([{"path":"echo","drop":true}])", 300, false,
         "Server returned nothing", 0},
        {"time-out", echo, R"([{"path":"echo","delay":30}])", 1, false, "Timeout was reached", 0},
    };
    for (const Case& c : cases) {
        sPeer->setFaults(c.faults);
        HttpConnection connection;
        HttpResult result;
        HttpConnectionParameters parameters;
        parameters.requestTimeoutSec = c.requestTimeoutSec;
        const HttpUrl target =
            c.refused ? HttpUrl("http://127.0.0.1:" + std::to_string(refusedPort()) + c.path) : url(c.path);
        EXPECT_FALSE(HttpHelpers::HttpGet(connection, target, &result, &parameters)) << c.name;
        const std::string& message = connection.getLastErrorMsg();
        EXPECT_EQ(message.rfind("Fail to GET " + target.toDisplayableUrl() + " : ", 0), 0u)
            << c.name << ": " << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << c.name << ": " << message;
        EXPECT_EQ(connection.getLastHttpReturnCode(), c.status) << c.name;
        EXPECT_EQ(result.getErrorText(), message) << c.name;
        EXPECT_LE(result.getResponseText().capacity(), kx::http::kMaxDeclaredReserveBytes) << c.name;
    }
}

TEST_F(Requests, AnUnexpectedStatusKeepsItsBodyAwayFromTheDestination) {
    sPeer->setFaults(R"([{"path":"echo","status":409,"body":"already exists"}])");
    HttpConnection connection;
    std::vector<char> sinkBytes;
    kx::kxIoDeviceByteContainer<std::vector<char>> sink(sinkBytes);
    HttpResult result(&sink);
    EXPECT_FALSE(HttpHelpers::HttpGet(connection, url("/_double/echo"), &result));
    EXPECT_EQ(result.getHttpStatus(), 409);
    EXPECT_EQ(result.getResponseText(), "already exists");
    EXPECT_TRUE(sinkBytes.empty());
    // Expecting the status makes it a success.
    EXPECT_TRUE(
        HttpHelpers::HttpGet(connection, url("/_double/echo"), &result, nullptr, nullptr, nullptr, 409));
    EXPECT_EQ(std::string(sinkBytes.begin(), sinkBytes.end()), "already exists");
}

TEST_F(Requests, ADestinationThatRefusesDataFailsTheRequest) {
    HttpConnection connection;
    SmallSink sink(1000);
    HttpResult result(&sink);
    EXPECT_FALSE(HttpHelpers::HttpGet(connection, url("/_double/bytes?size=100000"), &result));
    EXPECT_NE(connection.getLastErrorMsg().find("sink is full"), std::string::npos)
        << connection.getLastErrorMsg();
    // The connection stays usable.
    HttpResult next;
    EXPECT_TRUE(HttpHelpers::HttpGet(connection, url("/_double/bytes?size=10"), &next));
    EXPECT_EQ(next.getResponseText().size(), 10u);
}

TEST_F(Requests, LargeAnswersStreamIntoTheDestination) {
    for (const char* chunked : {"0", "1"}) {
        HttpConnection connection;
        std::vector<char> bytes;
        kx::kxIoDeviceByteContainer<std::vector<char>> sink(bytes);
        HttpResult result(&sink);
        const size_t size = 8u << 20;
        ASSERT_TRUE(HttpHelpers::HttpGet(
            connection, url("/_double/bytes?size=" + std::to_string(size) + "&chunked=" + chunked), &result))
            << connection.getLastErrorMsg();
        ASSERT_EQ(bytes.size(), size);
        size_t wrong = 0;
        for (size_t i = 0; i < size; ++i) wrong += static_cast<unsigned char>(bytes[i]) != i % 251;
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(result.getReceivedBodySize(), size);
    }
}

TEST_F(Requests, AnswersReadInLargeBuffersArriveWholeOnTheKeptTransport) {
    struct Case {
        int buffer;       // receiveBufferBytes
        size_t size;      // of the answer
        bool chunked;     // no Content-Length: read as usual
        size_t truncate;  // bytes the double sends before closing, 0 for all
    };
    const Case cases[] = {
        {4096, 0, false, 0},
        {4096, 1, false, 0},
        {4096, 4095, false, 0},
        {4096, 4096, false, 0},
        {4096, 4097, false, 0},
        {4096, 3 * 4096 + 7, false, 0},
        {100, 5000, false, 0},  // below the 1 KiB floor
        {65536, 1000, false, 0},
        {65536, (1u << 20) + 3, false, 0},
        {262144, (8u << 20) + 1, false, 0},
        {262144, 100000, true, 0},
        {65536, 100000, false, 70000},
    };
    for (const Case& c : cases) {
        const std::string name = "buffer " + std::to_string(c.buffer) + ", " + std::to_string(c.size) +
                                 " bytes" + (c.chunked ? ", chunked" : "") +
                                 (c.truncate != 0 ? ", cut at " + std::to_string(c.truncate) : "");
        sPeer->setFaults(c.truncate != 0
                             ? R"([{"path":"bytes","truncate":)" + std::to_string(c.truncate) + "}]"
                             : std::string("[]"));
        HttpConnection connection;
        HttpConnectionParameters buffers;
        buffers.receiveBufferBytes = c.buffer;
        buffers.requestTimeoutSec = 30;
        WriteSizes sink;
        HttpResult result(&sink);
        const HttpUrl target =
            url("/_double/bytes?size=" + std::to_string(c.size) + "&chunked=" + (c.chunked ? "1" : "0"));
        const bool done = HttpHelpers::HttpGet(connection, target, &result, &buffers);
        const size_t expected = c.truncate != 0 ? c.truncate : c.size;
        EXPECT_EQ(done, c.truncate == 0) << name << ": " << connection.getLastErrorMsg();
        ASSERT_EQ(sink.bytes.size(), expected) << name;
        EXPECT_LE(sink.largestWrite, static_cast<size_t>(std::max(1024, c.buffer))) << name;
        size_t wrong = 0;
        for (size_t i = 0; i < expected; ++i) wrong += static_cast<unsigned char>(sink.bytes[i]) != i % 251;
        EXPECT_EQ(wrong, 0u) << name;

        // The next answer, read with the usual buffer, comes on the same transport when the first one
        // was kept.
        sPeer->clearFaults();
        HttpConnectionParameters quick;
        quick.requestTimeoutSec = 5;
        HttpResult next;
        EXPECT_TRUE(HttpHelpers::HttpGet(connection, url("/_double/bytes?size=10"), &next, &quick))
            << name << ": " << connection.getLastErrorMsg();
        EXPECT_EQ(next.getResponseText().size(), 10u) << name;
        EXPECT_EQ(connection.getOpenedTransportCount(), c.truncate != 0 ? 2 : 1) << name;
    }
}

TEST_F(Requests, CancellationStopsTheRequest) {
    HttpConnection connection;
    FlagCancel cancel;
    cancel.mFlag = true;
    EXPECT_FALSE(
        HttpHelpers::HttpGet(connection, url("/_double/echo?early"), nullptr, nullptr, nullptr, &cancel));
    EXPECT_NE(connection.getLastErrorMsg().find("Request canceled"), std::string::npos);
    EXPECT_TRUE(log("/_double/echo?early").empty());

    // Cancelled while the answer is awaited.
    sPeer->setFaults(R"([{"path":"echo","delay":60}])");
    cancel.mFlag = false;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel.mFlag = true;
    });
    EXPECT_FALSE(HttpHelpers::HttpGet(connection, url("/_double/echo"), nullptr, nullptr, nullptr, &cancel));
    canceller.join();
    EXPECT_NE(connection.getLastErrorMsg().find("Request canceled"), std::string::npos);

    // Cancelled while the body is sent: the stream device never ends.
    class Endless : public kx::kxIoDevice {
    public:
        explicit Endless(FlagCancel& cancel) : kxIoDevice(Read), mCancel(cancel) {}
        size_t readBytes(char* data, size_t size) override {
            if (++mReads == 50) mCancel.mFlag = true;
            std::memset(data, 'e', size);
            return size;
        }
        size_t writeBytes(const char*, size_t) override { return 0; }
        bool atEnd() const override { return false; }

    private:
        FlagCancel& mCancel;
        int mReads = 0;
    };
    sPeer->clearFaults();
    cancel.mFlag = false;
    Endless endless(cancel);
    EXPECT_FALSE(HttpHelpers::HttpPut(connection, url("/_double/echo"), endless, 200, nullptr, nullptr,
                                      nullptr, &cancel));
    EXPECT_NE(connection.getLastErrorMsg().find("Request canceled"), std::string::npos);
}

// A total time from the size: floor plus the bytes announced or received over the minimum rate. A
// peer trickling 11 B/s (above the low-speed limit), one that announces more than it sends and one
// that never answers end by it; one at full speed does not.
TEST_F(Requests, TricklingPeersEndByTheirTotalTime) {
    EXPECT_EQ(kx::http::TotalTimeSec(HttpConnectionParameters(), 1 << 30), 0.0);
    struct Case {
        const char* name;
        const char* faults;
        const char* path;
        int32_t floorSec;
        int32_t minRate;
        const char* error;  // after "Fail to GET <url> : "; empty: succeeds
        double maxSeconds;
    };
    const Case cases[] = {
        {"trickle", R"([{"path":"bytes","rate":11}])", "/_double/bytes?size=100000", 1, 1 << 20,
         "the transfer passed its total time of 2 s for 100000 bytes", 4},
        {"announces more", R"([{"path":"bytes","rate":11,"length":10000000}])", "/_double/bytes?size=100000",
         1, 8 << 20, "the transfer passed its total time of 3 s for 10000000 bytes", 5},
        {"never answers", R"([{"path":"echo","delay":60}])", "/_double/echo", 1, 1 << 20,
         "the transfer passed its total time of 1 s for 0 bytes", 3},
        {"full speed", "[]", "/_double/bytes?size=100000", 1, 1 << 20, "", 2},
    };
    for (const Case& c : cases) {
        sPeer->setFaults(c.faults);
        HttpConnection connection;
        HttpConnectionParameters parameters;
        parameters.totalTimeFloorSec = c.floorSec;
        parameters.totalTimeMinBytesPerSec = c.minRate;
        HttpResult result;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = HttpHelpers::HttpGet(connection, url(c.path), &result, &parameters);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(ok, *c.error == '\0') << c.name << ": " << connection.getLastErrorMsg();
        if (*c.error != '\0') {
            EXPECT_EQ(connection.getLastErrorMsg(),
                      "Fail to GET " + url(c.path).toDisplayableUrl() + " : " + c.error)
                << c.name;
            EXPECT_GE(seconds, double(c.floorSec)) << c.name;
        } else {
            EXPECT_EQ(result.getResponseText().size(), 100000u) << c.name;
        }
        EXPECT_LT(seconds, c.maxSeconds) << c.name;
    }
}

class BearerAuthenticator : public kx::http::HttpAuthenticatorInterface {
public:
    bool isEqual(const HttpAuthenticatorInterface& other) const override {
        return dynamic_cast<const BearerAuthenticator*>(&other) != nullptr;
    }
    bool authenticate(const kx::Url&, HttpHeaders& headers, std::string&) const override {
        headers.setHeaderValue("x-perlanth-private", "native-token-0123456789");
        return true;
    }
    std::unique_ptr<HttpAuthenticatorInterface> clone() const override {
        return std::unique_ptr<HttpAuthenticatorInterface>(new BearerAuthenticator);
    }
};

TEST_F(Requests, CredentialsReachThePeerButNeverTheMessages) {
    for (const bool refused : {false, true}) {
        const std::string base =
            refused ? "http://127.0.0.1:" + std::to_string(refusedPort()) : sPeer->baseUrl();
        HttpUrl target(base + "/_double/echo?apikey=query-secret-42&page=1");
        const std::string logged = "/_double/echo?apikey=query-secret-42";
        target.setCredentials("perlanth", "api-key-secret-77");
        target.addAuthenticator(
            std::unique_ptr<kx::http::HttpAuthenticatorInterface>(new BearerAuthenticator));
        sPeer->setFaults(R"([{"path":"echo","status":401}])");
        sPeer->clearRequestLog();
        HttpConnection connection;
        HttpResult result;
        EXPECT_FALSE(HttpHelpers::HttpGet(connection, target, &result));
        const std::string& message = connection.getLastErrorMsg();
        for (const char* secret : {"api-key-secret-77", "native-token-0123456789", "query-secret-42"}) {
            EXPECT_EQ(message.find(secret), std::string::npos) << message;
            EXPECT_EQ(result.getErrorText().find(secret), std::string::npos);
        }
        EXPECT_NE(message.find("apikey=***&page=1"), std::string::npos) << message;
        if (!refused) {
            const std::vector<kx::kxVariant> entries = log(logged);
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(firstHeader(entries[0], "authorization"),
                      "Basic cGVybGFudGg6YXBpLWtleS1zZWNyZXQtNzc=");  // perlanth:api-key-secret-77
            EXPECT_EQ(firstHeader(entries[0], "x-perlanth-private"), "native-token-0123456789");
        }
    }
}

TEST_F(Requests, MalformedRequestsAreRefusedBeforeSending) {
    HttpConnection connection;
    struct Case {
        const char* name;
        const char* header;
        const char* value;
        const char* reason;
    };
    const Case cases[] = {
        {"line break", "X-Bad", "a\r\nInjected: 1", "holds a line break"},
        {"wrong length", "Content-Length", "3", "does not match the request body"},
        {"bad name", "X Bad:", "v", "malformed name"},
    };
    for (const Case& c : cases) {
        HttpHeaders headers;
        headers.setHeaderValue(c.header, c.value);
        EXPECT_FALSE(HttpHelpers::HttpPut(connection, url("/_double/echo?malformed"), "abcd", 4, 200, nullptr,
                                          nullptr, &headers))
            << c.name;
        EXPECT_NE(connection.getLastErrorMsg().find(c.reason), std::string::npos)
            << connection.getLastErrorMsg();
    }
    EXPECT_FALSE(HttpHelpers::HttpGet(connection, HttpUrl("ftp://127.0.0.1/x")));
    EXPECT_NE(connection.getLastErrorMsg().find("not a valid http or https URL"), std::string::npos);
    EXPECT_TRUE(log("/_double/echo?malformed").empty());
    // A correct length is accepted.
    HttpHeaders headers;
    headers.setHeaderValue("Content-Length", "4");
    EXPECT_TRUE(
        HttpHelpers::HttpPut(connection, url("/_double/echo"), "abcd", 4, 200, nullptr, nullptr, &headers))
        << connection.getLastErrorMsg();
}

TEST_F(Requests, JsonAnswersAreParsed) {
    HttpConnection connection;
    kx::kxVariant value;
    ASSERT_TRUE(HttpHelpers::HttpGetJson(connection, url("/_double/echo"), value))
        << connection.getLastErrorMsg();
    EXPECT_EQ(field(value, "method"), "GET");
    sPeer->setFaults(R"([{"path":"echo","status":200,"body":"not json"}])");
    EXPECT_FALSE(HttpHelpers::HttpGetJson(connection, url("/_double/echo"), value));
    EXPECT_EQ(connection.getLastErrorMsg().rfind("Fail to read the JSON answer of GET ", 0), 0u)
        << connection.getLastErrorMsg();
}

struct SetupState {
    std::string body;
    int calls = 0;
};

size_t setupWrite(char* data, size_t size, size_t count, void* user) {
    static_cast<SetupState*>(user)->body.append(data, size * count);
    return size * count;
}

int setupTransfer(CURL* handle, void* user, HttpHeaders& headers) {
    static_cast<SetupState*>(user)->calls += 1;
    headers.setHeaderValue("Accept-Encoding", "identity");
    return curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, setupWrite) |
           curl_easy_setopt(handle, CURLOPT_WRITEDATA, user);
}

TEST_F(Requests, ASetUpCallbackReachesTheTransferHandle) {
    HttpConnection connection;
    connection.editCommonHeaders().addHeaderValue("Connection", "Keep-Alive");
    SetupState state;
    ASSERT_TRUE(connection.getHttpData(url("/_double/echo"), "application/octet-stream", 200, setupTransfer,
                                       nullptr, &state))
        << connection.getLastErrorMsg();
    EXPECT_EQ(state.calls, 1);
    const kx::kxVariant echo = json(state.body);
    EXPECT_EQ(firstHeader(echo, "accept-encoding"), "identity");
    EXPECT_EQ(firstHeader(echo, "accept"), "application/octet-stream");
    EXPECT_EQ(firstHeader(echo, "connection"), "Keep-Alive");
    // A failing set-up sends nothing.
    sPeer->clearRequestLog();
    auto refuse = [](CURL*, void*, HttpHeaders&) { return 1; };
    EXPECT_FALSE(connection.getHttpData(url("/_double/echo?refused"), "", 200, refuse, nullptr, nullptr));
    EXPECT_NE(connection.getLastErrorMsg().find("set-up failed"), std::string::npos);
    EXPECT_TRUE(log("/_double/echo?refused").empty());
    // The status is still checked.
    EXPECT_FALSE(
        connection.getHttpData(url("/_double/echo?status=404"), "", 200, setupTransfer, nullptr, &state));
    EXPECT_EQ(connection.getLastHttpReturnCode(), 404);
}

TEST_F(Requests, APoolReusesItsConnections) {
    HttpConnectionPool pool;
    HttpConnectionParameters defaults;
    defaults.connectTimeoutSec = 60;
    pool.setDefaultConnectionParameters(defaults);
    const HttpUrl target = url("/_double/echo?pool");
    for (int i = 0; i < 60; ++i) {
        HttpConnectionLocker connection(pool, target);
        EXPECT_EQ(connection->getConnectionParameters().connectTimeoutSec, 60);
        // What a borrower sets is gone for the next one.
        if (i % 2 == 0) connection->editCommonHeaders().setHeaderValue("X-Borrower", std::to_string(i));
        ASSERT_TRUE(HttpHelpers::HttpGet(connection, target)) << connection->getLastErrorMsg();
    }
    EXPECT_EQ(pool.getIdleConnectionCount(), 1u);
    std::set<std::string> clients;
    const std::vector<kx::kxVariant> entries = log("/_double/echo?pool");
    ASSERT_EQ(entries.size(), 60u);
    for (size_t i = 0; i < entries.size(); ++i) {
        clients.insert(field(entries[i], "client"));
        EXPECT_EQ(firstHeader(entries[i], "x-borrower"), i % 2 == 0 ? std::to_string(i) : "<missing>");
    }
    EXPECT_EQ(clients.size(), 1u);

    // Several threads: no more transports than borrowers at once.
    sPeer->clearRequestLog();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                HttpConnectionLocker connection(pool, target);
                if (!HttpHelpers::HttpGet(connection, target)) ++failures;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    clients.clear();
    for (const kx::kxVariant& entry : log("/_double/echo?pool")) clients.insert(field(entry, "client"));
    EXPECT_EQ(log("/_double/echo?pool").size(), 100u);
    EXPECT_LE(clients.size(), 5u);
    EXPECT_LE(pool.getIdleConnectionCount(), 4u);
    pool.releaseAllConnections();
    EXPECT_EQ(pool.getIdleConnectionCount(), 0u);
}

}  // namespace
