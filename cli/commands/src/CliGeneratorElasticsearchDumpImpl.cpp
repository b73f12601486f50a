#include "cli/commands/CliGeneratorCommandsImpl.h"
#include "cli/commands/SearchResultParserLambda.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxVariant.h"
#include "wendrel/HttpHelpers.h"

namespace tq {

namespace {

const char* const kInitialSearch =
    "{\n"
    "\t\t\t\"_source\": true,\n"
    "\t\t\t\"size\": 5000,\n"
    "\t\t\t\"query\": {\n"
    "\t\t\t\t\"match_all\": {\n"
    "\t\t\t\t}\n"
    "\t\t\t}\n"
    "\t\t}";

// Each page names the scroll to continue; engines may give a new identifier with any page. The
// identifier is the raw (still escaped) text of the answer's JSON string.
std::string scrollBody(const std::string& scrollId) {
    return "{\"scroll\":\"10m\",\"scroll_id\":\"" + scrollId + "\"}";
}

}  // namespace

ProcessReturnCodes CliGeneratorCommandsImpl::GeneratorElasticsearchDumpImpl(
    std::string& outputFile, kx::http::HttpUrl& indexUrl, const kx::kxCancelInterfaceReadOnly& cancel) {
    kx::kxDirUtils::MkpathUtf8(kx::kxDirUtils::ExtractFolder(outputFile));
    kx::kxIoDeviceFileStream file(outputFile, kx::kxIoDevice::Write, true);
    if (!file.isOpen()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open output file " << outputFile;
        return PRC_CannotOpenFile;
    }
    kx::http::HttpConnectionParameters parameters;
    parameters.requestTimeoutSec = 360;
    kx::http::HttpConnection connection(true);
    uint64_t count = 0;
    bool emptyPage = true;
    std::string writeError;
    std::string lines;
    kx::elasticsearch::SearchResultParserLambda parser([&](const std::string& id, const std::string& source,
                                                           const std::string&, const std::string&,
                                                           const std::string& type, const int64_t* ts) {
        kx::kxVariant::kxVariantMapImpl head;
        head["id"] = kx::kxVariant(id);
        head["ts"] = kx::kxVariant(static_cast<int64_t>(ts != nullptr ? *ts : 1));
        head["type"] = kx::kxVariant(type);
        lines.clear();
        if (!kx::json::Json2Variant::Convert(head, lines, false)) {
            if (writeError.empty()) writeError = "Fail to write the dump line of document " + id;
        }
        lines += '\n';
        lines += source;
        lines += '\n';
        if (writeError.empty() && file.writeBytes(lines.data(), lines.size()) != lines.size()) {
            writeError = "Fail to write to file " + outputFile + " : " + file.getDeviceErrorMsg();
        }
        emptyPage = false;
        ++count;
    });

    // One page into the parser; false after the CRITICAL line.
    auto page = [&](const kx::http::HttpUrl& url, const std::string& body, const char* failure) {
        kx::http::HttpResult result(&parser);
        if (!kx::http::HttpHelpers::HttpPostJson(body, connection, url, 200, &result, &parameters, nullptr,
                                                 &cancel)) {
            KX_LOG_CRITICAL(nullptr) << failure << connection.getLastErrorMsg();
            return false;
        }
        std::string error;
        if (!parser.finish(&error)) {
            KX_LOG_CRITICAL(nullptr) << "Got an error during es search result parsing " << error;
            return false;
        }
        if (!writeError.empty()) {
            KX_LOG_CRITICAL(nullptr) << writeError;
            return false;
        }
        return true;
    };

    kx::http::HttpUrl searchUrl(indexUrl);
    searchUrl.pushEncodedPath("_search");
    searchUrl.addQueryItem("scroll", "10m");
    if (!page(searchUrl, kInitialSearch, "Fail to init ES scroll ")) return PRC_Failed;
    kx::http::HttpUrl scrollUrl(indexUrl);
    scrollUrl.pushEncodedPath("_search/scroll");
    while (!emptyPage) {
        if (parser.getScrollId().empty()) {
            KX_LOG_CRITICAL(nullptr) << "Fail to read ES scroll : the answer names no scroll";
            return PRC_Failed;
        }
        emptyPage = true;
        parser.reset();
        if (!page(scrollUrl, scrollBody(parser.getScrollId()), "Fail to read ES scroll ")) return PRC_Failed;
    }
    if (!file.close()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to close file " << outputFile;
        return PRC_Failed;
    }
    KX_LOG_INFO(nullptr) << "Elasticsearch index dump done. Retrieved " << count << " documents";
    return PRC_Success;
}

}  // namespace tq
