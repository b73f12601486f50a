/*
 * Turns the instance modifier list of a structure document into one array of pooled records. For
 * each element the selectors are read first (world location, then path), then the actions, then
 * the diagnostics switch, and an element that ends without a selector is refused. Selectors,
 * tolerances and link arrays come from the pools of the thread context, and the modifiers point
 * into them. The first invalid element ends the parse with false.
 */
#include <algorithm>
#include <atomic>

#include "generator/instancegraph/Effectivities.h"
#include "generator/retrieval/DocumentReferences.h"
#include "generator/retrieval/IdentifierTables.h"
#include "generator/retrieval/PartRetriever.h"
#include "generator/retrieval/StructureParsers.h"
#include "kxSystem/kxLogObject.h"

namespace tq::server::instancegraph {

namespace {

// Cleared by the first modifier that asks for diagnostics in the process.
std::atomic<bool> sDiagnosticsWarningPending{true};

// Builds the world location selector in three steps: the transform, the tolerance it is compared
// with, and an x interval derived from both. The selector is attached to the modifier before it is
// checked, so after a false result the modifier may hold a half-filled one.
bool readWorldLocation(RetrieverThreadContext& context, const jsonschema::ObjectReader& location,
                       InstanceModifier& modifier) {
    const BuildParameters& parameters = context.getRetriever().getBuildParameters();
    LocationSelector* selector = context.locationSelectorPool.newElement();
    modifier.worldLocation = selector;
    bool isWorldXForm = false;
    bool translationGiven = false;
    bool rotationGiven = false;
    if (!readSelectorXForm(context, location, selector->xform, isWorldXForm, translationGiven,
                           rotationGiven)) {
        context.errors.emplace_back("fail to read xform or worldlocation selector");
        return false;
    }
    // The x interval computed at the end needs a translation, whereas a missing rotation is
    // accepted and handled with the tolerance.
    if (!translationGiven) {
        context.errors.emplace_back(
            "fail to read xform or worldlocation selector, translation could not be omitted");
        return false;
    }
    // The default is the build's own tolerance, borrowed by address and shared by selectors.
    // Anything specific to one selector must therefore go into a new pooled element, never through
    // this pointer. A value of 'xformtolerance' that is not a map counts as absent.
    selector->tolerance = &parameters.xformTolerance;
    const kx::kxVariant* toleranceValue = location.find("xformtolerance");
    if (toleranceValue != nullptr && toleranceValue->isMap()) {
        XFormTolerance* own = context.tolerancePool.newElement();
        selector->tolerance = own;
        if (!readXFormTolerance(*toleranceValue->toMap(), parameters.unit, *own)) {
            context.errors.emplace_back("invalid 'xformtolerance' field");
            return false;
        }
        // With no rotation to compare, whatever rotation tolerance was read is switched off. The
        // squared translation is derived again from the translation, so 0.5 is stored as 0.25.
        if (!rotationGiven) {
            own->rotationEnabled = 0;
            own->rotation = 0.0f;
            own->rotationCosine = 0.0f;
            own->squaredTranslation = own->translationEnabled ? own->translation * own->translation : 0.0f;
        }
    } else if (!rotationGiven) {
        // A selector without rotation compares translations only, and so needs its own tolerance.
        selector->tolerance = context.tolerancePool.newElement();
    }
    // Checked after the branches above, so it covers the build's default as well as a tolerance
    // read from the document.
    if (!selector->tolerance->translationEnabled) {
        context.errors.emplace_back("invalid 'xformtolerance' translation tolerance could not be disabled");
        return false;
    }
    // Precomputes the accepted interval on the x axis: x = 10 with a tolerance of 0.5 gives 9.5 to
    // 10.5.
    const float x = selector->xform.GetTranslate()[0];
    const float t = selector->tolerance->translation;
    selector->translationXMin = x - t;
    selector->translationXMax = x + t;
    return true;
}

// Stores the path as a counted array, the length first and then one entry per element, plus the
// sorted hashes of its names. The path ["a", null, "b"] gives {3, link a, any-levels marker, link
// b} and the hashes of "a" and "b".
bool readPath(RetrieverThreadContext& context, const kx::kxVariant::kxVariantListImpl& path,
              InstanceModifier& modifier) {
    if (path.empty()) {
        context.errors.emplace_back("'selectors/path' is empty");
        return false;
    }
    PathSelector* selector = context.pathSelectorPool.newElement();
    modifier.path = selector;
    const uint64_t n = path.size();
    uint64_t* elements = context.modifierPointerPool.allocate(std::max<uint64_t>(n + 1, 2));
    elements[0] = n;
    // Entries are zeroed before being filled, so a return from the middle of the loop leaves no
    // unset value in the array.
    for (uint64_t i = 1; i <= std::max<uint64_t>(n, 1); ++i) elements[i] = 0;
    selector->elements = elements;
    std::vector<uint32_t> hashes;
    bool previousWildcard = false;
    for (uint64_t i = 0; i < n; ++i) {
        const kx::kxVariant& element = path[i];
        const std::string* name = element.toStringPtr();
        // Null selects the any-levels marker and an empty string the one-level marker. Two
        // wildcards in a row are refused whatever their kinds, so ["a", "", "", "b"] fails just as
        // ["a", null, "", "b"] does.
        if (element.isNull() || (name != nullptr && name->empty())) {
            if (previousWildcard) {
                context.errors.emplace_back("'selectors/path' null and '' could not be adjacent ");
                return false;
            }
            const LinkIdInfo* marker = element.isNull() ? PathSelector::sAnyLevels : PathSelector::sOneLevel;
            // Markers and link records share the array with the length as 64-bit integers, so a
            // reader has to cast entries back and recognise the markers by address.
            elements[i + 1] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(marker));
            previousWildcard = true;
            continue;
        }
        // Elements that are neither null nor strings take part through their text form.
        const std::string text = name != nullptr ? *name : element.toString();
        context.checksumHasher.computeHash(text.data(), text.size(), &context.checksum);
        // The hasher writes into the shared context field, so the value is copied out before the
        // next name overwrites it.
        hashes.push_back(context.checksum);
        elements[i + 1] =
            static_cast<uint64_t>(reinterpret_cast<uintptr_t>(getOrCreateLinkIdInfo(context, text)));
        previousWildcard = false;
    }
    // A path made of wildcards alone has no name to require and is refused.
    if (hashes.empty()) {
        context.errors.emplace_back("'selectors/path' should contain a valid string");
        return false;
    }
    // std::unique drops adjacent equals only, hence the sort before it. A name used twice in the
    // path is required once.
    std::sort(hashes.begin(), hashes.end());
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    const uint64_t k = hashes.size();
    uint32_t* required = context.modifierHashPool.allocate(std::max<uint64_t>(k + 1, 2));
    // Same layout as the path, count first: two distinct names give {2, h1, h2} with h1 below h2.
    required[0] = static_cast<uint32_t>(k);
    std::copy(hashes.begin(), hashes.end(), required + 1);
    selector->requiredHashes = required;
    return true;
}

// Reads the actions independently of each other; one that is absent or of the wrong JSON type is
// skipped without an error. Flags are added with OR, so a discard set by one action is kept by the
// next.
bool readActions(RetrieverThreadContext& context, const jsonschema::ObjectReader& actions,
                 InstanceModifier& modifier) {
    PartRetriever& retriever = context.getRetriever();
    const BuildParameters& parameters = retriever.getBuildParameters();
    if (actions.getBool("discardinstance")) {
        modifier.flags |= InstanceModifier::kDiscard;
    }
    if (const kx::kxVariant* effectivities = actions.find("effectivities");
        effectivities != nullptr && effectivities->isList()) {
        if (!readEffectivityConfIds(*effectivities->toList(),
                                    retriever.getInstantiationCache()->configurations, modifier.effectivities,
                                    context.confIdPool, context.errors)) {
            return false;
        }
        // A list was given but left no effectivity on the modifier. In a build limited to
        // configurations this means discarding the instance.
        if (modifier.effectivities == nullptr && parameters.limitPsToConfigurations) {
            modifier.flags |= InstanceModifier::kDiscard;
        }
    }
    if (const kx::kxVariant* documents = actions.find("instancemetadatadocuments");
        documents != nullptr && documents->isList()) {
        if (!parseDocumentReferences<DocType_InstanceMetadata>(
                context, actions.getArray("instancemetadatadocuments"), modifier.instanceMetadataDocuments,
                retriever.metadataDocuments, context.docInfoPool, 0, true, false,
                "instancemodifiers/items/actions/instancemetadatadocuments/items")) {
            context.errors.emplace_back("invalid action instancemetadatadocuments");
            return false;
        }
    }
    if (const kx::kxVariant* brothers = actions.find("addbrothers");
        brothers != nullptr && brothers->isMap()) {
        std::vector<ChildLink>* links = parseChildLinks(context, actions.getObject("addbrothers"));
        // Null signals a failed parse, whereas an empty vector is valid and adds no brothers. The
        // links are moved into a pool array, which leaves the vector with moved-from elements.
        if (links == nullptr) {
            context.errors.emplace_back("invalid action addbrothers");
            return false;
        }
        if (!links->empty()) {
            ChildLink* array = context.childPool.allocate(links->size());
            for (size_t i = 0; i < links->size(); ++i) array[i] = std::move((*links)[i]);
            modifier.addedBrothers = array;
            modifier.addedBrotherCount = static_cast<uint32_t>(links->size());
        }
    }
    return true;
}

bool readModifier(RetrieverThreadContext& context, const jsonschema::ObjectReader& element,
                  InstanceModifier& modifier) {
    if (const kx::kxVariant* location = element.find("selectors/worldlocation");
        location != nullptr && location->isMap()) {
        if (!readWorldLocation(context, element.getObject("selectors/worldlocation"), modifier)) {
            return false;
        }
    }
    const jsonschema::ObjectReader selectors = element.getObject("selectors");
    if (const kx::kxVariant* path = selectors.find("path"); path != nullptr && path->isList()) {
        if (!readPath(context, *path->toList(), modifier)) {
            return false;
        }
    }
    if (!readActions(context, element.getObject("actions"), modifier)) {
        return false;
    }
    if (element.getBool("enablemodifierdiag")) {
        // exchange returns the previous value, so a single thread in the process sees true and
        // logs. The context warning below is still added for each such modifier.
        if (sDiagnosticsWarningPending.exchange(false)) {
            KX_LOG_WARNING(nullptr)
                << "Note that instance modifiers 'enablemodifierdiag' should not be used in "
                   "production";
        }
        context.warnings.emplace_back("'enablemodifierdiag' should not be used in production");
        modifier.flags |= InstanceModifier::kDiagnostics;
    }
    // Selectors of the wrong type were skipped above, so a modifier whose only selector is, say, a
    // path given as a string ends here.
    if (modifier.path == nullptr && modifier.worldLocation == nullptr) {
        context.errors.emplace_back("need at least one selector");
        return false;
    }
    return true;
}

}  // namespace

// An empty list succeeds with a null array and a zero count. On false, the array and count already
// cover the full list although the elements after the failing one were not read, so the caller
// must not use them.
bool parseInstanceModifiers(RetrieverThreadContext& context, const jsonschema::ArrayReader& list,
                            InstanceModifier*& modifiers, uint32_t& count) {
    modifiers = nullptr;
    count = 0;
    if (list.empty()) {
        return true;
    }
    count = static_cast<uint32_t>(list.size());
    modifiers = context.instanceModifierPool.allocate(count);
    for (size_t i = 0; i < list.size(); ++i) {
        if (!readModifier(context, list.objectAt(i), modifiers[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace tq::server::instancegraph
