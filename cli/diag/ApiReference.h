#pragma once
// The HTTP API route tree: routes stored under their plain leading segments, each with one pattern
// per following segment. Built once from the tool's route table, then read by any number of threads.

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kxRegExp/kxRegExp.h"
#include "kxSystem/kxThread.h"
#include "kxSystem/kxVariant.h"

namespace tq {

struct ApiReference {
    std::vector<kx::kxRegExp> segmentPatterns;  // one per segment after the leading ones
    std::string name;                           // the route template, as the table writes it
    std::set<std::string> methods;              // always holds "OPTIONS"
    bool allowExtraSegments = false;            // more segments may follow the patterned ones
};

struct ApiReferenceNode {
    // Route pairs already reported as ambiguous, so a pair is logged once however many lines hit it.
    struct Ambiguities {
        kx::kxMutex mutex;
        std::set<std::pair<std::string, std::string>> reported;
    };

    std::vector<ApiReference> references;
    std::map<std::string, ApiReferenceNode> children;
    std::shared_ptr<Ambiguities> ambiguities = std::make_shared<Ambiguities>();
};

// Fills an empty root from the resource "#/diag/http_api_regexp.json"; records receives the parsed
// route records. False after the CRITICAL line "Fail to load api references".
bool loadApiReferences(ApiReferenceNode& root, kx::kxVariant::kxVariantListImpl& records);

// Adds one route below node, depth being the number of leading segments consumed to reach node.
void addApiReference(ApiReferenceNode& node, std::size_t depth, const std::string& name,
                     const kx::kxVariant::kxVariantMapImpl& methods,
                     const kx::kxVariant::kxVariantListImpl& leadingSegments,
                     const kx::kxVariant::kxVariantListImpl& segmentPatterns, bool allowExtraSegments);

// Finds the route of a request. matchedName must be null on entry and points to the route's name
// on a match. False when two routes match (logged once per route pair: "Got multiple matches for "
// + path); matchedName is then meaningless.
bool matchApiReference(const ApiReferenceNode& node, std::size_t depth, const std::string& method,
                       const std::vector<std::string>& segments, const std::string& path,
                       const std::string*& matchedName, kx::kxRegExpMatches& matches);

}  // namespace tq
