/*
 * Registers the routes of the document index API and puts a checked entry point in front of each
 * operation. An entry point receives the object as an untyped context, checks the method,
 * authentication, query and body, and then calls the virtual operation that the derived class
 * implements. Afterwards the answer is compared with the statuses and content kinds declared for
 * the route. When a check fails, the entry point returns at once and the operation never runs.
 */
#include "cli/docindex/DocIndexerApiMainImplBase.h"

#include <optional>

#include "cli/docindex/DocIndexerStore.h"
#include "cli/docindex/DocIndexerValidators.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"

namespace tq {

namespace schemas = oapi_schema_mutualized;
using SearchSchema = schemas::mutualized_287c6ebcf0927ce055805dd425d48ebd::Schema;
using VersionSchema = schemas::mutualized_6ecd66fb19162d5fcf9eb87095d74c6f::Schema;
using SearchAnswerSchema = schemas::mutualized_758bdf297423d4eda9f7f708f1055459::Schema;
using DocumentSchema = schemas::mutualized_c92e7139a468e203e73fc0caa91de0ae::Schema;
using ErrorSchema = schemas::mutualized_e4a2177544c27bcc4a2338b4c008c763::Schema;

std::atomic<int64_t> DocIndexerApiMainImpl_Base::sInstanceCount{0};

namespace {

using R = DocIndexerContentRule;
// These tables pair each status a route may answer with the kind of content it carries. They are
// passed to checkAnswer after the operation, so a new status in an operation needs an entry here.
const std::vector<DocIndexerDeclaredAnswer> kVersionAnswers = {
    {200, R::JsonOrHtml}, {400, R::Json}, {403, R::Json}};
const std::vector<DocIndexerDeclaredAnswer> kIndexAnswers = {{200, R::None}, {400, R::Json}, {403, R::Json}};
const std::vector<DocIndexerDeclaredAnswer> kDocAnswers = {{200, R::Json}, {400, R::Json}, {403, R::Json}};
const std::vector<DocIndexerDeclaredAnswer> kSearchAnswers = {{200, R::Json}, {400, R::Json}, {403, R::Json}};
const std::vector<DocIndexerDeclaredAnswer> kShutdownAnswers = {
    {202, R::None}, {400, R::Json}, {403, R::Json}};
const std::vector<DocIndexerDeclaredAnswer> kStaticAnswers = {{200, R::Any},  {302, R::None}, {304, R::None},
                                                              {400, R::Html}, {403, R::Json}, {404, R::Html}};

constexpr auto GET = kx::HttpBaseRequest::Get;
constexpr auto POST = kx::HttpBaseRequest::Post;
constexpr auto PUT = kx::HttpBaseRequest::Put;

// Called only while thread id logging is on, and before the operation writes its answer.
// entryStatic does not use it, because its 400 answer is declared as HTML; it attaches the 403
// schema alone.
void attachErrorValidators(HttpRequest& request) {
    request.setJsonValidator(HttpStatusCode::BadRequest, ErrorSchema::Get());
    request.setJsonValidator(HttpStatusCode::Forbidden, ErrorSchema::Get());
}

}  // namespace

DocIndexerApiMainImpl_Base::DocIndexerApiMainImpl_Base() {
    // fetch_add returns the count before the addition, so the schemas are loaded by the object
    // that finds 0 and not by those created while it lives. Once the count has dropped back to 0,
    // the next object loads them again.
    if (sInstanceCount.fetch_add(1) == 0) {
        SearchSchema::Load();
        VersionSchema::Load();
        SearchAnswerSchema::Load();
        DocumentSchema::Load();
        ErrorSchema::Load();
    }
    // The number of fixed segments in each path matters to the entry points: entryDoc reads its id
    // at index 3 and entryStatic takes its files from index 2. Changing a prefix means changing
    // these indexes too.
    registerRoute("/docindexer/api/getversion", &entryGetVersion, {GET}, false, false);
    registerRoute("/docindexer/api/_index", &entryIndex, {POST}, false, false);
    registerRoute("/docindexer/api/_doc/?", &entryDoc, {GET}, false, false);
    registerRoute("/docindexer/api/_search", &entrySearch, {POST}, false, false);
    registerRoute("/docindexer/api/shutdown", &entryShutdown, {PUT}, false, false);
    registerRoute("/docindexer/static/*", &entryStatic, {GET}, false, false);
}

DocIndexerApiMainImpl_Base::~DocIndexerApiMainImpl_Base() { sInstanceCount.fetch_sub(1); }

// Text beyond ASCII is accepted as long as it is valid UTF-8; ASCII control characters are
// refused.
bool DocIndexerApiMainImpl_Base::CheckDocIdSegment(const std::string& segment) {
    return IsValidUtf8(segment) && !ContainsAsciiNonPrintableChar(segment);
}

// An empty segment passes, as a doubled or trailing slash may produce one. The ban on a leading
// dot covers "." and ".." as well as hidden names: "app.v2.css" is accepted, ".cache" is not.
bool DocIndexerApiMainImpl_Base::CheckStaticSegment(const std::string& segment) {
    if (segment.empty()) return true;
    if (segment[0] == '.') return false;
    for (char c : segment) {
        // A list of allowed characters, so everything else is refused, including the space, "%",
        // both slashes and every byte beyond ASCII.
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '-' || c == '.' || c == '=' || c == '[' || c == ']' || c == '_' ||
                        c == '{' || c == '}';
        if (!ok) return false;
    }
    return true;
}

void DocIndexerApiMainImpl_Base::entryGetVersion(HttpRequest& request, void* context,
                                                 const std::vector<std::string>&) {
    auto* self = static_cast<DocIndexerApiMainImpl_Base*>(context);
    // The entry points write no answer of their own when one of these checks fails; they rely on
    // the check to have done so.
    if (!self->checkMethod(request, GET)) return;
    if (!self->checkAuthentication(request, DocIndexerOpenRouteAuth())) return;
    if (!self->checkNoQueryParameter(request)) return;
    if (IsThreadIdLogOn()) {
        request.setJsonValidator(HttpStatusCode::Ok, VersionSchema::Get());
        attachErrorValidators(request);
    }
    if (!self->checkNoBody(request)) return;
    // Slots 0 and 1 hold the time just before and just after the operation, so their difference is
    // the time spent in it, without the checks.
    request.setElapsedMs(0, ElapsedSinceStart(request));
    self->getVersion(request);
    request.setElapsedMs(1, ElapsedSinceStart(request));
    // A cancelled request leaves here, without its answer being compared with the declared ones.
    if (request.shouldCancel()) return;
    self->checkAnswer(request, kVersionAnswers);
}

void DocIndexerApiMainImpl_Base::entryIndex(HttpRequest& request, void* context,
                                            const std::vector<std::string>&) {
    auto* self = static_cast<DocIndexerApiMainImpl_Base*>(context);
    if (!self->checkMethod(request, POST)) return;
    if (!self->checkAuthentication(request, DocIndexerCredentialRouteAuth())) return;
    if (!self->checkNoQueryParameter(request)) return;
    if (IsThreadIdLogOn()) attachErrorValidators(request);
    if (!self->checkBodyContentType(request, "application/x-ndjson")) return;
    {
        // A body held in memory is read in place.
        const size_t maxRow = static_cast<size_t>(self->getDocIndexerStore().getParameters().maxBulkRowBytes);
        const char* body = nullptr;
        size_t bodySize = 0;
        // The optional lets one of two constructors be chosen at run time while the iterator stays
        // on the stack; exactly one branch fills it before it is dereferenced.
        std::optional<kx::json::XNDJsonIterator> reader;
        if (request.viewInMemoryBody(body, bodySize)) {
            reader.emplace(body, bodySize, maxRow);
        } else {
            // The body is decompressed as it is read, with the request's working buffer as scratch
            // space. prepareRead hands out that same buffer, so an operation that is still reading
            // rows must not use it.
            reader.emplace(request.getInDecompressDevice(),
                           request.getReusableContext().editTmpWorkingBuffer(), maxRow);
        }
        kx::json::XNDJsonIterator& rows = *reader;
        // An iterator that is in error from the start is answered here, before bulkIndex takes the
        // store's mutex.
        if (rows.hasError()) {
            self->returnRequestError(request, HttpRequestError::OperationFailed, rows.getLastError());
            return;
        }
        request.setElapsedMs(0, ElapsedSinceStart(request));
        self->bulkIndex(request, rows);
        request.setElapsedMs(1, ElapsedSinceStart(request));
    }
    if (request.shouldCancel()) return;
    self->checkAnswer(request, kIndexAnswers);
}

void DocIndexerApiMainImpl_Base::entryDoc(HttpRequest& request, void* context,
                                          const std::vector<std::string>& segments) {
    auto* self = static_cast<DocIndexerApiMainImpl_Base*>(context);
    if (!self->checkMethod(request, GET)) return;
    // For "/docindexer/api/_doc/42" the segments are "docindexer", "api", "_doc" and "42", so the
    // id needs at least four of them. This test must stay ahead of the access to segments[3].
    if (segments.size() <= 3) {
        self->returnRequestError(request, HttpRequestError::NotProcessed,
                                 "path is too short to retrieve parameter");
        return;
    }
    if (!CheckDocIdSegment(segments[3])) {
        self->returnRequestError(request, HttpRequestError::InvalidParameter,
                                 "Failed to parse 'docid' : Invalid byte in string");
        return;
    }
    const std::string docid = segments[3];
    if (!self->checkAuthentication(request, DocIndexerCredentialRouteAuth())) return;
    if (!self->checkNoQueryParameter(request)) return;
    if (IsThreadIdLogOn()) {
        request.setJsonValidator(HttpStatusCode::Ok, DocumentSchema::Get());
        attachErrorValidators(request);
    }
    if (!self->checkNoBody(request)) return;
    request.setElapsedMs(0, ElapsedSinceStart(request));
    self->getDocument(request, docid);
    request.setElapsedMs(1, ElapsedSinceStart(request));
    if (request.shouldCancel()) return;
    self->checkAnswer(request, kDocAnswers);
}

void DocIndexerApiMainImpl_Base::entrySearch(HttpRequest& request, void* context,
                                             const std::vector<std::string>&) {
    auto* self = static_cast<DocIndexerApiMainImpl_Base*>(context);
    if (!self->checkMethod(request, POST)) return;
    if (!self->checkAuthentication(request, DocIndexerCredentialRouteAuth())) return;
    if (!self->checkNoQueryParameter(request)) return;
    const bool threadIdLog = IsThreadIdLogOn();
    if (threadIdLog) {
        request.setJsonValidator(HttpStatusCode::Ok, SearchAnswerSchema::Get());
        request.setJsonValidator(HttpStatusCode::BadRequest, DocumentSchema::Get());
        request.setJsonValidator(HttpStatusCode::Forbidden, ErrorSchema::Get());
    }
    if (!self->checkBodyContentType(request, "application/json")) return;
    // A share of the buffer is held for the whole function, since the refusal below still takes
    // the body text for the debug log from it.
    std::shared_ptr<std::vector<char>> buffer = request.getReusableContext().editTmpWorkingBuffer();
    rapidjson::Document body;
    // A body that cannot be loaded, for whatever reason, gets this one answer.
    if (!request.loadJsonInMemory(body, kSearchBodyLimit, *buffer)) {
        self->returnRequestError(request, HttpRequestError::InvalidBody, "fail to parse json");
        return;
    }
    std::string reason;
    // Runs before the reader is built, so search receives only bodies that fit the schema. The
    // refusal returns the reason and the schema text to the caller.
    if (!SearchSchema::Get().validateJson(body, &request.getCancelInterface(), reason)) {
        // The body stays out of the answer: it goes to the debug log only.
        KX_LOG_DEBUG(nullptr) << "Refused _search body of " << request.getIdentification() << " : "
                              << kx::kxStringUtils::escapeControlChars(
                                     std::string_view(buffer->data(), buffer->size()));
        self->returnRequestError(request, HttpRequestError::InvalidBody,
                                 "invalid body, json is not compliant with schema : " + reason + "\n\t" +
                                     SearchSchema::GetAsString());
        return;
    }
    {
        // The reader is built over body, which therefore has to stay alive and unchanged while
        // search runs; the scope ends the reader before body goes away.
        const schemas::mutualized_287c6ebcf0927ce055805dd425d48ebd::impl::ObjectReader reader(body, "/");
        request.setElapsedMs(0, ElapsedSinceStart(request));
        self->search(request, reader);
        request.setElapsedMs(1, ElapsedSinceStart(request));
    }
    if (request.shouldCancel()) return;
    self->checkAnswer(request, kSearchAnswers);
}

void DocIndexerApiMainImpl_Base::entryShutdown(HttpRequest& request, void* context,
                                               const std::vector<std::string>&) {
    auto* self = static_cast<DocIndexerApiMainImpl_Base*>(context);
    if (!self->checkMethod(request, PUT)) return;
    if (!self->checkAuthentication(request, DocIndexerCredentialRouteAuth())) return;
    if (!self->checkNoQueryParameter(request)) return;
    if (IsThreadIdLogOn()) attachErrorValidators(request);
    // The last check before the stop is requested; nothing after this point takes the request
    // back.
    if (!self->checkNoBody(request)) return;
    request.setElapsedMs(0, ElapsedSinceStart(request));
    self->shutdown(request);
    request.setElapsedMs(1, ElapsedSinceStart(request));
    // The shutdown itself triggers the cancellation: its answer is still checked.
    self->checkAnswer(request, kShutdownAnswers);
}

void DocIndexerApiMainImpl_Base::entryStatic(HttpRequest& request, void* context,
                                             const std::vector<std::string>& segments) {
    auto* self = static_cast<DocIndexerApiMainImpl_Base*>(context);
    if (!self->checkMethod(request, GET)) return;
    if (!request.hasReportedError()) request.setFlag(1, true);
    std::vector<std::string> files;
    // Skips "docindexer" and "static": "/docindexer/static/css/app.css" gives "css" and "app.css".
    // One refused segment rejects the whole path, and a path with nothing after the prefix passes
    // an empty list on.
    for (size_t i = 2; i < segments.size(); ++i) {
        if (!CheckStaticSegment(segments[i])) {
            self->returnRequestError(request, HttpRequestError::InvalidParameter,
                                     "Invalid url, detect invalid char");
            return;
        }
        files.push_back(segments[i]);
    }
    if (!self->checkAuthentication(request, DocIndexerCredentialRouteAuth())) return;
    if (!self->checkNoQueryParameter(request)) return;
    if (IsThreadIdLogOn()) request.setJsonValidator(HttpStatusCode::Forbidden, ErrorSchema::Get());
    if (!self->checkNoBody(request)) return;
    request.setElapsedMs(0, ElapsedSinceStart(request));
    self->docindexer_static_wildcardpath__get__5046(request, files);
    request.setElapsedMs(1, ElapsedSinceStart(request));
    if (request.shouldCancel()) return;
    // The only route that also declares 302, 304 and 404, for redirected, unchanged and unknown
    // files.
    self->checkAnswer(request, kStaticAnswers);
}

}  // namespace tq
