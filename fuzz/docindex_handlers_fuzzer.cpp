// Drives the document index's bulk and search routes in process, through
// tq::RequestHandlerDocIndexer::dispatch (the route layer, tq::DocIndexerApiMainImpl::bulkIndex and
// tq::DocIndexerApiMainImpl::search): an odd first byte posts the rest as a bulk body to a fresh
// store and then lists that store, an even one posts it as a search body to a store holding sample
// documents. Every search answer must be valid JSON. A bulk body is also indexed twice straight into
// stores, as it is and with a blank after the brace of every command row (which leaves the compact
// command form for the JSON reader): both must take or refuse it alike and index the same entries.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/kxCancelInterface.h"
#include "base/kxIoDeviceByteContainer.h"
#include "cli/docindex/DocIndexerParameters.h"
#include "cli/docindex/DocIndexerStore.h"
#include "cli/docindex/RequestHandlerDocIndexer.h"
#include "gravik/kxJsonParse.h"
#include "gravik/kxXNDJsonIterator.h"
#include "httpserver/HttpRequest.h"

namespace {

kx::kxCancelInterfaceProxy gCancel;

// The answer body when the route answered, empty when it refused the request.
std::string post(tq::RequestHandlerDocIndexer& handler, const char* path, const char* type,
                 const std::string& body) {
    tq::HttpRequest request(kx::HttpBaseRequest::Post, "POST", path, gCancel);
    request.addRequestHeader("Content-Type", type);
    request.addRequestHeader("Content-Length", std::to_string(body.size()));
    if (!body.empty()) request.appendBody(body.data(), body.size());
    request.setReusableContext(&handler.getReusableContext());
    handler.dispatch(request);
    request.setReusableContext(nullptr);
    return request.hasReportedError() ? std::string() : request.getResponse().getBody();
}

void checkAnswer(const std::string& answer) {
    if (answer.empty()) return;
    rapidjson::Document document;
    if (!kx::json::ParseJsonDocument(document, answer.data(), answer.size(), nullptr)) __builtin_trap();
}

std::unique_ptr<tq::RequestHandlerDocIndexer> newHandler() {
    std::unique_ptr<tq::RequestHandlerDocIndexer> handler(
        new tq::RequestHandlerDocIndexer(std::string(), true, tq::DocIndexerParameters(), gCancel));
    handler->setupRouteHandlers();
    return handler;
}

const char* const kListAll = R"({"size":1000,"query":{"bool":{"should":[{}]}}})";

struct StoreOutcome {
    bool taken = false;
    std::string error;
    std::string entries;  // type, id, time stamp and stored size of every entry, in order
};

StoreOutcome indexIntoStore(const std::string& body) {
    StoreOutcome outcome;
    tq::DocIndexerStore store(tq::DocIndexerParameters(), gCancel);
    kx::kxIoDeviceByteContainerReadOnly device(body.data(), body.size());
    kx::json::XNDJsonIterator rows(device, nullptr);
    uint64_t added = 0;
    outcome.taken = store.indexStream(rows, outcome.error, gCancel, true, added);
    for (const auto& type : store.getIndex()) {
        for (const auto& entry : type.second) {
            outcome.entries += type.first + '\0' + entry.first + '\0' + std::to_string(entry.second.ts) +
                               '\0' + std::to_string(entry.second.storedSize()) + '\n';
        }
    }
    return outcome;
}

// The body's rows with a blank after the opening brace of each command row (rows 0, 2, 4, ...).
std::string loosenCommands(const std::string& body) {
    kx::kxIoDeviceByteContainerReadOnly device(body.data(), body.size());
    kx::json::XNDJsonIterator rows(device, nullptr);
    std::string out;
    const char* row = nullptr;
    size_t length = 0;
    for (size_t n = 0; rows.next(row, length); ++n) {
        if (n % 2 == 0 && length > 0 && row[0] == '{') {
            out += "{ ";
            out.append(row + 1, length - 1);
        } else {
            out.append(row, length);
        }
        out += '\n';
    }
    return rows.hasError() ? body : out;
}

void compareCommandReadings(const std::string& body) {
    const StoreOutcome compact = indexIntoStore(body);
    const StoreOutcome loose = indexIntoStore(loosenCommands(body));
    if (compact.taken != loose.taken || compact.entries != loose.entries) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tq::RequestHandlerDocIndexer* sampled = [] {
        tq::RequestHandlerDocIndexer* handler = newHandler().release();
        post(*handler, "/docindexer/api/_index", "application/x-ndjson",
             "{\"id\":\"b\",\"ts\":5,\"type\":\"t1\"}\n{\"name\":\"B\"}\n"
             "{\"id\":\"a\",\"ts\":6,\"type\":\"t1\"}\n{\"name\":\"A\"}\n"
             "{\"id\":\"q\\\"uote\",\"ts\":7,\"type\":\"t2\"}\n{\"name\":\"Q\",\"v\":[1,{\"x\":null}]}\n");
        checkAnswer(post(*handler, "/docindexer/api/_search", "application/json", kListAll));
        return handler;
    }();
    if (size < 1) return 0;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        std::unique_ptr<tq::RequestHandlerDocIndexer> handler = newHandler();
        post(*handler, "/docindexer/api/_index", "application/x-ndjson", body);
        checkAnswer(post(*handler, "/docindexer/api/_search", "application/json", kListAll));
        compareCommandReadings(body);
    } else {
        checkAnswer(post(*sampled, "/docindexer/api/_search", "application/json", body));
    }
    return 0;
}
