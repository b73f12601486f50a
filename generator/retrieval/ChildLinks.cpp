/*
 * Reads the children of a structure document into the context's scratch list of links. Each child
 * goes through the same steps: tags and effectivities, target part, transformation, link id,
 * metadata references, then a comparison with the links already read. A child ruled out by its
 * constraints is skipped, while a failure in any step refuses the whole document by returning
 * null. The list is cleared and reused by the next call on the same context, so the caller must be
 * done with it by then.
 */
#include <cstring>

#include "generator/instancegraph/Effectivities.h"
#include "generator/instancegraph/TagBitFields.h"
#include "generator/retrieval/DocumentReferences.h"
#include "generator/retrieval/IdentifierTables.h"
#include "generator/retrieval/PartRetriever.h"
#include "generator/retrieval/StructureParsers.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxStringUtils.h"

namespace tq::server::instancegraph {

namespace {

// Null stands for the identity, which readLinkXForm does not store, so null equals only null. The
// matrices are compared bit by bit: 0.0 and -0.0 differ there, and nearly equal rotations do not
// count as the same.
bool sameTransform(const kx::kxGenericTransformation<double>* a,
                   const kx::kxGenericTransformation<double>* b) {
    if (a == b) {
        return true;
    }
    if (a == nullptr || b == nullptr) {
        return false;
    }
    return std::memcmp(static_cast<const double*>(a->GetMatrix()), static_cast<const double*>(b->GetMatrix()),
                       9 * sizeof(double)) == 0 &&
           a->GetTranslate() == b->GetTranslate() && a->GetScale() == b->GetScale() &&
           a->IsIdentity() == b->IsIdentity() && a->IsRSMatrix() == b->IsRSMatrix() &&
           a->IsUniformScale() == b->IsUniformScale();
}

// Compares the ids in stored order, so the same ids in another order count as different. The
// counts must be compared first, because memcmp reads count ids from both arrays.
bool sameConfIds(const uint32_t* a, const uint32_t* b) {
    const uint32_t count = ConfIdCount(a);
    if (count != ConfIdCount(b)) {
        return false;
    }
    return count == 0 || std::memcmp(ConfIdValues(a), ConfIdValues(b), count * sizeof(uint16_t)) == 0;
}

std::string linkName(const ChildLink& link) {
    return link.linkId != nullptr ? IdText(link.linkId->id) : std::string();
}

enum class LinkRead {
    Kept,      // the link is read
    Rejected,  // by its tags or configurations: skipped
    Failed,    // the document is refused (context.errors says why)
};

// The tags (extra tag bits) and effectivities of the child link name; rejected when its tags lack
// some of the build's or its configurations are none of the build's and the build limits to them
// (an info line each when tracing).
LinkRead readLinkConstraints(RetrieverThreadContext& context, const std::string& name,
                             const jsonschema::ObjectReader& object, bool trace, ChildLink& link) {
    PartRetriever& retriever = context.getRetriever();
    const BuildParameters& parameters = retriever.getBuildParameters();
    const std::vector<std::string> tagList = stringsOf(object.getArray("tags"));
    const std::set<std::string> tags(tagList.begin(), tagList.end());
    if (!tagSetToBitField(tags, parameters.tags, parameters.extraTags, link.extraTagBits, nullptr)) {
        if (trace) {
            // The missing tags serve only the message, so they are gathered only when tracing.
            std::set<std::string> missing;
            context.documentTagsToBitField(tagList, nullptr, &missing);
            context.infos.push_back("child link '" + name +
                                    "' rejected by tags constraint, missing tags were : " +
                                    kx::kxStringUtils::join(missing, ", "));
        }
        return LinkRead::Rejected;
    }
    // A child without an "effectivities" list skips this block and is kept even when the build
    // limits to its configurations.
    if (const kx::kxVariant* effectivities = object.find("effectivities");
        effectivities != nullptr && effectivities->isList()) {
        if (!readEffectivityConfIds(*effectivities->toList(),
                                    retriever.getInstantiationCache()->configurations,
                                    link.effectivityConfIds, context.confIdPool, context.errors)) {
            return LinkRead::Failed;
        }
        // Null ids after a successful read mean that no configuration of the build matched.
        // Without the limit such a link is kept with null ids, and then looks the same as a link
        // that has no list at all.
        if (link.effectivityConfIds == nullptr && parameters.limitPsToConfigurations) {
            if (trace) {
                context.infos.push_back("child link '" + name + "' rejected by configuration constraint");
            }
            return LinkRead::Rejected;
        }
    }
    return LinkRead::Kept;
}

// The part the link's "ref" names, created (and requested) when new; false for an invalid ref.
bool readLinkTarget(RetrieverThreadContext& context, const jsonschema::ObjectReader& object, ChildLink& link,
                    bool& created) {
    const std::string ref = object.getString("ref");
    created = false;
    {
        PartTableEntry part = getOrCreatePart(context.getRetriever(), ref, context, &created);
        if (part.empty()) {
            // Empty and overlong ids have no part record.
            context.errors.emplace_back("Invalid 'ref'");
            return false;
        }
        link.targetPart = part.record;
    }
    // Only the link that brings a part into the table asks for its structure document; later links
    // to the same part find created false and add no request. Without a request map the part is
    // still created.
    if (created && context.requests != nullptr) {
        (*context.requests)[ref] = "structure";
    }
    return true;
}

// The link's transformation (none kept when it is the identity) and whether it is a world one.
bool readLinkXForm(RetrieverThreadContext& context, const std::string& name,
                   const jsonschema::ObjectReader& object, ChildLink& link) {
    // Taken from the pool before anything is read, so both paths that do not keep it, failure and
    // identity, have to give it back with releaseLast.
    kx::kxGenericTransformation<double>* xform = context.childXFormPool.newElement();
    bool isWorldXForm = false;
    bool translationGiven = false;
    bool rotationGiven = false;
    if (!readChildXForm(context, object, *xform, isWorldXForm, translationGiven, rotationGiven)) {
        context.childXFormPool.releaseLast(xform);
        context.errors.push_back("fail to read xform, skip child link '" + name + "'");
        return false;
    }
    // Recorded even when the transformation is dropped below, so a world placement at the identity
    // stays distinct from a relative one at the identity.
    link.isWorldXForm = isWorldXForm ? 1 : 0;
    if (xform->IsIdentity()) {
        context.childXFormPool.releaseLast(xform);
    } else {
        link.xform = xform;
    }
    return true;
}

// A warning for each earlier link to the same part with the same transformation; whether there was
// one.
bool warnDuplicates(const std::vector<ChildLink>& links, const ChildLink& link, MessageList& warnings) {
    bool repeated = false;
    const std::string thisName = linkName(link);
    // Does not stop at the first match: of three identical children the second gives one warning
    // and the third gives two, while the caller counts each of them once, 2 in all.
    for (const ChildLink& earlier : links) {
        if (earlier.targetPart != link.targetPart || earlier.isWorldXForm != link.isWorldXForm ||
            !sameTransform(earlier.xform, link.xform)) {
            continue;
        }
        repeated = true;
        const bool sameTags = earlier.extraTagBits == link.extraTagBits;
        const bool sameConfs = sameConfIds(earlier.effectivityConfIds, link.effectivityConfIds);
        // A new link with metadata references of its own is never a perfect duplicate, even when
        // its tags and configurations agree.
        const bool perfect = sameTags && sameConfs && link.linkMetadataDocRefs == nullptr;
        std::string text = "found child '" + thisName + "', ";
        if (perfect) {
            text += "perfect ";
        }
        text += "duplicate of child '" + linkName(earlier) + "'";
        if (!perfect) {
            text += " (same 'ref' and xform): ";
            if (!sameTags) {
                text += "'tags' ";
            }
            if (!sameConfs) {
                text += "'effectivities' 'linkmetadatadocuments' ";
            }
            text += "arrays should be merged into a single child definition";
        }
        warnings.push_back(std::move(text));
    }
    return repeated;
}

}  // namespace

std::vector<ChildLink>* parseChildLinks(RetrieverThreadContext& context,
                                        const jsonschema::ObjectReader& children) {
    std::vector<ChildLink>& links = context.childLinkScratch;
    links.clear();
    PartRetriever& retriever = context.getRetriever();
    const bool trace = kx::kxLog::IsInstanceEnabled(kx::kxLogTrace);
    for (const auto& member : children.map()) {
        const std::string& name = member.first;
        const jsonschema::ObjectReader object(
            &member.second, jsonschema::ObjectReader::MemberSchema(children.schemaNode(), name.c_str()));
        ChildLink link;
        // The constraints come first so that a rejected child creates no part, requests no
        // document and gets no link id.
        const LinkRead read = readLinkConstraints(context, name, object, trace, link);
        if (read == LinkRead::Rejected) continue;
        bool created = false;
        if (read == LinkRead::Failed || !readLinkTarget(context, object, link, created) ||
            !readLinkXForm(context, name, object, link)) {
            // Parts created and requests recorded for this child and the earlier ones are not
            // undone here.
            return nullptr;
        }
        link.linkId = getOrCreateLinkIdInfo(context, name);
        if (!parseDocumentReferences<DocType_LinkMetadata>(
                context, object.getArray("linkmetadatadocuments"), link.linkMetadataDocRefs,
                retriever.metadataDocuments, context.docInfoPool, 4, false, false,
                "children/^[^_].{0,255}$/linkmetadatadocuments/items")) {
            return nullptr;
        }
        // A part created by this very link cannot be the target of an earlier one, so the scan is
        // skipped for it. The comparison has to run before push_back, or the link would be found
        // as its own duplicate, and after the metadata references are read, since it looks at
        // them.
        const bool repeated = !created && warnDuplicates(links, link, context.warnings);
        links.push_back(std::move(link));
        ++context.childLinkCount;
        if (repeated) {
            ++context.duplicatedChildCount;
        }
    }
    return &links;
}

}  // namespace tq::server::instancegraph
