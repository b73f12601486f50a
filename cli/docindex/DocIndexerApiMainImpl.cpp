/*
 * Carries out the document index operations once the base class has checked the request. Bulk
 * indexing fills the shared store under its mutex; fetch and search first freeze the store and
 * then read documents through this object's own swap reader. A search is refused if it uses a
 * clause the index does not answer, and otherwise its JSON answer is written as text straight into
 * the response body. The swap reader and the inflated document are kept between requests, so one
 * object must not serve two requests at once.
 */
#include "cli/docindex/DocIndexerApiMainImpl.h"

#include <atomic>

#include "cli/docindex/DocIndexerStore.h"
#include "cli/docindex/RequestHandlerDocIndexer.h"
#include "kxSystem/kxJsonString.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxVariant.h"

namespace tq {

namespace {
std::atomic<const char*> sBackendVersion{"4.1.24.7186 #9a016eff14406b1e"};  // tool version text
}

const char* DocIndexerBackendVersion() { return sBackendVersion.load(); }
// Swaps the pointer atomically, without copying the text; a null leaves the current version in
// place.
void SetDocIndexerBackendVersion(const char* text) {
    if (text != nullptr) sBackendVersion.store(text);
}

namespace {

const char* const kJsonContentType = "application/json; charset=utf-8";

// Answers null for a value that is not an object, since RapidJSON's FindMember may only be called
// on objects. This lets callers probe a request body of any shape.
const rapidjson::Value* member(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject()) return nullptr;
    auto it = object.FindMember(name);
    return it != object.MemberEnd() ? &it->value : nullptr;
}

// The value at a "/" path of object members; null when a step is missing or not an object.
const rapidjson::Value* path(const rapidjson::Value& root, std::initializer_list<const char*> names) {
    const rapidjson::Value* value = &root;
    for (const char* name : names) {
        value = member(*value, name);
        if (value == nullptr) return nullptr;
    }
    return value;
}

// Gives 0 for a missing step as well as for a value that is not a 64-bit integer, such as 5.0 or
// "5", so callers cannot tell these from a real 0.
int64_t integerAt(const rapidjson::Value& root, std::initializer_list<const char*> names) {
    const rapidjson::Value* value = path(root, names);
    return value != nullptr && value->IsInt64() ? value->GetInt64() : 0;
}

void appendJsonString(std::string& out, const std::string& text) {
    out += '"';
    // Taken after the opening quote, so that cutting back to it drops a half-written text and
    // still leaves a well-formed pair of quotes.
    const size_t mark = out.size();
    kx::json::StringDevice device(out);
    if (!kx::json::Utf8StringToJsonStringIoDevice(text.data(), text.data() + text.size(), device, nullptr)) {
        out.resize(mark);  // an id that is not valid UTF-8 is written as an empty text
    }
    out += '"';
}

// at + the name of the first member of object that is not in known; "" when all are (or when object
// is not an object).
std::string firstOtherMember(const rapidjson::Value* object, std::initializer_list<const char*> known,
                             const std::string& at) {
    if (object == nullptr || !object->IsObject()) return std::string();
    for (const auto& entry : object->GetObject()) {
        // Built with its length, so a name holding a zero byte is compared whole and not cut to a
        // known one.
        const std::string name(entry.name.GetString(), entry.name.GetStringLength());
        bool found = false;
        for (const char* k : known) found = found || name == k;
        if (!found) return at + name;
    }
    return std::string();
}

// Path of the first member of a search request that the index does not answer ("" when it answers
// all). "track_total_hits" is answered: the total is always exact.
std::string unansweredMember(const rapidjson::Value& root) {
    // Goes from the outermost object inwards and stops at the first unknown name: a query whose
    // bool holds "must" gives "query/bool/must". Values of an unexpected kind are passed over
    // here, because firstOtherMember looks only at objects.
    std::string found = firstOtherMember(&root, {"size", "_source", "query", "track_total_hits"}, "");
    if (!found.empty()) return found;
    const rapidjson::Value* query = member(root, "query");
    if (!(found = firstOtherMember(query, {"bool"}, "query/")).empty()) return found;
    const rapidjson::Value* top = path(root, {"query", "bool"});
    if (!(found = firstOtherMember(top, {"should"}, "query/bool/")).empty()) return found;
    const rapidjson::Value* should = path(root, {"query", "bool", "should"});
    if (should == nullptr || !should->IsArray()) return found;
    for (rapidjson::SizeType c = 0; c < should->Size(); ++c) {
        // The clause's position is part of the path, so "must_not" in the second clause is
        // reported as "query/bool/should/1/bool/must_not".
        const std::string at = "query/bool/should/" + std::to_string(c) + "/";
        const rapidjson::Value& clause = (*should)[c];
        if (!(found = firstOtherMember(&clause, {"bool"}, at)).empty()) return found;
        const rapidjson::Value* clauseBool = member(clause, "bool");
        if (!(found = firstOtherMember(clauseBool, {"must", "filter"}, at + "bool/")).empty()) return found;
        if (clauseBool == nullptr) continue;
        const rapidjson::Value* filter = member(*clauseBool, "filter");
        if (!(found = firstOtherMember(filter, {"term"}, at + "bool/filter/")).empty()) return found;
        const rapidjson::Value* term = filter != nullptr ? member(*filter, "term") : nullptr;
        if (!(found = firstOtherMember(term, {"type"}, at + "bool/filter/term/")).empty()) return found;
        // A must element with neither "range" nor "ids" is ignored; within those two, only the
        // members the index reads.
        const rapidjson::Value* must = member(*clauseBool, "must");
        if (must == nullptr || !must->IsArray()) continue;
        for (rapidjson::SizeType m = 0; m < must->Size(); ++m) {
            const std::string mat = at + "bool/must/" + std::to_string(m) + "/";
            const rapidjson::Value& element = (*must)[m];
            const rapidjson::Value* range = member(element, "range");
            if (!(found = firstOtherMember(range, {"ts"}, mat + "range/")).empty()) return found;
            const rapidjson::Value* ts = range != nullptr ? member(*range, "ts") : nullptr;
            if (!(found = firstOtherMember(ts, {"gt"}, mat + "range/ts/")).empty()) return found;
            if (!(found = firstOtherMember(member(element, "ids"), {"values"}, mat + "ids/")).empty())
                return found;
        }
    }
    return found;
}

}  // namespace

DocIndexerApiMainImpl::DocIndexerApiMainImpl() = default;
DocIndexerApiMainImpl::~DocIndexerApiMainImpl() = default;

// The map has to keep fitting the version schema, which entryGetVersion attaches to the 200 answer
// when thread id logging is on.
void DocIndexerApiMainImpl::getVersion(HttpRequest& request) {
    kx::kxVariant::kxVariantMapImpl answer;
    answer["comment"] = kx::kxVariant("doc indexer http api");
    answer["type"] = kx::kxVariant("docindexerapi");
    kx::kxVariant::kxVariantMapImpl version;
    version["backend"] = kx::kxVariant(DocIndexerBackendVersion());
    version["clientfeature"] = kx::kxVariant("0");
    version["number"] = kx::kxVariant("0");
    answer["version"] = kx::kxVariant(version);
    request.getResponse().setStatusCode(HttpStatusCode::Ok);
    request.getResponse().writeResponse(answer, false);
}

void DocIndexerApiMainImpl::bulkIndex(HttpRequest& request, kx::json::XNDJsonIterator& rows) {
    DocIndexerStore& store = getDocIndexerStore();
    // Held for the whole stream, so bulk requests that reach this point are indexed one after
    // another.
    std::lock_guard<std::mutex> lock(store.mutex());
    std::string error;
    uint64_t added = 0;
    if (!store.indexStream(rows, error, request.getCancelInterface(), true, added)) {
        // A body or a row past its cap is answered 413 with the cap it passed.
        if (request.hasBodyLimitError()) {
            returnRequestError(request, HttpRequestError::PayloadTooLarge,
                               error + ", " + request.getBodyLimitError());
        } else if (rows.isRowTooLong()) {
            returnRequestError(request, HttpRequestError::PayloadTooLarge,
                               error + ", " + rows.getLastError());
        } else {
            returnRequestError(request, HttpRequestError::OperationFailed, error);
        }
        return;
    }
    request.getResponse().setStatusCode(HttpStatusCode::Ok);
    // The body is empty because the route declares its 200 answer without content.
    request.getResponse().writeResponse(std::string());
}

std::vector<char>& DocIndexerApiMainImpl::prepareRead(HttpRequest& request) {
    DocIndexerStore& store = getDocIndexerStore();
    // The freeze comes before the reader is opened and before the callers look at the index, so
    // each read operation works on a frozen store.
    store.freeze();
    std::shared_ptr<std::vector<char>>& buffer = request.getReusableContext().editTmpWorkingBuffer();
    // Opened once and then reused by the later reads of this object. The returned buffer belongs
    // to the request's context, not to this object.
    if (!mSwapReader) mSwapReader = store.openSwapReader();
    return *buffer;
}

void DocIndexerApiMainImpl::getDocument(HttpRequest& request, const std::string& docid) {
    std::vector<char>& buffer = prepareRead(request);
    const DocIndexerStore& store = getDocIndexerStore();
    // Looks the id up in one type after another and answers with the first that holds it, so an id
    // present under two types yields the one that comes first in the index.
    for (const auto& type : store.getIndex()) {
        auto it = type.second.find(docid);
        if (it == type.second.end()) continue;
        if (!store.readDocument(it->second, mDocument, buffer, *mSwapReader)) {
            // Logged by the store; answered as a document the index does not hold.
            break;
        }
        // The success status is set only once the document has been read, which leaves the failed
        // read free to end in the 404 below.
        HttpResponse& response = request.getResponse();
        response.setStatusCode(HttpStatusCode::Ok);
        response.setHeader("Content-Type", kJsonContentType);
        response.writeResponse(mDocument);
        return;
    }
    returnRequestError(request, HttpRequestError::NotFound, "Doc id not found " + docid);
}

void DocIndexerApiMainImpl::search(
    HttpRequest& request,
    const oapi_schema_mutualized::mutualized_287c6ebcf0927ce055805dd425d48ebd::impl::ObjectReader& body) {
    // Refused before the freeze: a refused search changes nothing.
    const std::string unanswered = unansweredMember(body.getRoot());
    if (!unanswered.empty()) {
        returnRequestError(request, HttpRequestError::InvalidBody,
                           "Unsupported search clause " + unanswered +
                               ": the document index answers query/bool/should clauses of bool/must "
                               "(range/ts/gt, ids/values) and bool/filter/term/type");
        return;
    }
    // Points into the request body and is used again by listHits. The limit is inclusive: 1024
    // clauses are accepted and 1025 refused.
    const rapidjson::Value* should = path(body.getRoot(), {"query", "bool", "should"});
    if (should != nullptr && should->IsArray() && should->Size() > kMaxShouldClauses) {
        returnRequestError(request, HttpRequestError::InvalidBody,
                           "Too many clauses in query/bool/should: " + std::to_string(should->Size()) +
                               ", at most " + std::to_string(kMaxShouldClauses));
        return;
    }
    std::vector<char>& buffer = prepareRead(request);
    const DocIndexerStore& store = getDocIndexerStore();
    HttpResponse& response = request.getResponse();
    response.setStatusCode(HttpStatusCode::Ok);
    response.setHeader("Content-Type", kJsonContentType);
    response.setCompressionPolicy(store.getParameters().httpCompress, 524288, 30);

    const rapidjson::Value& root = body.getRoot();
    // A search without "size" gets 0: no hit is listed, but the total is still counted.
    const int64_t size = integerAt(root, {"size"});
    const rapidjson::Value* sourceFlag = member(root, "_source");
    // Only a literal false leaves the documents out; an absent member or a value of another kind
    // keeps them in.
    const bool withSource = sourceFlag == nullptr || !sourceFlag->IsBool() || sourceFlag->GetBool();

    std::string& out = response.editBody();
    out.clear();
    out += kSearchAnswerOpening;
    uint64_t counter = 0;
    const DocIndexerStore::Index& index = store.getIndex();
    static const rapidjson::Value kEmptyObject(rapidjson::kObjectType);

    // Counts one candidate and, while there is room, appends it as a hit. False means only that a
    // document could not be read; a candidate that is filtered out or past the size returns true
    // so that the listing goes on.
    auto visit = [&](const std::string& id, const DocIndexerEntry& entry, int64_t gt) -> bool {
        // The bound is exclusive and applies only above 0: with gt 100, a ts of 100 is skipped and
        // 101 is kept, while 0 and -1 let everything through.
        if (gt > 0 && entry.ts <= gt) return true;
        // Counted before the size test, so that the total covers matches that are not listed: size
        // 2 with five matches gives two hits and a total of 5. Since hits are written up to the
        // size without gaps, the same counter also decides on the comma.
        ++counter;
        if (static_cast<int64_t>(counter) > size) return true;
        if (counter > 1) out += ',';
        out += "{\"_id\":";
        appendJsonString(out, id);
        if (withSource) {
            if (!store.readDocument(entry, mDocument, buffer, *mSwapReader)) {
                return false;
            }
            out += ",\"_source\":";
            // The stored text goes in as it is, without quoting, as a JSON value of the hit.
            out += mDocument;
        }
        out += '}';
        return true;
    };

    // Answers the clauses one after another as a plain concatenation: a document that fits two
    // clauses is listed and counted twice. Without a clause array the answer has no hits and a
    // total of 0.
    auto listHits = [&]() -> bool {
        if (should == nullptr || !should->IsArray()) return true;
        for (const rapidjson::Value& clauseValue : should->GetArray()) {
            // A clause that is not an object is treated as an empty one, which sets no condition
            // and so covers every type.
            const rapidjson::Value& clause = clauseValue.IsObject() ? clauseValue : kEmptyObject;
            const rapidjson::Value* ids = nullptr;
            int64_t gt = -1;
            const rapidjson::Value* must = path(clause, {"bool", "must"});
            if (must != nullptr && must->IsArray()) {
                for (const rapidjson::Value& element : must->GetArray()) {
                    if (!element.IsObject()) continue;
                    // When several elements carry a range, the last one decides, and likewise for
                    // ids. An element holding both is read as a range only.
                    if (member(element, "range") != nullptr) {
                        gt = integerAt(element, {"range", "ts", "gt"});
                    } else if (member(element, "ids") != nullptr) {
                        ids = path(element, {"ids", "values"});
                    }
                }
            }
            // A missing or empty id list sets no restriction by id, so the clause then covers all
            // documents of the chosen types.
            const bool hasIds = ids != nullptr && ids->IsArray() && !ids->Empty();
            std::vector<const DocIndexerStore::TypeIndex*> types;
            const rapidjson::Value* filter = path(clause, {"bool", "filter"});
            if (filter != nullptr && filter->IsObject()) {
                const rapidjson::Value* typeName = path(*filter, {"term", "type"});
                const std::string wanted =
                    typeName != nullptr && typeName->IsString()
                        ? std::string(typeName->GetString(), typeName->GetStringLength())
                        : std::string();
                // A type name the index does not know leaves the list empty, and the clause
                // contributes nothing. A filter object without a type name looks up the empty name
                // in the same way.
                auto it = index.find(wanted);
                if (it != index.end()) types.push_back(&it->second);
            } else {
                for (const auto& type : index) types.push_back(&type.second);
            }
            for (const DocIndexerStore::TypeIndex* type : types) {
                if (!hasIds) {
                    for (const auto& doc : *type) {
                        if (!visit(doc.first, doc.second, gt)) return false;
                    }
                    continue;
                }
                // Looks up each id instead of scanning the type, so hits follow the order of the
                // request and a repeated id gives a repeated hit. Unknown ids are passed over in
                // silence.
                for (const rapidjson::Value& idValue : ids->GetArray()) {
                    if (!idValue.IsString()) continue;
                    const std::string id(idValue.GetString(), idValue.GetStringLength());
                    auto it = type->find(id);
                    if (it != type->end() && !visit(it->first, it->second, gt)) return false;
                }
            }
        }
        return true;
    };
    if (!listHits()) {
        // Never send a truncated hit: the whole answer fails.
        out.clear();
        returnRequestError(request, HttpRequestError::Internal,
                           "Fail to read a document of the search answer");
        return;
    }
    // Closes the array opened by kSearchAnswerOpening. The three last braces end "total", the
    // outer "hits" and the answer, so this text and the opening must be changed together.
    out += "],\"total\":{\"relation\": \"eq\",\"value\":";
    out += std::to_string(counter);
    out += "}}}";
}

void DocIndexerApiMainImpl::shutdown(HttpRequest& request) {
    // Only asks the store to stop and returns, hence the 202 without a body, as the route
    // declares.
    getDocIndexerStore().requestStop();
    request.getResponse().setStatusCode(HttpStatusCode::Accepted);
}

void DocIndexerApiMainImpl::docindexer_static_wildcardpath__get__5046(
    HttpRequest& request, const std::vector<std::string>& segments) {
    if (!request.getFlag(0)) request.setFlag(1, true);
    const StaticFileIndex* files = getStaticFileIndex();
    // A missing index and an unknown file both leave info null and end in the same 404.
    const StaticFileIndex::FileInfo* info =
        files != nullptr ? files->getFileInfo("commonstatic", segments) : nullptr;
    if (info == nullptr) {
        // Needed for the message only: segments "css" and "app.css" are reported as "Unknown file
        // css/app.css".
        std::string joined;
        for (const std::string& segment : segments) {
            if (!joined.empty()) joined += '/';
            joined += segment;
        }
        returnRequestError(request, HttpRequestError::NotFound, "Unknown file " + joined);
        return;
    }
    // The callback captures the bare info pointer, so the file entry must stay alive until
    // ServeFileContent is done with it.
    ServeFileContent(
        request,
        [info](std::vector<char>& content, std::string& error) { return info->getContent(content, error); },
        info->getMimeType(), info->getETag());
}

}  // namespace tq
