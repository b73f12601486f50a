/*
 * Collects the build's configuration documents and gives them their ids. retrieveConfigurations
 * decides which documents to fetch, from the build parameters or by a search, and hands their ids
 * to the document getter. processConfigurationDocument then filters each fetched document by tags
 * and appends its definition to a shared list under a mutex. numberConfigurations comes last, once
 * the list is complete: it sorts the list and fills the table that effectivities are matched
 * against, so it has to run before child links are read.
 */
#include <algorithm>
#include <set>

#include "generator/instancegraph/Effectivities.h"
#include "generator/instancegraph/TagBitFields.h"
#include "generator/retrieval/DocumentReferences.h"
#include "generator/retrieval/PartRetriever.h"
#include "gravik/jsonschema/input_documents.h"
#include "gravik/kxJson2Variant.h"
#include "gravik/kxJsonReaderViews.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "wendrel/HttpHelpers.h"

namespace tq::server::instancegraph {

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;
using List = kx::kxVariant::kxVariantListImpl;

// Every document of type "conf": no source, at most 10000 hits.
Map configurationQuery() {
    // Built from the inside out; the resulting query is bool / should / [ bool / { filter: term
    // type = conf, must: [ match_all ] } ]. The hits carry no source because only their ids are
    // used; the documents themselves are fetched by the getter.
    Map term;
    term["type"] = kx::kxVariant("conf");
    Map filter;
    filter["term"] = kx::kxVariant(term);
    Map matchAll;
    matchAll["match_all"] = kx::kxVariant(Map());
    List must;
    must.emplace_back(matchAll);
    Map inner;
    inner["filter"] = kx::kxVariant(filter);
    inner["must"] = kx::kxVariant(must);
    Map clause;
    clause["bool"] = kx::kxVariant(inner);
    List should;
    should.emplace_back(clause);
    Map shouldMap;
    shouldMap["should"] = kx::kxVariant(should);
    Map query;
    query["bool"] = kx::kxVariant(shouldMap);
    Map body;
    body["_source"] = kx::kxVariant(false);
    body["query"] = kx::kxVariant(query);
    body["size"] = kx::kxVariant(int64_t(10000));
    body["track_total_hits"] = kx::kxVariant(false);
    return body;
}

}  // namespace

bool PartRetriever::retrieveConfigurations(kx::http::HttpConnection& connection,
                                           const kx::elasticsearch::ESConnectionParameters& search,
                                           const kx::kxVariant& applicableConfigurations,
                                           kx::elasticsearch::MultiThreadedDocumentGetter& getter) {
    RequestMap pending;
    // Three cases: a list names exactly the configurations to fetch, and an empty one means none;
    // null means all that the search finds; anything else is an error. An empty list and null
    // therefore give opposite results.
    if (const List* list = applicableConfigurations.toList()) {
        if (list->empty()) {
            return true;
        }
        for (const kx::kxVariant& entry : *list) {
            if (!entry.isString()) {
                KX_LOG_CRITICAL(nullptr)
                    << "Invalid entry for array buildparameters/applicableconfigurations";
                return false;
            }
            // emplace reports false when the id is already a key, which is how a repeated entry is
            // noticed. Nothing has been handed to the getter at that point, so a refused list
            // fetches no documents.
            if (!pending.emplace(*entry.toStringPtr(), "conf").second) {
                KX_LOG_CRITICAL(nullptr) << "applicableconf list contains duplicated values";
                return false;
            }
        }
        getter.addDocuments(pending);
        return true;
    }
    if (!applicableConfigurations.isNull()) {
        KX_LOG_CRITICAL(nullptr) << "Invalid value for field buildparameters/applicableconfigurations";
        return false;
    }
    std::string body;
    kx::http::HttpUrl url(search.indexUrl);
    url.pushNonEncodedPath("_search");
    kx::http::HttpResult result;
    // The request is sent only if the body could be written; both failures end in the same
    // message, with the connection's last error as its detail.
    if (!kx::json::Json2Variant::Convert(configurationQuery(), body, false) ||
        !kx::http::HttpHelpers::HttpPostJson(body, connection, url, 200, &result, nullptr,
                                             &kx::elasticsearch::SearchRequestHeaders())) {
        KX_LOG_CRITICAL(nullptr) << "Fail to retrieve conf " << connection.getLastErrorMsg();
        return false;
    }
    // An answer that does not read as a search answer fails the build: going on would silently
    // build without the project's configurations.
    kx::kxVariant answer;
    std::string parseError;
    if (!kx::json::Json2Variant::LoadFromString(result.getResponseText(), answer, parseError)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to retrieve conf " << parseError;
        return false;
    }
    const kx::kxVariant* hits = answer.toMap() != nullptr ? answer.toMap()->findPath("hits/hits") : nullptr;
    // An empty hits list is a valid answer and leads to a build without configurations; only a
    // missing list, or a value that is not one, fails.
    if (hits == nullptr || !hits->isList()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to retrieve conf the search answer has no hits/hits list";
        return false;
    }
    for (const kx::kxVariant& hit : *hits->toList()) {
        const Map* map = hit.toMap();
        if (map == nullptr) {
            continue;
        }
        const auto id = map->find("_id");
        pending.emplace(id != map->end() ? id->second.toString() : std::string(), "conf");
    }
    // The query returns at most 10000 hits and does not track the total, so a full page cannot be
    // told from a truncated one and is refused: 9999 ids pass, 10000 do not.
    if (pending.size() >= 10000) {
        KX_LOG_CRITICAL(nullptr) << "Too many confs (>= 10k)";
        return false;
    }
    if (!pending.empty()) {
        getter.addDocuments(pending);
    }
    return true;
}

bool PartRetriever::processConfigurationDocument(RetrieverThreadContext& context,
                                                 const std::string& documentId,
                                                 const kx::kxVariant::kxVariantMapImpl& document) {
    // The mutex doubles as the sign that configurations are being collected; when it is null, the
    // document has come in the wrong phase and the whole retrieval is marked as failed.
    if (confListMutex == nullptr) {
        setRetrievalError();
        context.errors.emplace_back("Receive a configuration during structure retrieval");
        return false;
    }
    const jsonschema::ObjectReader reader(document, &jsonschema::InputDocumentSchemaTree("conf"));
    const std::vector<std::string> tagList = stringsOf(reader.getArray("tags"));
    const std::set<std::string> tags(tagList.begin(), tagList.end());
    const BuildParameters& parameters = getBuildParameters();
    uint32_t bits = 0;
    // A document rejected by its tags returns false without an error, unlike the other false
    // returns of this method, so the result alone does not tell a skipped document from a bad one.
    if (!tagSetToBitField(tags, parameters.tags, parameters.extraTags, bits, nullptr)) {
        if (kx::kxLog::IsInstanceEnabled(kx::kxLogTrace)) {
            std::set<std::string> missing;
            context.documentTagsToBitField(tagList, nullptr, &missing);
            context.infos.push_back("document rejected by tags constraint, missing tags were : " +
                                    kx::kxStringUtils::join(missing, ", "));
        }
        return false;
    }
    // Keeps just the two members that define a configuration, for the text stored with it. One of
    // them is enough, but a member that is not a map is ignored, so a document with neither as a
    // map is invalid.
    Map definition;
    for (const char* key : {"effectivity", "exclusion"}) {
        const auto found = document.find(key);
        if (found != document.end() && found->second.isMap()) {
            definition[key] = found->second;
        }
    }
    if (definition.empty()) {
        context.errors.emplace_back("invalid conf definition");
        return false;
    }
    std::string text;
    kx::json::Json2Variant::Convert(definition, text, false);
    // Getter threads append to the same list, so the lock is held from here to the end. The tag
    // check and the text above need no shared state and stay outside it.
    std::lock_guard<std::mutex> lock(*confListMutex);
    tConfDef conf;
    // Parses the whole document, not the reduced definition, which only supplies the text.
    if (!readConfDefinition(conf, document)) {
        context.errors.emplace_back("Fail to parse configuration document");
        return false;
    }
    conf.documentId = documentId;
    conf.tags = bits;
    conf.definitionText = std::move(text);
    confList->push_back(std::move(conf));
    return true;
}

void PartRetriever::numberConfigurations(std::vector<tConfDef>& list, const std::string& logFolder) {
    // Documents arrive in whatever order the getter threads finish, so sorting by document id
    // makes the numbering independent of that order.
    std::stable_sort(list.begin(), list.end(), compareConfDefByDocumentId);
    std::vector<tConfDef>& table = mInstantiationCache->configurations;
    table.clear();
    // One slot more than the list, because ids start at 1: slot 0 keeps a default entry and
    // table[confId] is the configuration itself. With three documents the table has 4 slots and
    // the ids are 1, 2 and 3. Clearing first keeps entries of an earlier call from surviving.
    table.resize(list.size() + 1);
    for (size_t i = 0; i < list.size(); ++i) {
        // Set before the copy below, so the list and the table carry the same id. The id is an
        // int16_t, which holds up to 32767 configurations.
        list[i].confId = static_cast<int16_t>(i + 1);
        table[i + 1] = list[i];
    }
    // The report lists the document ids in numbering order, so data row n belongs to configuration
    // n.
    if (kx::kxLog::IsInstanceEnabled(kx::kxLogTrace) && !list.empty()) {
        kx::kxCsvFileWriter report(logFolder, "retrieved_conf_documents", 100000, ',', '"', "\n", true);
        report.setHeaders({"docid"});
        for (const tConfDef& conf : list) {
            report.getStream().writeCell(conf.documentId);
            report.endRow();
        }
    }
}

}  // namespace tq::server::instancegraph
