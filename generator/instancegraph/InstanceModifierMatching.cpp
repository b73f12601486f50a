/*
 * Decides which modifier of a part, if any, takes effect on one new instance, and writes its
 * effects to the node and to the caller's brother list. Each candidate passes quick rejections on
 * the transform and the path hashes, then the comparison within tolerance, then the
 * element-by-element path match. Those that pass compete on their translation and rotation
 * measures. The node and the list stay untouched until the winner is known. The text helpers only
 * serve the reasons written to report rows.
 */
#include <cmath>
#include <sstream>

#include "generator/instancegraph/Effectivities.h"
#include "generator/instancegraph/InstancingContext.h"

namespace tq::server::instancegraph {

namespace {

// Default stream formatting keeps six significant digits, so a float 0.1 widened to double prints
// as "0.1".
std::string numberText(double value) {
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

// Matches the selector's elements against the path without its last element (the instance's own
// part id). An element equals a path record when both are the same record.
bool pathMatches(const PathSelector& selector, const MetadataPath& path) {
    const uint64_t selectorCount = selector.elementCount();
    // A path holding just the root part counts as empty here. An empty path is matched by a
    // selector without elements and by no other.
    const uint64_t pathCount = path.empty() ? 0 : path.size() - 1;
    if (selectorCount == 0 || pathCount == 0) {
        return selectorCount == 0 && pathCount == 0;
    }
    uint64_t s = 0;
    uint64_t q = 0;
    // Example: path P, l, Q, m, R is compared as P, l, Q, m. With the selector any-levels, Q, m,
    // the wildcard skips P and l, stops at Q, then Q and m match in step and both sides end
    // together: true.
    while (true) {
        const LinkIdInfo* element = selector.elementAt(s);
        if (element == PathSelector::sAnyLevels) {
            if (s + 1 == selectorCount) {
                return true;
            }
            // Only the selector advances here. The record at q stays, so the next round compares
            // it with the element after the wildcard and consumes it there.
            if (path[q] == selector.elementAt(s + 1)) {
                ++s;
            } else {
                ++q;
            }
        } else if (element == PathSelector::sOneLevel || static_cast<const void*>(element) == path[q]) {
            ++s;
            ++q;
        } else {
            return false;
        }
        // Leaving as soon as either side is used up keeps both indices in range for the reads at
        // the top of the loop.
        if (q == pathCount || s == selectorCount) {
            return q == pathCount && s == selectorCount;
        }
    }
}

}  // namespace

std::string metadataPathText(const MetadataPath& path) {
    std::string text;
    for (size_t i = 0; i < path.size(); ++i) {
        if (i != 0) {
            text += '/';
        }
        text += path[i] == nullptr ? std::string("(null)") : IdText(pathRecordId(path[i]));
    }
    return text;
}

std::string pathSelectorText(const PathSelector& selector) {
    std::string text;
    for (uint64_t i = 0; i < selector.elementCount(); ++i) {
        if (i != 0) {
            text += '/';
        }
        // The wildcards are recognised by address, and null is handled before the id is read.
        const LinkIdInfo* element = selector.elementAt(i);
        if (element == PathSelector::sAnyLevels) {
            text += '*';
        } else if (element == PathSelector::sOneLevel) {
            text += '?';
        } else if (element == nullptr) {
            text += "(null)";
        } else {
            text += IdText(element->id);
        }
    }
    return text;
}

ModifierOutcome applyInstanceModifiers(InstancingContext& context, InstanceTreeNodeInternal& node,
                                       const ChildLink& link, const InstanceTreeNodeInternal& parent,
                                       const MetadataPath& path, const std::vector<uint32_t>& pathKeys,
                                       const kx::kxGenericTransformation<float>& world,
                                       std::vector<const ChildLink*>& brothers) {
    Part& part = *node.part;
    const PartIdInfo* partId = part.id;
    InstanceModifier* best = nullptr;
    float bestTranslation = FLT_MAX;
    float bestRotation = FLT_MAX;
    bool multiple = false;
    for (uint32_t i = 0; i < part.instanceModifierCount; ++i) {
        InstanceModifier& modifier = part.instanceModifiers[i];
        const bool diagnostics = (modifier.loadFlags() & InstanceModifier::kDiagnostics) != 0;
        auto reject = [&](const std::string& reason) {
            if (diagnostics) {
                context.addReportRow(false, partId, instancePathText(parent, &link),
                                     "Modifier " + std::to_string(i) + " was rejected by : " + reason);
            }
        };
        // A null location or selector sets no condition, and its tests are skipped.
        const LocationSelector* location = modifier.worldLocation;
        const PathSelector* selector = modifier.path;
        if (location != nullptr && location->quickReject(world)) {
            const float* t = world.GetTranslate();
            reject("quickDiscard on xform [" + numberText(t[0]) + ";" + numberText(t[1]) + ";" +
                   numberText(t[2]) + "]");
            continue;
        }
        if (selector != nullptr && selector->quickReject(pathKeys)) {
            reject("quickDiscard on metadata path : '" + metadataPathText(path) + "' does not match '" +
                   pathSelectorText(*selector) + "'");
            continue;
        }
        XFormMatch match;
        if (location != nullptr) {
            // A location must come with a tolerance, which is dereferenced unchecked.
            match = compareXFormWithTolerance(*location->tolerance, world, location->xform);
            if (!match.match) {
                const XFormTolerance& tolerance = *location->tolerance;
                reject(
                    "discard on xform (trdiff " + numberText(match.translationMeasure) + " rotdiff " +
                    numberText(match.rotationMeasure) + ") tolerance was tr" +
                    numberText(tolerance.translation) + " rot" +
                    (tolerance.rotationEnabled != 0 ? numberText(tolerance.rotation) : std::string("inf")));
                continue;
            }
        } else {
            // Without a location the match counts as exact, so once its path fits, this modifier
            // wins and ends the search.
            match.translationMeasure = 0.0f;
            match.rotationMeasure = 0.0f;
            match.exact = true;
            match.match = true;
        }
        if (selector != nullptr && !pathMatches(*selector, path)) {
            reject("discard on metadata path : '" + metadataPathText(path) + "' does not match '" +
                   pathSelectorText(*selector) + "'");
            continue;
        }
        bool becomesBest = best == nullptr;
        if (best != nullptr) {
            multiple = true;
            // A later match wins if exact, or if its rotation is strictly smaller and its
            // translation no larger. Against a best of translation 0.5 and rotation 0.2, (0.5,
            // 0.1) replaces it while (0.1, 0.2) does not.
            becomesBest = match.exact || (match.translationMeasure <= bestTranslation &&
                                          match.rotationMeasure < bestRotation);
        }
        if (becomesBest) {
            best = &modifier;
            bestTranslation = match.translationMeasure;
            bestRotation = match.rotationMeasure;
            if (match.exact) {
                break;
            }
        }
    }
    if (multiple) {
        context.addReportRow(true, partId, instancePathText(parent, &link),
                             "got multiple instance modifiers match, apply the best one");
    }
    if (best == nullptr) {
        return ModifierOutcome::None;
    }
    // Tested before anything is changed, so a refused modifier is not marked as matched and leaves
    // no brothers or metadata behind.
    if ((best->addedBrotherCount != 0 || best->effectivities != nullptr) && parent.parent == nullptr) {
        context.addReportRow(true, partId, instancePathText(parent, &link),
                             "invalid instance modifier for the root");
        return ModifierOutcome::None;
    }
    best->markMatched();
    // The list is appended to, not cleared, and receives pointers into the modifier's own array,
    // which must outlive their use. This precedes the discard test, so a discarded instance still
    // hands over its brothers.
    for (uint32_t i = 0; i < best->addedBrotherCount; ++i) {
        brothers.push_back(&best->addedBrothers[i]);
    }
    node.instanceMetadataDocRefs = best->instanceMetadataDocuments;
    if ((best->loadFlags() & InstanceModifier::kDiscard) != 0) {
        return ModifierOutcome::Discard;
    }
    if (best->effectivities != nullptr) {
        // Effectivities already on the node are never overwritten: the conflict is reported and
        // the instance discarded.
        if (node.effectivityConfIds != nullptr) {
            context.addReportRow(true, partId, instancePathText(parent, &link),
                                 "invalid instance modifier, could not replace effectivity/conf of a link "
                                 "that is already configured");
            return ModifierOutcome::Discard;
        }
        node.effectivityConfIds = best->effectivities;
    }
    return ModifierOutcome::Applied;
}

}  // namespace tq::server::instancegraph
