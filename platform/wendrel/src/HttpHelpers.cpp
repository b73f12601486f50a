#include "wendrel/HttpHelpers.h"

#include "gravik/kxJson2Variant.h"

namespace kx {
namespace http {

namespace {

const char kJsonContentType[] = "application/json; charset=utf-8";

bool send(HttpConnection& connection, const char* method, const HttpUrl& url, kxIoDevice* device,
          const char* data, size_t size, bool hasBuffer, int expectedStatus, HttpResult* result,
          const HttpConnectionParameters* parameters, const HttpHeaders* headers,
          const kxCancelInterfaceReadOnly* cancel) {
    HttpRequest request;
    request.method = method;
    request.url = &url;
    request.bodyDevice = device;
    request.bodyData = data;
    request.bodySize = size;
    request.hasBodyBuffer = hasBuffer;
    request.headers = headers;
    request.parameters = parameters;
    request.cancel = cancel;
    request.expectedStatus = expectedStatus;
    return connection.perform(request, result);
}

// headers plus a JSON content type when they name none.
HttpHeaders withJsonType(const HttpHeaders* headers) {
    HttpHeaders out = headers != nullptr ? *headers : HttpHeaders();
    if (!out.hasHeader("Content-Type")) out.setHeaderValue("Content-Type", kJsonContentType);
    return out;
}

}  // namespace

bool HttpHelpers::HttpGet(HttpConnection& connection, const HttpUrl& url, HttpResult* result,
                          const HttpConnectionParameters* parameters, const HttpHeaders* headers,
                          const kxCancelInterfaceReadOnly* cancel, int expectedStatus) {
    return send(connection, "GET", url, nullptr, nullptr, 0, false, expectedStatus, result, parameters,
                headers, cancel);
}

bool HttpHelpers::HttpGetJson(HttpConnection& connection, const HttpUrl& url, kxVariant& value,
                              const kxCancelInterfaceReadOnly* cancel, HttpResult* result,
                              const HttpConnectionParameters* parameters, const HttpHeaders* headers) {
    HttpResult localResult;
    HttpResult& used = result != nullptr ? *result : localResult;
    kxIoDevice* savedOutput = used.getOutputDevice();
    used.setOutputDevice(nullptr);
    const bool sent = HttpGet(connection, url, &used, parameters, headers, cancel, 200);
    used.setOutputDevice(savedOutput);
    if (!sent) return false;
    std::string error;
    if (used.getResponseText().empty()) {
        error = "empty answer";
    } else if (kx::json::Json2Variant::LoadFromString(used.getResponseText(), value, error)) {
        return true;
    }
    const std::string message =
        "Fail to read the JSON answer of GET " + url.toDisplayableUrl() + " : " + error;
    connection.setLastErrorMsg(message);
    used.setErrorText(message);
    return false;
}

bool HttpHelpers::HttpPostJson(const char* json, size_t size, HttpConnection& connection, const HttpUrl& url,
                               int expectedStatus, HttpResult* result,
                               const HttpConnectionParameters* parameters, const HttpHeaders* headers,
                               const kxCancelInterfaceReadOnly* cancel) {
    const HttpHeaders all = withJsonType(headers);
    return send(connection, "POST", url, nullptr, json, size, true, expectedStatus, result, parameters, &all,
                cancel);
}

bool HttpHelpers::HttpPostJson(const std::string& json, HttpConnection& connection, const HttpUrl& url,
                               int expectedStatus, HttpResult* result,
                               const HttpConnectionParameters* parameters, const HttpHeaders* headers,
                               const kxCancelInterfaceReadOnly* cancel) {
    return HttpPostJson(json.data(), json.size(), connection, url, expectedStatus, result, parameters,
                        headers, cancel);
}

bool HttpHelpers::HttpPostJson(const kxVariant::kxVariantMapImpl& map, HttpConnection& connection,
                               const HttpUrl& url, int expectedStatus, HttpResult* result,
                               const HttpConnectionParameters* parameters, const HttpHeaders* headers,
                               const kxCancelInterfaceReadOnly* cancel) {
    std::string json;
    std::string error;
    if (!kx::json::Json2Variant::Convert(map, json, false, &error)) {
        const std::string message = "Fail to POST " + url.toDisplayableUrl() +
                                    " : the body cannot be written as JSON (" + error + ")";
        connection.setLastErrorMsg(message);
        if (result != nullptr) {
            result->resetForRequest();
            result->setErrorText(message);
        }
        return false;
    }
    return HttpPostJson(json, connection, url, expectedStatus, result, parameters, headers, cancel);
}

bool HttpHelpers::HttpPost(HttpConnection& connection, const HttpUrl& url, kxIoDevice& body,
                           int expectedStatus, HttpResult* result, const HttpConnectionParameters* parameters,
                           const HttpHeaders* headers, const kxCancelInterfaceReadOnly* cancel) {
    return send(connection, "POST", url, &body, nullptr, 0, false, expectedStatus, result, parameters,
                headers, cancel);
}

bool HttpHelpers::HttpPost(HttpConnection& connection, const HttpUrl& url, const std::string& body,
                           int expectedStatus, HttpResult* result, const HttpConnectionParameters* parameters,
                           const HttpHeaders* headers, const kxCancelInterfaceReadOnly* cancel) {
    return send(connection, "POST", url, nullptr, body.data(), body.size(), true, expectedStatus, result,
                parameters, headers, cancel);
}

bool HttpHelpers::HttpPut(HttpConnection& connection, const HttpUrl& url, kxIoDevice& body,
                          int expectedStatus, HttpResult* result, const HttpConnectionParameters* parameters,
                          const HttpHeaders* headers, const kxCancelInterfaceReadOnly* cancel) {
    return send(connection, "PUT", url, &body, nullptr, 0, false, expectedStatus, result, parameters, headers,
                cancel);
}

bool HttpHelpers::HttpPut(HttpConnection& connection, const HttpUrl& url, const char* data, size_t size,
                          int expectedStatus, HttpResult* result, const HttpConnectionParameters* parameters,
                          const HttpHeaders* headers, const kxCancelInterfaceReadOnly* cancel) {
    return send(connection, "PUT", url, nullptr, data, size, true, expectedStatus, result, parameters,
                headers, cancel);
}

bool HttpHelpers::HttpPutJson(const char* json, size_t size, HttpConnection& connection, const HttpUrl& url,
                              int expectedStatus, HttpResult* result,
                              const HttpConnectionParameters* parameters, const HttpHeaders* headers,
                              const kxCancelInterfaceReadOnly* cancel) {
    const HttpHeaders all = withJsonType(headers);
    return send(connection, "PUT", url, nullptr, json, size, true, expectedStatus, result, parameters, &all,
                cancel);
}

}  // namespace http
}  // namespace kx
