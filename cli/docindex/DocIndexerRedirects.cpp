#include "cli/docindex/DocIndexerRedirects.h"

#include "cli/docindex/DocIndexerSchemas.h"
#include "kxSystem/kxLogObject.h"

namespace tq {

using ErrorSchema = oapi_schema_mutualized::mutualized_e4a2177544c27bcc4a2338b4c008c763::Schema;

std::atomic<int64_t> DocIndexerRedirectsImpl_Base::sInstanceCount{0};
std::atomic<const StringPattern*> DocIndexerRedirectsImpl_Base::sLocationPattern{nullptr};

namespace {
const std::vector<DocIndexerDeclaredAnswer> kRedirectAnswers = {{302, DocIndexerContentRule::None},
                                                                {400, DocIndexerContentRule::Json},
                                                                {403, DocIndexerContentRule::Json}};
}

DocIndexerRedirectsImpl_Base::DocIndexerRedirectsImpl_Base() {
    if (sInstanceCount.fetch_add(1) == 0) {
        ErrorSchema::Load();
        sLocationPattern.store(new RegExpPattern(kLocationPatternText));
    }
    const std::vector<kx::HttpBaseRequest::RequestType> get = {kx::HttpBaseRequest::Get};
    registerRoute("/", &entryRoot, get, false, false);
    registerRoute("/docindexer/api", &entryApi, get, false, false);
    registerRoute("/docindexer/api/", &entryApiSlash, get, false, false);
}

DocIndexerRedirectsImpl_Base::~DocIndexerRedirectsImpl_Base() {
    if (sInstanceCount.fetch_sub(1) == 1) {
        delete sLocationPattern.exchange(nullptr);
    }
}

void DocIndexerRedirectsImpl_Base::redirectRoot(HttpRequest& request) {
    redirect(request, "./docindexer/api/getversion");
}
void DocIndexerRedirectsImpl_Base::redirectApi(HttpRequest& request) {
    redirect(request, "./api/getversion");
}
void DocIndexerRedirectsImpl_Base::redirectApiSlash(HttpRequest& request) {
    redirect(request, "./getversion");
}

void DocIndexerRedirectsImpl_Base::redirect(HttpRequest& request, const char* location) {
    if (!checkMethod(request, kx::HttpBaseRequest::Get)) return;
    if (!checkAuthentication(request, DocIndexerCredentialRouteAuth())) return;
    if (!checkNoQueryParameter(request)) return;
    const bool threadIdLog = IsThreadIdLogOn();
    if (threadIdLog) {
        request.setJsonValidator(HttpStatusCode::BadRequest, ErrorSchema::Get());
        request.setJsonValidator(HttpStatusCode::Forbidden, ErrorSchema::Get());
    }
    if (!checkNoBody(request)) return;
    HttpResponse& response = request.getResponse();
    if (!request.hasReportedError()) response.setStatusCode(HttpStatusCode::Found);
    response.setHeader("location", location);
    response.writeResponse(std::string());
    if (request.shouldCancel()) return;
    if (threadIdLog && response.getStatusCode() == HttpStatusCode::Found) {
        const std::string* value = response.getHeader("location");
        const StringPattern* pattern = sLocationPattern.load();
        std::string checked;
        std::string error;
        if (value != nullptr && !CheckStringValue(*value, checked, error, 0, 8096, nullptr, pattern)) {
            KX_LOG_CRITICAL(nullptr) << "Got an error while processing request ("
                                     << request.getIdentification() << ") "
                                     << kx::EnumHelperInterface(HttpRequestError::InvalidParameter).text
                                     << " Failed to parse 'location' : " << error;
            return;
        }
    }
    checkAnswer(request, kRedirectAnswers);
}

void DocIndexerRedirectsImpl_Base::entryRoot(HttpRequest& request, void* context,
                                             const std::vector<std::string>&) {
    static_cast<DocIndexerRedirectsImpl_Base*>(context)->redirectRoot(request);
}
void DocIndexerRedirectsImpl_Base::entryApi(HttpRequest& request, void* context,
                                            const std::vector<std::string>&) {
    static_cast<DocIndexerRedirectsImpl_Base*>(context)->redirectApi(request);
}
void DocIndexerRedirectsImpl_Base::entryApiSlash(HttpRequest& request, void* context,
                                                 const std::vector<std::string>&) {
    static_cast<DocIndexerRedirectsImpl_Base*>(context)->redirectApiSlash(request);
}

}  // namespace tq
