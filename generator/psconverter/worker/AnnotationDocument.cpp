/*
 * Turns the annotation sets of a part into one document, each set as a group of saved views and,
 * on request, captures. While a set's views are written, generateAnnotationDocument fills a table
 * from view and annotation pointers to their positions in the output. writeCapture then uses this
 * table to write indexes in place of pointers, so views must be handled before captures and a
 * table serves one set. A capture that points outside its table is logged and dropped, while the
 * rest of the document stands.
 */
#include <map>

#include "generator/psconverter/worker/StructureDocuments.h"
#include "kxSystem/kxLogObject.h"

namespace tq {
namespace server {
namespace structure {

namespace {

struct ViewEntry {
    int64_t position = 0;                                       // index in the group's "views"
    std::map<const kx::kxCadAnnotation*, int64_t> annotations;  // index in the view's list
};
using ViewTable = std::map<const kx::kxCadAnnotationView*, ViewEntry>;

const char* const kInconsistent = "Inconsistent capture and annotation metadata";

// The capture object, or false when it names a view or annotation outside the set.
bool writeCapture(const kx::kxCadCapture& capture, const ViewTable& views,
                  kx::kxVariant::kxVariantMapImpl& out) {
    out["name"] = capture.GetName();
    if (capture.hasTarget) {
        out["target"] = kx::kxCadAnnotation::Vector3fToJson(capture.target);
        // A camera is written only beside a target; hasCamera without hasTarget leaves both keys
        // out.
        if (capture.hasCamera) {
            kx::kxVariant::kxVariantMapImpl camera;
            camera["location"] = kx::kxCadAnnotation::Vector3fToJson(capture.cameraLocation);
            camera["up"] = kx::kxCadAnnotation::Vector3fToJson(capture.cameraUp);
            out["camera"] = camera;
        }
    }
    if (capture.hasCutPlane) {
        kx::kxVariant::kxVariantMapImpl plane;
        plane["origin"] = kx::kxCadAnnotation::Vector3fToJson(capture.cutPlaneOrigin);
        plane["normal"] = kx::kxCadAnnotation::Vector3fToJson(capture.cutPlaneNormal);
        out["cutplane"] = plane;
    }
    bool consistent = true;
    kx::kxVariant::kxVariantListImpl visibilities;
    for (const kx::kxCadCapture::kxCadAnnotationViewVisibility& visibility : capture.visibilities) {
        // A null view is reported as inconsistent too, since the table holds no null view.
        auto view = views.find(visibility.view.get());
        if (view == views.end()) {
            KX_LOG_CRITICAL(nullptr) << kInconsistent;
            consistent = false;
            break;
        }
        kx::kxVariant::kxVariantMapImpl entry;
        entry["viewindex"] = view->second.position;
        entry["iswhitelist"] = visibility.isWhiteList;
        kx::kxVariant::kxVariantListImpl indexes;
        for (const kx::kxPointer<kx::kxCadAnnotation>& annotation : visibility.annotations) {
            auto found = view->second.annotations.find(annotation.get());
            if (found == view->second.annotations.end()) {
                KX_LOG_CRITICAL(nullptr) << kInconsistent;
                // The break leaves just the annotation loop, so the shortened entry is still added
                // below and later visibilities are still checked. The false result then makes the
                // caller discard the whole object.
                consistent = false;
                break;
            }
            indexes.emplace_back(found->second);
        }
        entry["annotationsindexes"] = indexes;
        visibilities.emplace_back(entry);
    }
    out["annotationvisibility"] = visibilities;
    return consistent;
}

}  // namespace

void generateAnnotationDocument(const PsPartDefinition& part, kx::kxVariant::kxVariantListImpl& documents,
                                bool extractCaptures) {
    if (part.annotationDocId.empty()) {
        return;
    }
    kx::kxVariant::kxVariantMapImpl document;
    document["id"] = part.annotationDocId;
    document["type"] = "annotation";
    kx::kxVariant::kxVariantListImpl groups;
    groups.reserve(part.annotations.size());
    for (const PsAnnotationEntry& set : part.annotations) {
        kx::kxVariant::kxVariantMapImpl group;
        group["name"] = set.name;
        group["type"] = "";
        ViewTable table;
        kx::kxVariant::kxVariantListImpl views;
        if (set.annotations) {
            for (const kx::kxPointer<kx::kxCadAnnotationView>& view : set.annotations->getViews()) {
                if (!view) {
                    continue;
                }
                ViewEntry& entry = table[view.get()];
                // Counts the views already written, not the slots of the source: for A, null, B
                // the null is skipped and B gets 1.
                entry.position = int64_t(views.size());
                // If a view occurs twice, operator[] returns the entry of its first occurrence;
                // the old indexes go and captures refer to the later copy.
                entry.annotations.clear();
                const auto& annotations = view->getAnnotations();
                for (size_t i = 0; i < annotations.size(); ++i) {
                    entry.annotations[annotations[i].get()] = int64_t(i);
                }
                kx::kxVariant::kxVariantMapImpl saved;
                view->saveToVariantMap(saved);
                views.emplace_back(saved);
            }
        }
        // One set without a usable view ends the function before documents is touched, so groups
        // already built for earlier sets are discarded as well.
        if (views.empty()) {
            return;
        }
        group["views"] = views;
        if (extractCaptures && set.captures) {
            kx::kxVariant::kxVariantListImpl captures;
            for (const kx::kxPointer<kx::kxCadCapture>& capture : set.captures->getCaptures()) {
                kx::kxVariant::kxVariantMapImpl object;
                if (capture && writeCapture(*capture, table, object)) {
                    captures.emplace_back(object);
                }
            }
            // Written even when the list is empty, for instance after each capture was dropped.
            group["captures"] = captures;
        }
        groups.emplace_back(group);
    }
    // A part with an annotationDocId but no sets still gets a document, with an empty groups list.
    document["groups"] = groups;
    documents.emplace_back(std::move(document));
}

}  // namespace structure
}  // namespace server
}  // namespace tq
