/*
 * Builds a tree of HTTP routes from a JSON resource and finds which route a request path belongs
 * to. Loading turns each record into a reference stored at the node reached through its literal
 * leading segments. Matching walks down the same literals and, at each node on the way, tests the
 * remaining segments against the patterns stored there. Loading must be finished before matching
 * starts, because the tree itself has no lock; only the set of reported ambiguities is guarded.
 */
#include "cli/diag/ApiReference.h"

#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxResources.h"

namespace tq {

namespace {

const kx::kxVariant::kxVariantListImpl kEmptyList;
const kx::kxVariant::kxVariantMapImpl kEmptyMap;

const kx::kxVariant* field(const kx::kxVariant::kxVariantMapImpl& record, const char* key) {
    auto found = record.find(key);
    return found == record.end() ? nullptr : &found->second;
}

// Falls back to the shared empty list when the key is absent or holds another kind of value, so
// callers can iterate without a null test.
const kx::kxVariant::kxVariantListImpl& listField(const kx::kxVariant::kxVariantMapImpl& record,
                                                  const char* key) {
    const kx::kxVariant* value = field(record, key);
    const kx::kxVariant::kxVariantListImpl* list = value != nullptr ? value->toList() : nullptr;
    return list != nullptr ? *list : kEmptyList;
}

// Logs an ambiguous match unless this pair of routes was reported before.
void reportAmbiguity(const ApiReferenceNode& root, const std::string& first, const std::string& second,
                     const std::string& path) {
    {
        // The lock covers the set alone and is released before the log line is written. The pair
        // is ordered, first match then second.
        kx::kxMutexLocker lock(root.ambiguities->mutex);
        if (!root.ambiguities->reported.emplace(first, second).second) {
            return;
        }
    }
    KX_LOG_CRITICAL(nullptr) << "Got multiple matches for " << path;
}

}  // namespace

bool loadApiReferences(ApiReferenceNode& root, kx::kxVariant::kxVariantListImpl& records) {
    std::string text;
    kx::kxVariant parsed;
    std::string error;
    if (!kx::rc::GetResource("#/diag/http_api_regexp.json", text) || text.empty() ||
        !kx::json::Json2Variant::LoadFromString(text, parsed, error) || !parsed.isList()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to load api references";
        return false;
    }
    records = *parsed.toList();
    // An element that is not an object adds no route, but it stays in records.
    for (const kx::kxVariant& element : records) {
        const kx::kxVariant::kxVariantMapImpl* record = element.toMap();
        if (record == nullptr) {
            continue;
        }
        const kx::kxVariant* path = field(*record, "path");
        const kx::kxVariant* methods = field(*record, "methods");
        const kx::kxVariant* extra = field(*record, "allowextrapathentries");
        const kx::kxVariant::kxVariantMapImpl* methodMap = methods != nullptr ? methods->toMap() : nullptr;
        // A record without a path gets an empty name, and one without a method map answers to
        // OPTIONS only.
        addApiReference(root, 0, path != nullptr ? path->toString() : std::string(),
                        methodMap != nullptr ? *methodMap : kEmptyMap, listField(*record, "startwith"),
                        listField(*record, "endofpathpatterns"), extra != nullptr && extra->toBool());
    }
    return true;
}

void addApiReference(ApiReferenceNode& node, std::size_t depth, const std::string& name,
                     const kx::kxVariant::kxVariantMapImpl& methods,
                     const kx::kxVariant::kxVariantListImpl& leadingSegments,
                     const kx::kxVariant::kxVariantListImpl& segmentPatterns, bool allowExtraSegments) {
    ApiReferenceNode* current = &node;
    // Missing nodes are created on the way: leading segments "api", "v1" from depth 0 make two
    // levels and the route lands on the second. With no segment left, it lands on node itself.
    for (; depth < leadingSegments.size(); ++depth) {
        current = &current->children[leadingSegments[depth].toString()];
    }
    ApiReference reference;
    reference.name = name;
    reference.methods.insert("OPTIONS");
    for (const auto& method : methods) {
        reference.methods.insert(method.first);
    }
    for (const kx::kxVariant& pattern : segmentPatterns) {
        reference.segmentPatterns.emplace_back(pattern.toString(), kx::kxRegExp::Encoding::Bytes);
    }
    reference.allowExtraSegments = allowExtraSegments;
    current->references.push_back(std::move(reference));
}

bool matchApiReference(const ApiReferenceNode& node, std::size_t depth, const std::string& method,
                       const std::vector<std::string>& segments, const std::string& path,
                       const std::string*& matchedName, kx::kxRegExpMatches& matches) {
    const std::size_t n = segments.size();
    const ApiReferenceNode* current = &node;
    for (;;) {
        for (const ApiReference& route : current->references) {
            // Guards the unsigned subtraction against wrapping. With segments "api", "users", "42"
            // and depth 2, one segment is left for the patterns.
            const std::size_t left = n >= depth ? n - depth : 0;
            const std::size_t p = route.segmentPatterns.size();
            if (left < p || (left > p && !route.allowExtraSegments)) {
                continue;
            }
            bool all = true;
            for (std::size_t k = 0; k < p && all; ++k) {
                all = route.segmentPatterns[k].exactMatch(segments[depth + k], matches);
            }
            if (!all || route.methods.count(method) == 0) {
                continue;
            }
            // The search goes on after a first match so that a second one, at this node or a
            // deeper one, is noticed. This is why a non-null matchedName on entry would count as a
            // match.
            if (matchedName != nullptr) {
                reportAmbiguity(node, *matchedName, route.name, path);
                return false;
            }
            matchedName = &route.name;
        }
        if (depth >= n) {
            return true;
        }
        auto child = current->children.find(segments[depth]);
        if (child == current->children.end()) {
            // The walk ends without an error here even if nothing matched; the caller tells the
            // two apart by matchedName being null.
            return true;
        }
        current = &child->second;
        ++depth;
    }
}

}  // namespace tq
