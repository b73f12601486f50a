#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "httpserver/HttpServer.h"
#include "httpserver/testsupport/HttpTestClient.h"
#include "httpserver/testsupport/HttpTestServer.h"
#include "kxCompress/kxCompressBuffer.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using kx::HttpBaseRequest;
using tq::HttpRequest;
using tq::HttpRequestError;
using tq::HttpStatusCode;

// ---- names ---------------------------------------------------------------------------------

TEST(EnumToNames, ExactFlagsAndUnknown) {
    const tq::EnumNameTable table = {{0, {"NONE"}}, {1, {"A"}}, {2, {"B", "BEE"}}, {4, {"C"}}};
    struct Case {
        uint64_t value;
        bool ok;
        const char* text;
    } cases[] = {
        {2, true, "B | BEE"},       // two names of one entry
        {1, true, "A"},             // exact entry
        {5, true, "NONE | A | C"},  // flags, the 0 entry included
        {8, false, "untouched"},    // a bit no entry names
    };
    for (const Case& c : cases) {
        std::string out = "untouched";
        EXPECT_EQ(kx::EnumToNames(c.value, table, out), c.ok) << c.value;
        EXPECT_EQ(out, c.text) << c.value;
    }
    const tq::EnumNameTable noZero = {{1, {"A"}}};
    std::string out = "x";
    EXPECT_TRUE(kx::EnumToNames(uint64_t(0), noZero, out));
    EXPECT_EQ(out, "");
}

TEST(EnumToNames, HelperTexts) {
    EXPECT_EQ(kx::EnumHelperInterface(HttpRequestError::NotFound).text, "NOT_FOUND");
    const kx::EnumHelperInterface unknown(static_cast<HttpRequestError>(99));
    EXPECT_FALSE(unknown.known);
    EXPECT_EQ(unknown.text, "Unknown enum value (99) of tq::HttpRequestError");
    EXPECT_EQ(tq::HttpStatusCodeText(static_cast<HttpStatusCode>(999)),
              "Unknown enum value (999) of tq::HttpStatusCode");
    EXPECT_EQ(tq::HttpStatusCodeText(HttpStatusCode::NotFound), "HTTP_NOT_FOUND");
    EXPECT_STREQ(HttpBaseRequest::RequestTypeToString(HttpBaseRequest::Post), "POST");
}

TEST(RouteHandler, SplitPath) {
    using V = std::vector<std::string>;
    EXPECT_EQ(tq::RouteHandlerInterface::SplitPath("/"), V{""});
    EXPECT_EQ(tq::RouteHandlerInterface::SplitPath("/a/b"), (V{"a", "b"}));
    EXPECT_EQ(tq::RouteHandlerInterface::SplitPath("/a/b/"), (V{"a", "b", ""}));
    EXPECT_EQ(tq::RouteHandlerInterface::SplitPath("/a//b"), (V{"a", "", "b"}));
}

TEST(HttpServerFactory, LoopbackAddresses) {
    EXPECT_TRUE(tq::HttpServerFactory::IsLoopbackAddress("127.0.0.1"));
    EXPECT_TRUE(tq::HttpServerFactory::IsLoopbackAddress("127.1.2.3"));
    EXPECT_TRUE(tq::HttpServerFactory::IsLoopbackAddress("::1"));
    EXPECT_FALSE(tq::HttpServerFactory::IsLoopbackAddress("0.0.0.0"));
    EXPECT_FALSE(tq::HttpServerFactory::IsLoopbackAddress("192.168.1.2"));
    EXPECT_FALSE(tq::HttpServerFactory::IsLoopbackAddress("localhost"));
}

// ---- a toy server --------------------------------------------------------------------------

class ToyAuthenticator : public tq::RouteAuthenticatorInterface {
public:
    bool allowsAnonymousOptions() const override { return false; }
    void onAuthenticated(HttpRequest&) override {}
    int32_t getDefaultKind() const override { return 0; }
    const AuthenticationRestrictions* getRestrictions() const override { return &mRestrictions; }

private:
    AuthenticationRestrictions mRestrictions{true};
};

class ToyRoutes : public tq::RouteHandlerInterface {
public:
    ToyRoutes() {
        registerRoute("/a", &echo, {HttpBaseRequest::Get}, false, false);
        registerRoute("/a/", &echo, {HttpBaseRequest::Get}, false, false);
        registerRoute("/items/?", &echo, {HttpBaseRequest::Get}, false, false);
        registerRoute("/items/special", &echo, {HttpBaseRequest::Get}, false, false);
        registerRoute("/files/*", &echo, {HttpBaseRequest::Get}, false, false);
        registerRoute("/body", &body, {HttpBaseRequest::Post}, false, false);
        registerRoute("/fail", &fail, {HttpBaseRequest::Get}, false, false);
        registerRoute("/secret", &secret, {HttpBaseRequest::Get}, false, false);
        registerRoute("/big", &big, {HttpBaseRequest::Get}, false, false);
        registerRoute("/nostatus", &nostatus, {HttpBaseRequest::Get}, false, false);
    }
    bool applySecurityHeaders(HttpRequest& request) override {
        SetSecurityHeaders(request, std::string());
        return true;
    }

private:
    static void echo(HttpRequest& request, void*, const std::vector<std::string>& segments) {
        std::string text = request.getRouteText() + "|";
        for (const auto& s : segments) text += "[" + s + "]";
        request.getResponse().setStatusCode(HttpStatusCode::Ok);
        request.getResponse().setHeader("Content-Type", "text/plain");
        request.getResponse().writeResponse(text);
    }
    // Answers the size and the first and last bytes of the decompressed body.
    static void body(HttpRequest& request, void*, const std::vector<std::string>&) {
        kx::kxIoDevice& device = request.getInDecompressDevice();
        std::vector<char> chunk(1 << 16);
        uint64_t total = 0;
        std::string first, last;
        for (;;) {
            const size_t got = device.readBytes(chunk.data(), chunk.size());
            if (got == 0) break;
            if (first.empty()) first.assign(chunk.data(), 1);
            last.assign(chunk.data() + got - 1, 1);
            total += got;
        }
        if (device.hasDeviceError()) {
            request.returnError(HttpRequestError::InvalidBody, device.getDeviceErrorMsg());
            return;
        }
        request.getResponse().setStatusCode(HttpStatusCode::Ok);
        request.getResponse().writeResponse(std::to_string(total) + first + last);
    }
    static void fail(HttpRequest& request, void*, const std::vector<std::string>&) {
        request.getResponse().setStatusCode(HttpStatusCode::Ok);
        request.returnError(HttpRequestError::NotFound, "no \"such\" thing");
        request.getResponse().setStatusCode(HttpStatusCode::Ok);  // ignored after a refusal
    }
    static void secret(HttpRequest& request, void* context, const std::vector<std::string>&) {
        auto* self = static_cast<ToyRoutes*>(context);
        std::string reason;
        tq::RouteAuthenticatorInterface::AuthMethod method;
        method.kind = tq::RouteAuthenticatorInterface::AuthMethod::ApiKey;
        method.required = true;
        if (!self->mAuth.checkAuth({method}, request, reason)) {
            request.returnError(HttpRequestError::AuthenticationFailed, reason);
            return;
        }
        request.getResponse().setStatusCode(HttpStatusCode::Ok);
        request.getResponse().writeResponse("granted");
    }
    static void big(HttpRequest& request, void*, const std::vector<std::string>&) {
        request.getResponse().setStatusCode(HttpStatusCode::Ok);
        request.getResponse().setCompressionPolicy(true, 4096, 30);
        request.getResponse().writeResponse(std::string(100000, 'z'));
    }
    static void nostatus(HttpRequest&, void*, const std::vector<std::string>&) {}

    ToyAuthenticator mAuth;
};

class ToyHandler : public tq::RequestHandlerInterface {
public:
    explicit ToyHandler(const kx::kxCancelInterfaceReadOnly& cancel)
        : RequestHandlerInterface("1.0", cancel) {}
    bool isThreadIdLogged() const override { return false; }
    bool setupRouteHandlers() override {
        addRouteHandler(new ToyRoutes());
        return buildRoutingTree();
    }
    std::string getNotFoundPage() override { return "<html>nothing here</html>"; }
    std::string getServiceName() override { return "toy"; }
    std::string getErrorPage(int, const std::map<std::string, std::string>&) override {
        return std::string();
    }
    bool loadStaticFiles() override { return true; }
    bool servesHtml() const override { return true; }
    bool allowsCors() const override { return false; }
    bool servesWhileStopping() const override { return false; }
};

class ToyServer {
public:
    explicit ToyServer(const std::string& credential = std::string()) : ToyServer(settings(credential)) {}
    explicit ToyServer(const tq::HttpServerSettings& settings)
        : mServer(settings, [this](const kx::kxCancelInterfaceReadOnly& cancel) {
              auto* handler = new ToyHandler(cancel);
              handler->setupRouteHandlers();
              ++mHandlers;
              return static_cast<tq::RequestHandlerInterface*>(handler);
          }) {}
    std::string url(const std::string& path) const { return mServer.url(path); }
    int handlers() const { return mHandlers.load(); }

private:
    static tq::HttpServerSettings settings(const std::string& credential) {
        tq::HttpServerSettings result;
        result.credential = credential;
        return result;
    }

    std::atomic<int> mHandlers{0};  // handlers the factory made
    kxtest::HttpTestServer mServer;
};

TEST(HttpServer, RoutesByPattern) {
    ToyServer server;
    struct Case {
        const char* path;
        long status;
        const char* body;
    } cases[] = {
        {"/a", 200, "/a|[a]"},
        {"/a/", 200, "/a/|[a][]"},
        {"/items/42", 200, "/items/?|[items][42]"},
        {"/items/special", 200, "/items/special|[items][special]"},
        {"/files", 200, "/files/*|[files]"},
        {"/files/x/y.css", 200, "/files/*|[files][x][y.css]"},
        {"/items/1/2", 404, "<html>nothing here</html>"},
        {"/nowhere", 404, "<html>nothing here</html>"},
    };
    for (const Case& c : cases) {
        const kxtest::HttpAnswer answer = kxtest::httpCall("GET", server.url(c.path));
        ASSERT_EQ(answer.error, "") << c.path;
        EXPECT_EQ(answer.status, c.status) << c.path;
        EXPECT_EQ(answer.body, c.body) << c.path;
    }
}

TEST(HttpServer, RefusalsBecomeJsonErrors) {
    ToyServer server;
    kxtest::HttpAnswer answer = kxtest::httpCall("GET", server.url("/fail"));
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.headers["content-type"], "application/json; charset=utf-8");
    EXPECT_EQ(answer.body, R"({"error":{"code":14,"type":"NOT_FOUND","message":"no \"such\" thing"}})");
    EXPECT_EQ(answer.headers["x-content-type-options"], "nosniff");

    answer = kxtest::httpCall("GET", server.url("/nostatus"));
    EXPECT_EQ(answer.status, 500);
    EXPECT_NE(answer.body.find("request was not correctly processed"), std::string::npos);
}

TEST(HttpServer, BodiesAreDecompressedAndSpilled) {
    ToyServer server;
    // Larger than what is kept in memory: the body goes through the temporary file.
    std::string payload(tq::HttpRequest::kBodyMemoryLimit + (1 << 20), 'm');
    payload.front() = 'F';
    payload.back() = 'L';
    kxtest::HttpAnswer answer =
        kxtest::httpCall("POST", server.url("/body"), payload, {"Content-Type: application/octet-stream"});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, std::to_string(payload.size()) + "FL");

    // Compressed bodies are inflated for the route; anything but exactly one complete stream (gzip:
    // complete members) is an error, not a short body.
    std::string gzip, zlib, error;
    ASSERT_TRUE(kx::compress::deflateBuffer(kx::compress::ZlibFormat::Gzip, 5, payload.data(), payload.size(),
                                            gzip, error));
    ASSERT_TRUE(kx::compress::deflateBuffer(kx::compress::ZlibFormat::Zlib, 5, payload.data(), payload.size(),
                                            zlib, error));
    std::string secondMember;
    ASSERT_TRUE(
        kx::compress::deflateBuffer(kx::compress::ZlibFormat::Gzip, 5, "tail!", 5, secondMember, error));
    const std::string inflated = std::to_string(payload.size()) + "FL";
    struct Case {
        const char* name;
        const char* encoding;
        std::string body;
        long status;
        std::string answerPart;
    } cases[] = {
        {"gzip", "gzip", gzip, 200, inflated},
        {"x-gzip", "X-Gzip", gzip, 200, inflated},
        {"deflate", "deflate", zlib, 200, inflated},
        {"two gzip members", "gzip", gzip + secondMember, 200, std::to_string(payload.size() + 5) + "F!"},
        {"cut gzip", "gzip", gzip.substr(0, gzip.size() / 2), 400, "truncated gzip stream"},
        {"cut deflate", "deflate", zlib.substr(0, zlib.size() - 1), 400, "truncated zlib stream"},
        {"gzip and garbage", "gzip", gzip + "garbage", 400, "after a complete gzip member"},
        {"deflate and garbage", "deflate", zlib + "x", 400, "data after the end of the compressed stream"},
        {"gzip labelled deflate", "deflate", gzip, 400, "Fail to decompress"},
    };
    for (const Case& c : cases) {
        answer = kxtest::httpCall(
            "POST", server.url("/body"), c.body,
            {"Content-Type: application/octet-stream", std::string("Content-Encoding: ") + c.encoding});
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_NE(answer.body.find(c.answerPart), std::string::npos) << c.name << ": " << answer.body;
    }
}

TEST(HttpServer, CompressesWhenPolicyAndClientAgree) {
    ToyServer server;
    kxtest::HttpAnswer plain = kxtest::httpCall("GET", server.url("/big"));
    EXPECT_EQ(plain.headers.count("content-encoding"), 0u);
    EXPECT_EQ(plain.body.size(), 100000u);
    kxtest::HttpAnswer packed = kxtest::httpCall("GET", server.url("/big"), "", {}, false, true);
    EXPECT_EQ(packed.headers["content-encoding"], "gzip");
    EXPECT_EQ(packed.body, std::string(100000, 'z'));  // libcurl inflated it
}

TEST(HttpServer, CredentialAsBearerOrBasicPassword) {
    ToyServer server("s3cret-key");
    struct Case {
        std::vector<std::string> headers;
        long status;
    } cases[] = {
        {{}, 403},
        {{"Authorization: Bearer s3cret-key"}, 200},
        {{"Authorization: bearer s3cret-key"}, 200},
        {{"Authorization: Bearer s3cret-kez"}, 403},
        {{"Authorization: Bearer s3cret-key2"}, 403},
        // "anyone:s3cret-key"
        {{"Authorization: Basic YW55b25lOnMzY3JldC1rZXk="}, 200},
        // "anyone:wrong"
        {{"Authorization: Basic YW55b25lOndyb25n"}, 403},
        {{"Authorization: Basic !!!"}, 403},
    };
    for (const Case& c : cases) {
        const kxtest::HttpAnswer answer = kxtest::httpCall("GET", server.url("/secret"), "", c.headers);
        EXPECT_EQ(answer.status, c.status) << (c.headers.empty() ? "none" : c.headers[0]);
    }
    const std::string withUser = "http://user:s3cret-key@" + server.url("/secret").substr(7);
    EXPECT_EQ(kxtest::httpCall("GET", withUser).status, 200);
}

TEST(HttpServer, RefusesPublicAddressWithoutCredential) {
    tq::HttpServerSettings settings;
    settings.listenAddress = "0.0.0.0";
    kx::kxCancelInterfaceProxy stop;
    std::string error;
    bool factoryCalled = false;
    EXPECT_FALSE(tq::HttpServerFactory::RunServer(
        0, settings, nullptr, nullptr,
        [&](const kx::kxCancelInterfaceReadOnly&) -> tq::RequestHandlerInterface* {
            factoryCalled = true;
            return nullptr;
        },
        stop, &error));
    EXPECT_FALSE(factoryCalled);
    EXPECT_NE(error.find("needs a credential"), std::string::npos) << error;
}

TEST(HttpServer, NoFirstHandlerIsAFailure) {
    tq::HttpServerSettings settings;
    kx::kxCancelInterfaceProxy stop;
    EXPECT_FALSE(tq::HttpServerFactory::RunServer(
        0, settings, nullptr, nullptr,
        [](const kx::kxCancelInterfaceReadOnly&) -> tq::RequestHandlerInterface* { return nullptr; }, stop));
}

TEST(StaticFileIndex, IndexesAndServesWithETag) {
    const kxtest::TempFolder tmp("kx_static_test");
    const std::filesystem::path root = tmp.path("commonstatic");
    std::filesystem::create_directories(root / "css");
    std::ofstream(root / "css" / "app.css") << "body{}";
    tq::StaticFileIndex index;
    ASSERT_TRUE(index.loadIndexedFolder(root.string()));
    EXPECT_FALSE(index.loadIndexedFolder((root / "missing").string()));
    const tq::StaticFileIndex::FileInfo* info = index.getFileInfo("commonstatic", {"css", "app.css"});
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getMimeType(), "text/css; charset=utf-8");
    EXPECT_EQ(index.getFileInfo("commonstatic", {"css", "none.css"}), nullptr);
    EXPECT_EQ(index.getFileInfo("other", {"css", "app.css"}), nullptr);

    kx::kxCancelInterfaceProxy cancel;
    HttpRequest request(HttpBaseRequest::Get, "GET", "/x", cancel);
    auto producer = [info](std::vector<char>& content, std::string& error) {
        return info->getContent(content, error);
    };
    tq::ServeFileContent(request, producer, info->getMimeType(), info->getETag());
    EXPECT_EQ(request.getResponse().getStatusCode(), HttpStatusCode::Ok);
    EXPECT_EQ(request.getResponse().getBody(), "body{}");

    HttpRequest again(HttpBaseRequest::Get, "GET", "/x", cancel);
    again.addRequestHeader("If-None-Match", info->getETag());
    tq::ServeFileContent(again, producer, info->getMimeType(), info->getETag());
    EXPECT_EQ(again.getResponse().getStatusCode(), HttpStatusCode::NotModified);
    EXPECT_EQ(again.getResponse().getBody(), "");
}

TEST(HttpRequest, HeadersAndLoadJson) {
    kx::kxCancelInterfaceProxy cancel;
    HttpRequest request(HttpBaseRequest::Post, "POST", "/x", cancel);
    request.addRequestHeader("Content-Type", "application/json");
    request.addRequestHeader("Content-Length", "12");
    request.appendBody("{\"a\":[1,2]}", 11);
    EXPECT_EQ(request.getContentType(), "application/json");
    EXPECT_EQ(request.getContentLength(), 12);
    rapidjson::Document doc;
    std::vector<char> buffer;
    EXPECT_FALSE(request.loadJsonInMemory(doc, 5, buffer));  // over the limit
    HttpRequest second(HttpBaseRequest::Post, "POST", "/x", cancel);
    second.appendBody("{\"a\":[1,2]}", 11);
    ASSERT_TRUE(second.loadJsonInMemory(doc, 100, buffer));
    EXPECT_EQ(doc["a"].Size(), 2u);
    HttpRequest third(HttpBaseRequest::Post, "POST", "/x", cancel);
    third.appendBody("{\"a\":", 5);
    EXPECT_FALSE(third.loadJsonInMemory(doc, 100, buffer));
    // A million levels, well under the limit: refused, not a stack overflow.
    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    HttpRequest fourth(HttpBaseRequest::Post, "POST", "/x", cancel);
    fourth.appendBody(deep.data(), deep.size());
    EXPECT_FALSE(fourth.loadJsonInMemory(doc, 64 << 20, buffer));
    EXPECT_TRUE(doc.IsNull());
}

// ---- hostile clients -----------------------------------------------------------------------

int portOf(const std::string& url) { return std::atoi(url.substr(url.rfind(':') + 1).c_str()); }

// A TCP connection to the server from the loopback address source; -1 when refused.
int connectFrom(const char* source, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True once the server closed fd (or reset it); waits at most ms.
bool closedByServer(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// Status of one GET of path sent from source on a new connection; 0 when no answer came.
int getFrom(const char* source, int port, const std::string& path) {
    const int fd = connectFrom(source, port);
    if (fd < 0) return 0;
    const std::string text = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    std::string answer;
    if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
        char buffer[4096];
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 2000) > 0) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            answer.append(buffer, static_cast<size_t>(got));
        }
    }
    ::close(fd);
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

// Three hundred connections of one address that trickle header bytes: the address gets only its
// share of connections, its late connections are closed, and the other clients keep being answered.
TEST(HttpServer, SlowClientsOfOneAddressDoNotStopOthers) {
    tq::HttpServerSettings settings;
    settings.maxConnectionsPerAddress = 8;
    settings.headerTimeoutS = 1;
    ToyServer server(settings);
    const int port = portOf(server.url(""));
    std::vector<int> slow;
    for (int i = 0; i < 300; ++i) {
        const int fd = connectFrom("127.0.0.1", port);
        if (fd >= 0) slow.push_back(fd);
        if (fd >= 0) ::send(fd, "GET /a HTTP/1.1\r\nHost: x\r\n", 26, MSG_NOSIGNAL);
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop.load()) {
            for (int fd : slow) ::send(fd, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    int answered = 0, asked = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2500)) {
        ++asked;
        if (getFrom("127.0.0.2", port, "/a") == 200) ++answered;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(asked, 10);
    EXPECT_EQ(answered, asked) << "every other client is answered during the attack";
    // Refused at once or closed at the header deadline, though they kept sending.
    size_t closed = 0;
    for (int fd : slow) closed += closedByServer(fd, 1000) ? 1 : 0;
    stop = true;
    trickle.join();
    for (int fd : slow) ::close(fd);
    EXPECT_EQ(closed, slow.size());
    EXPECT_EQ(getFrom("127.0.0.1", port, "/a"), 200) << "the address is served again";
}

// Past a cap the answer is 413, and memory stays flat: the body is neither kept nor inflated.
TEST(HttpServer, BodiesPastTheirCapsAre413) {
    tq::HttpServerSettings settings;
    settings.maxBodyBytes = 1 << 20;
    settings.maxDecompressedBodyBytes = 4 << 20;
    ToyServer server(settings);
    const std::string big(2 << 20, 'b');
    std::string bomb, error;
    const std::string inflated(64 << 20, '\n');
    ASSERT_TRUE(kx::compress::deflateBuffer(kx::compress::ZlibFormat::Gzip, 9, inflated.data(),
                                            inflated.size(), bomb, error));
    ASSERT_LT(bomb.size(), size_t(1) << 20);
    const std::string octets = "Content-Type: application/octet-stream";
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> headers;
        long status;
        std::string message;
    } cases[] = {
        {"announced length",
         big,
         {octets},
         413,
         "Request body of 2097152 bytes is larger than 1048576 bytes"},
        {"no announced length",
         big,
         {octets, "Transfer-Encoding: chunked"},
         413,
         "Request body larger than 1048576 bytes"},
        {"inflates past the cap",
         bomb,
         {octets, "Content-Encoding: gzip"},
         413,
         "Request body larger than 4194304 bytes once decompressed"},
        {"within the caps", std::string(1 << 20, 'w'), {octets}, 200, "1048576ww"},
    };
    for (const Case& c : cases) {
        const kxtest::HttpAnswer answer = kxtest::httpCall("POST", server.url("/body"), c.body, c.headers);
        EXPECT_EQ(answer.status, c.status) << c.name << " " << answer.error;
        EXPECT_NE(answer.body.find(c.message), std::string::npos) << c.name << ": " << answer.body;
    }
    EXPECT_EQ(kxtest::httpCall("GET", server.url("/a")).status, 200);
}

class LineRecorder : public kx::kxLog::Handler {
public:
    void write(const kx::kxLog::LogEntry& entry, bool) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.push_back(entry.mMessage);
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLines;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mLines;
};

// An encoded line break in a path cannot write a line of its own into the log.
TEST(HttpServer, LoggedPathsCannotForgeLines) {
    kx::kxLog::createInstance(false);
    auto recorder = std::make_shared<LineRecorder>();
    kx::kxLog::msInstance->installHandler(recorder);
    {
        ToyServer server;
        const kxtest::HttpAnswer answer =
            kxtest::httpCall("GET", server.url("/a%0D%0A2026-01-01%20INFO%20forged%1b[2J%7f"));
        EXPECT_EQ(answer.error, "");
    }
    kx::kxLog::msInstance->removeHandler(recorder.get());
    bool found = false;
    for (const std::string& line : recorder->lines()) {
        EXPECT_EQ(line.find_first_of(std::string("\r\n\0\x1b", 4)), std::string::npos) << line;
        if (line.find("/a\\r\\n2026-01-01 INFO forged\\x1b[2J\\x7f\" 404") != std::string::npos) found = true;
    }
    EXPECT_TRUE(found) << "the access line shows the path escaped";
}

}  // namespace
