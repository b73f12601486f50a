#include "cli/docindex/RequestHandlerDocIndexer.h"

#include <unistd.h>

#include "cli/docindex/DocIndexerApiMainImpl.h"
#include "cli/docindex/DocIndexerCommand.h"
#include "cli/docindex/DocIndexerRedirects.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxResources.h"

namespace tq {

const char* const RequestHandlerDocIndexer::kNotFoundPageTemplate =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><base href=\"BASE_URL\">"
    "<link rel=\"icon\" href=\"static/favicon.ico\"><link rel=\"stylesheet\" href=\"static/common.css\">"
    "<title>404 Not Found</title></head><body><img src=\"static/logo.svg\" alt=\"\">"
    "<h1>404 Not Found</h1><p>The requested page does not exist.</p></body></html>\n";

const char* const RequestHandlerDocIndexer::kErrorPageTemplate =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><base href=\"BASE_URL\">"
    "<link rel=\"icon\" href=\"static/favicon.ico\"><link rel=\"stylesheet\" href=\"static/common.css\">"
    "<link rel=\"stylesheet\" href=\"static/httperror.css\"><script src=\"static/httperror.js\"></script>"
    "<title>Error</title></head><body><img src=\"static/logo.svg\" alt=\"\">"
    "<div class=\"%forbiddenclass%\"><h1>%error%</h1><p>%source%</p></div>"
    "<div class=\"%errorinfoclass%\"><pre>%errorinfo%</pre></div>"
    "<p class=\"small\">%uuid% %datetime%</p></body></html>\n";

RequestHandlerDocIndexer::RequestHandlerDocIndexer(const std::string& configurationPath, bool withStore,
                                                   const DocIndexerParameters& parameters,
                                                   const kx::kxCancelInterfaceReadOnly& cancel)
    : RequestHandlerInterface("1.0", cancel),
      mConfigurationPath(configurationPath),
      mOwnsStore(withStore),
      mThreadIdLogged(kx::kxLog::IsInstanceEnabled(kx::kxLogDebug)),
      mStaticFolder(parameters.staticFolder) {
    if (withStore) {
        mStore = new DocIndexerStore(parameters, cancel);
    }
}

RequestHandlerDocIndexer::RequestHandlerDocIndexer(const RequestHandlerDocIndexer& owner)
    : RequestHandlerDocIndexer(owner.mConfigurationPath, false, DocIndexerParameters(), owner.mCancel) {
    mStaticFiles = owner.mStaticFiles;
    mName = owner.mName;
    mStore = owner.mStore;
    mThreadIdLogged = owner.mThreadIdLogged;
    mStaticFolder = owner.mStaticFolder;
    mConfigured = owner.isConfigured();
}

RequestHandlerDocIndexer::~RequestHandlerDocIndexer() {
    if (mOwnsStore) {
        KX_LOG_INFO(nullptr) << "Stop DocIndexer http instance (PID: " << static_cast<long>(::getpid())
                             << ")";
        delete mStore;
        ForgetDocIndexerFirstRequestHandler(this);
    }
    mStore = nullptr;
}

bool RequestHandlerDocIndexer::setupRouteHandlers() {
    addRouteHandler(new DocIndexerRedirectsImpl());
    addRouteHandler(new DocIndexerApiMainImpl());
    return buildRoutingTree();
}

std::string RequestHandlerDocIndexer::ReplaceBaseUrl(std::string page) {
    static const std::string kKey = "BASE_URL";
    static const std::string kValue = "/docindexer/";
    size_t pos = 0;
    while ((pos = page.find(kKey, pos)) != std::string::npos) {
        page.replace(pos, kKey.size(), kValue);
        pos += kValue.size();
    }
    return page;
}

namespace {
// The tool's embedded page when the tool registered its resources, else the built-in one.
std::string pageResource(const char* name, const char* fallback) {
    std::string text;
    if (!kx::rc::GetResource(name, text)) text = fallback;
    return text;
}
}  // namespace

std::string RequestHandlerDocIndexer::getNotFoundPage() {
    return ReplaceBaseUrl(pageResource("#/commonhttp/http404.html", kNotFoundPageTemplate));
}

std::string RequestHandlerDocIndexer::getErrorPage(int, const std::map<std::string, std::string>& values) {
    std::string page = ReplaceBaseUrl(pageResource("#/commonhttp/httperror.html", kErrorPageTemplate));
    CustomizeHtmlErrorPageTpl(page, values);
    return page;
}

bool RequestHandlerDocIndexer::loadStaticFiles() {
    mStaticFiles = std::make_shared<StaticFileIndex>();
    mStaticFiles->loadIndexedFolder(mStaticFolder);
    mStaticFiles->setLoadCompleted();
    return true;
}

}  // namespace tq
