/*
 * Turns an annotation document into scene nodes that carry views and captures, and builds a
 * second, generated document that indexes the names and texts of the groups.
 * parseAnnotationDocument drives the work: in each group the views come first, because captures
 * refer to them by index, and the index entry is written last. The same name sets feed the index
 * entry and a running SHA-256, whose result becomes the id of the index document. A parse failure
 * ends the work at once, while the groups and statistics filled by then stay as they are.
 */
#include "generator/retrieval/AnnotationDocuments.h"

#include <cmath>
#include <limits>

#include "generator/retrieval/DocumentTypeRegistry.h"
#include "generator/retrieval/PartRetriever.h"
#include "gravik/kxJson2Variant.h"
#include "kxAnnotation/kxCadAnnotationMetadata.h"
#include "kxOpenSSL/kxIoDeviceHash.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxDataStream.h"

namespace tq::server::instancegraph {

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;
using List = kx::kxVariant::kxVariantListImpl;
using TextSet = std::set<std::string>;

const char kWhiteSpace[] = " \t\n\v\f\r";

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(kWhiteSpace);
    // Without this exit substr would be called with npos as its start and throw.
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(kWhiteSpace);
    // Both positions are inclusive, hence the + 1: for " ab " first is 1 and last is 2, which
    // gives a length of 2.
    return text.substr(first, last - first + 1);
}

List textList(const TextSet& texts) {
    List list;
    list.reserve(texts.size());
    for (const std::string& text : texts) {
        list.emplace_back(text);
    }
    return list;
}

// Reads the three-number member key of reader into out; anything else leaves out as it was.
void readOptionalVector(const jsonschema::ObjectReader& reader, const char* key, Wm4::Vector3<float>& out) {
    const kx::kxVariant* value = reader.find(key);
    if (value != nullptr) {
        readVector3f(*value, out);
    }
}

}  // namespace

// Walks the item tree with its own stack instead of recursion, so deep nesting does not use up the
// call stack. Counts are added to what record already holds, so a caller that wants the figures of
// one tree passes a fresh record. The segments set is optional; with a null pointer only the
// figures are gathered.
void collectTextSegments(const kx::svg::ItemInterface& item, AnnotationTextRecord& record) {
    std::vector<const kx::svg::ItemInterface*> pending{&item};
    while (!pending.empty()) {
        const kx::svg::ItemInterface* at = pending.back();
        pending.pop_back();
        if (at->getKind() == kx::svg::KindText) {
            const std::string& text = static_cast<const kx::svg::Text*>(at)->text;
            ++record.segmentCount;
            // Sizes are bytes of the untrimmed text, while the set below gets the trimmed form: "
            // ab " counts as 4 and is stored as "ab". A repeated text is counted each time but
            // stored once, and a blank one is stored as an empty string.
            record.byteCount += text.size();
            record.segmentSizes.push_back(static_cast<int64_t>(text.size()));
            if (record.segments != nullptr) {
                record.segments->insert(trimmed(text));
            }
        }
        // Tested for text items as well, so the children of an item that is both text and node are
        // visited too.
        if (at->isNode()) {
            const auto& children = static_cast<const kx::svg::Node*>(at)->getChildren();
            // Last child first on the stack, so that the children are visited in order.
            for (auto child = children.rbegin(); child != children.rend(); ++child) {
                pending.push_back(child->get());
            }
        }
    }
}

bool readVector3f(const kx::kxVariant& value, Wm4::Vector3<float>& out) {
    return kx::kxCadAnnotation::Vector3fFromJson(value, out);
}

// Scales v to length 1, or sets it to zero when it has no direction: (0, 3, 4) has length 5 and
// becomes (0, 0.6, 0.8). The capture readers rely on the zero result to recognise an unusable
// vector.
void normalizeVector3f(Wm4::Vector3<float>& v) {
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const float inverse = length == 0.0f ? 0.0f : 1.0f / length;
    // A NaN component ends here through its inverse, which is not finite. Components as small as
    // 1e-30 have squares that underflow to 0, so such a vector counts as having no length.
    if (length == 0.0f || !std::isfinite(inverse)) {
        v = Wm4::Vector3<float>(0.0f, 0.0f, 0.0f);
        return;
    }
    v = Wm4::Vector3<float>(v[0] * inverse, v[1] * inverse, v[2] * inverse);
}

namespace {

using TextStatistics = kx::NumericStatistics<int64_t>[AnnotationTextStatisticCount];

// Names and texts of one group, in the order they enter the index entry and its digest.
struct GroupTexts {
    // Being sets, they drop repeats and iterate in ascending order, so the order of views and
    // texts within a group affects neither its index entry nor the digest.
    TextSet annotationNames, viewNames, captureNames, segments;
};

// Has to succeed before anything is streamed into the device; finishIndexDigest ends what is begun
// here.
bool beginIndexDigest(kx::kxIoDeviceHash& digestDevice, MessageList& errors) {
    if (!digestDevice.beginDelegation(nullptr, kx::kxIoDevice::Write)) {
        errors.push_back("Fail to compute annot md doc id " + digestDevice.getDeviceErrorMsg());
        return false;
    }
    return true;
}

void addAnnotationTextStatistics(TextStatistics& statistics, const kx::kxCadAnnotation& annotation,
                                 GroupTexts& texts) {
    statistics[TextSizePerAnnotationName].add(static_cast<int64_t>(annotation.GetName().size()));
    texts.annotationNames.insert(annotation.GetName());
    if (!annotation.getContent()) {
        return;
    }
    // A fresh record keeps the figures per annotation, while its segments pointer leads to the set
    // shared by the whole group.
    AnnotationTextRecord record;
    record.segments = &texts.segments;
    collectTextSegments(*annotation.getContent(), record);
    // An annotation without text adds no zero samples, so these three statistics cover only
    // annotations that have text. Segments "ab" and "cde" give one size sample of 5, one count
    // sample of 2 and the segment samples 2 and 3.
    if (record.segmentCount != 0) {
        statistics[TextSizePerAnnotation].add(static_cast<int64_t>(record.byteCount));
        statistics[TextSegmentsPerAnnotation].add(record.segmentCount);
        for (const int64_t size : record.segmentSizes) {
            statistics[TextSizePerTextSegment].add(size);
        }
    }
}

// Appends the views to metadata in document order and stops at the first bad one. Skipping a bad
// view instead would shift the later ones and make the view indexes in the captures point at the
// wrong view.
bool parseGroupViews(TextStatistics& statistics, const jsonschema::ObjectReader& group,
                     ParsedAnnotationGroup& parsed, kx::kxCadAnnotationMetadata& metadata, GroupTexts& texts,
                     MessageList& errors, MessageList& warnings) {
    const jsonschema::ArrayReader views = group.getArray("views");
    for (size_t v = 0; v < views.size(); ++v) {
        const Map* viewMap = views.at(v).toMap();
        // An array element that is not a map becomes a null view and takes the same failure path
        // as a view that cannot be parsed.
        kx::kxPointer<kx::kxCadAnnotationView> view(
            viewMap != nullptr ? kx::kxCadAnnotationView::FromVariantMap(*viewMap, errors, warnings)
                               : nullptr);
        if (!view) {
            errors.emplace_back("fail to parse annotation view");
            return false;
        }
        if (view->getAnnotations().empty()) {
            errors.push_back("view '" + view->GetName() + "' is empty");
            return false;
        }
        statistics[TextSizePerViewName].add(static_cast<int64_t>(view->GetName().size()));
        texts.viewNames.insert(view->GetName());
        metadata.editViews().push_back(view);
        parsed.annotationCount += static_cast<uint32_t>(view->getAnnotations().size());
        ++parsed.viewCount;
        for (const kx::kxPointer<kx::kxCadAnnotation>& annotation : view->getAnnotations()) {
            addAnnotationTextStatistics(statistics, *annotation, texts);
        }
    }
    // Only a group whose views array has no elements gets here with an empty list, since a bad
    // view has already returned.
    if (metadata.getViews().empty()) {
        errors.emplace_back("annotation document is empty (no valid views)");
        return false;
    }
    return true;
}

// A target may stand alone, but a camera needs one. A camera value that is not a map counts as no
// camera, and a capture with neither is accepted.
bool readCaptureCamera(const jsonschema::ObjectReader& reader, const std::string& name,
                       kx::kxCadCapture& capture, MessageList& errors) {
    const kx::kxVariant* camera = reader.find("camera");
    const bool hasCamera = camera != nullptr && camera->isMap();
    const kx::kxVariant* target = reader.find("target");
    if (hasCamera && target == nullptr) {
        errors.push_back("'target' should be specified with 'camera' in capture " + name);
        return false;
    }
    if (target != nullptr) {
        // Set before the value has been read; on a false return parseCapture drops the whole
        // capture, so a half-filled one is never stored.
        capture.hasTarget = true;
        if (!readVector3f(*target, capture.target)) {
            errors.push_back("Fail to parse 'target' in capture " + name);
            return false;
        }
        if (hasCamera) {
            capture.hasCamera = true;
            const jsonschema::ObjectReader cameraReader = reader.getObject("camera");
            readOptionalVector(cameraReader, "location", capture.cameraLocation);
            readOptionalVector(cameraReader, "up", capture.cameraUp);
            // Without an "up" member the value the capture was constructed with is normalised and
            // tested in the same way.
            normalizeVector3f(capture.cameraUp);
            // A normalised vector has a length of about 1 and a vector without direction has 0, so
            // 0.5 separates them without depending on rounding.
            if (capture.cameraUp.Length() < 0.5f) {
                errors.push_back("Fail to parse 'up' in capture " + name);
                return false;
            }
        }
    }
    return true;
}

// The cut plane is optional: when the member is absent or not a map, the capture is left alone and
// the result is true.
bool readCaptureCutPlane(const jsonschema::ObjectReader& reader, const std::string& name,
                         kx::kxCadCapture& capture, MessageList& errors) {
    if (const kx::kxVariant* cut = reader.find("cutplane"); cut != nullptr && cut->isMap()) {
        capture.hasCutPlane = true;
        const jsonschema::ObjectReader cutReader = reader.getObject("cutplane");
        readOptionalVector(cutReader, "origin", capture.cutPlaneOrigin);
        readOptionalVector(cutReader, "normal", capture.cutPlaneNormal);
        normalizeVector3f(capture.cutPlaneNormal);
        // The same length test as for the camera's up vector, here because a plane needs a
        // direction for its normal.
        if (capture.cutPlaneNormal.Length() < 0.5f) {
            errors.push_back("Fail to parse 'normal' in capture " + name);
            return false;
        }
    }
    return true;
}

// Replaces the view and annotation indexes of the document by the view and annotation objects held
// in metadata. It therefore needs the complete view list that parseGroupViews builds. An absent
// member, or one that is not a list, is accepted and adds nothing.
bool readCaptureVisibilities(const jsonschema::ObjectReader& reader, const std::string& name,
                             const kx::kxCadAnnotationMetadata& metadata, kx::kxCadCapture& capture,
                             MessageList& errors) {
    if (const kx::kxVariant* shown = reader.find("annotationvisibility");
        shown != nullptr && shown->isList()) {
        const jsonschema::ArrayReader visibilities = reader.getArray("annotationvisibility");
        for (size_t i = 0; i < visibilities.size(); ++i) {
            const jsonschema::ObjectReader entry = visibilities.objectAt(i);
            capture.visibilities.emplace_back();
            // The reference is used within this turn of the loop only, as the next emplace_back
            // may move the entries.
            kx::kxCadCapture::kxCadAnnotationViewVisibility& visibility = capture.visibilities.back();
            visibility.isWhiteList = entry.getBool("iswhitelist");
            // The cast turns a negative index into a huge one, so the single comparison below
            // rejects both ends: -1 becomes 18446744073709551615.
            const uint64_t viewIndex = static_cast<uint64_t>(entry.getInteger("viewindex"));
            if (viewIndex >= metadata.getViews().size()) {
                errors.push_back("view index out of bound in capture " + name);
                return false;
            }
            visibility.view = metadata.getViews()[viewIndex];
            const auto& annotations = visibility.view->getAnnotations();
            const jsonschema::ArrayReader indexes = entry.getArray("annotationsindexes");
            for (size_t k = 0; k < indexes.size(); ++k) {
                const uint64_t index = static_cast<uint64_t>(indexes.at(k).toInteger());
                // Indexes count within the chosen view, not across the group: with views of 3 and
                // 2 annotations, index 3 is out of range in both.
                if (index >= annotations.size()) {
                    errors.push_back("annot index out of bound in capture " + name);
                    return false;
                }
                visibility.annotations.push_back(annotations[index]);
            }
        }
    }
    return true;
}

// Builds one capture and adds it to captureMetadata only after all three readers have accepted it.
// Its name enters the statistics and the name set before that, so a capture that fails has already
// been counted.
bool parseCapture(TextStatistics& statistics, const jsonschema::ObjectReader& reader,
                  const kx::kxCadAnnotationMetadata& metadata, kx::kxCadCaptureMetaData& captureMetadata,
                  GroupTexts& texts, MessageList& errors) {
    kx::kxPointer<kx::kxCadCapture> capture(new kx::kxCadCapture());
    capture->captureVersion = 2;
    const std::string name = reader.getString("name");
    capture->SetName(name);
    statistics[TextSizePerCaptureName].add(static_cast<int64_t>(name.size()));
    texts.captureNames.insert(name);
    if (!readCaptureCamera(reader, name, *capture, errors) ||
        !readCaptureCutPlane(reader, name, *capture, errors) ||
        !readCaptureVisibilities(reader, name, metadata, *capture, errors)) {
        return false;
    }
    captureMetadata.editCaptures().push_back(capture);
    return true;
}

// Runs after parseGroupViews, whose views the captures refer to. Captures are optional: an absent
// member, another type or an empty list leaves the node without capture metadata and still
// succeeds. One bad capture fails the whole group.
bool parseGroupCaptures(TextStatistics& statistics, const jsonschema::ObjectReader& group,
                        const kx::kxCadAnnotationMetadata& metadata, ParsedAnnotationGroup& parsed,
                        GroupTexts& texts, MessageList& errors) {
    const kx::kxVariant* captures = group.find("captures");
    if (captures == nullptr || !captures->isList()) {
        return true;
    }
    const jsonschema::ArrayReader captureArray = group.getArray("captures");
    kx::kxPointer<kx::kxCadCaptureMetaData> captureMetadata(new kx::kxCadCaptureMetaData());
    for (size_t c = 0; c < captureArray.size(); ++c) {
        if (!parseCapture(statistics, captureArray.objectAt(c), metadata, *captureMetadata, texts, errors)) {
            return false;
        }
    }
    if (!captureMetadata->getCaptures().empty()) {
        parsed.node->setMetadata(captureMetadata.get());
        parsed.captureCount += static_cast<uint32_t>(captureMetadata->getCaptures().size());
    }
    return true;
}

// Writes each value to the digest and to the index entry side by side. The order of the digest
// writes is part of the id, so changing it gives other ids for the same content. A value added to
// the entry alone would not be reflected in the id.
void appendGroupIndexEntry(const ParsedAnnotationGroup& parsed, const GroupTexts& texts,
                           kx::kxDataStream& digest, List& indexGroups) {
    Map entry;
    digest << parsed.type;
    entry["type"] = parsed.type;
    digest << parsed.name;
    entry["name"] = parsed.name;
    digest.writeContainer(texts.annotationNames);
    entry["annotation_names"] = textList(texts.annotationNames);
    digest.writeContainer(texts.viewNames);
    entry["view_names"] = textList(texts.viewNames);
    digest.writeContainer(texts.captureNames);
    entry["capture_names"] = textList(texts.captureNames);
    digest.writeContainer(texts.segments);
    entry["annotation_text_segments"] = textList(texts.segments);
    indexGroups.emplace_back(std::move(entry));
}

// Fills parsed step by step, so after a failure it keeps what was read until then. Only a group
// that gets through both views and captures adds to the digest and to indexGroups.
bool parseAnnotationGroup(TextStatistics& statistics, const jsonschema::ObjectReader& group,
                          ParsedAnnotationGroup& parsed, kx::kxDataStream& digest, List& indexGroups,
                          MessageList& errors, MessageList& warnings) {
    parsed.name = group.getString("name");
    parsed.type = group.getString("type");
    parsed.node = new kx::kxNode();
    statistics[TextSizePerGroupName].add(static_cast<int64_t>(parsed.name.size()));
    statistics[TextSizePerGroupType].add(static_cast<int64_t>(parsed.type.size()));

    // New for each group, so that names and texts of one group do not turn up in the index entry
    // of the next.
    GroupTexts texts;
    kx::kxPointer<kx::kxCadAnnotationMetadata> metadata(new kx::kxCadAnnotationMetadata());
    if (!parseGroupViews(statistics, group, parsed, *metadata, texts, errors, warnings)) {
        return false;
    }
    parsed.node->setMetadata(metadata.get());
    if (!parseGroupCaptures(statistics, group, *metadata, parsed, texts, errors)) {
        return false;
    }
    appendGroupIndexEntry(parsed, texts, digest, indexGroups);
    return true;
}

bool finishIndexDigest(kx::kxIoDeviceHash& digestDevice, kx::kxDataStream& digest, std::string& indexId,
                       MessageList& errors) {
    // The single writes are not checked where they happen; the state of the stream is tested here,
    // before the digest is closed and read.
    if (!digest.good()) {
        errors.push_back("Fail to compute annot md doc id " + digest.getErrorMsg());
        return false;
    }
    if (!digestDevice.endDelegation()) {
        errors.push_back("Fail to compute annot md doc id " + digestDevice.getDeviceErrorMsg());
        return false;
    }
    const std::vector<unsigned char>& sum = digestDevice.getDigest();
    // The 32 bytes of a SHA-256 sum become 43 characters without padding, which makes the id 60
    // characters long with its prefix.
    indexId =
        "annot_index_data_" + kx::base64Encode(sum.data(), sum.size(), kx::Base64CharSet::UrlSafeUnpadded);
    return true;
}

// The index document's record, marked requested and generated; null when refused or already known.
// Out of line: inlined into its caller, GCC's sanitizer build takes the held bucket for uninitialized.
__attribute__((noinline)) GeneratedDocument* registerIndexDocument(RetrieverThreadContext& context,
                                                                   const std::string& indexId,
                                                                   MessageList& errors) {
    bool alreadyKnown = false;
    // A non-empty entry comes back with its bucket held, so both paths that follow the empty check
    // unlock before they return.
    TableEntry<tDocumentInfo> registered =
        requestDocument<DocType_PartMetadata>(context, indexId, context.getRetriever().metadataDocuments,
                                              context.generatedDocumentPool, false, alreadyKnown);
    if (registered.empty()) {
        return nullptr;
    }
    // The id depends on the source document's id and on its groups, and meeting it a second time
    // is treated as an error, not as a chance to reuse the record.
    if (alreadyKnown) {
        errors.emplace_back("Got an AnnotationIndexDataDoc id conflict !!");
        registered.unlock();
        return nullptr;
    }
    GeneratedDocument* record = static_cast<GeneratedDocument*>(registered.record);
    record->ts = 1;
    // Sets two flags, clears one and keeps the others, all while the entry is still locked. The
    // bit operators work in int, hence the cast back.
    record->flags =
        static_cast<uint8_t>((record->flags | tDocumentInfo::kRequested | tDocumentInfo::kGenerated) &
                             ~tDocumentInfo::kEmptyMetadata);
    registered.unlock();
    return record;
}

// Wraps the groups in the layout of a part metadata document, with the same ts of 1 as its record,
// and stores the JSON text as the record's content. The list is moved from, so the caller cannot
// use it afterwards.
void writeIndexDocument(RetrieverThreadContext& context, const std::string& indexId, List&& indexGroups,
                        GeneratedDocument& record) {
    Map generated;
    generated["annotation_groups"] = std::move(indexGroups);
    Map metadataMap;
    metadataMap["perlanth_generated"] = std::move(generated);
    Map document;
    document["ts"] = static_cast<int64_t>(1);
    document["type"] = "partmetadata";
    document["id"] = indexId;
    document["metadata"] = std::move(metadataMap);
    std::string text;
    if (kx::json::Json2Variant::Convert(document, text, false)) {
        // The text is local to this function, so the bytes are copied into the context's pool for
        // the record to refer to.
        record.content = copyPooledBytes(context.annotationIndexPool, text.data(), text.size());
    }
}

}  // namespace

// Appends one entry to groups for each group it starts, including one that then fails.
// indexDocument is assigned only once the record is registered; before that it keeps the caller's
// value.
bool parseAnnotationDocument(RetrieverThreadContext& context, const jsonschema::ObjectReader& root,
                             std::vector<ParsedAnnotationGroup>& groups, GeneratedDocument*& indexDocument,
                             MessageList& errors, MessageList& warnings) {
    kx::kxIoDeviceHash digestDevice(kx::kxIoDeviceHash::IdSha256);
    if (!beginIndexDigest(digestDevice, errors)) {
        return false;
    }
    kx::kxDataStream digest(digestDevice, kx::kxDataStream::LittleEndian);
    // The source document's id is hashed first, so two documents with identical groups still get
    // different index ids.
    digest << root.getString("id");

    List indexGroups;
    // The list may already hold messages from the caller, so only its growth from here on counts.
    const size_t errorsBefore = errors.size();
    const jsonschema::ArrayReader groupArray = root.getArray("groups");
    for (size_t g = 0; g < groupArray.size(); ++g) {
        groups.emplace_back();
        if (!parseAnnotationGroup(context.textStatistics, groupArray.objectAt(g), groups.back(), digest,
                                  indexGroups, errors, warnings)) {
            return false;
        }
    }

    std::string indexId;
    if (!finishIndexDigest(digestDevice, digest, indexId, errors)) {
        return false;
    }
    // Registration has to wait until all groups are hashed, since the id is not known earlier.
    GeneratedDocument* record = registerIndexDocument(context, indexId, errors);
    if (record == nullptr) {
        return false;
    }
    indexDocument = record;
    writeIndexDocument(context, indexId, std::move(indexGroups), *record);
    // Messages can be added without any step failing, for instance while parsing a view that is
    // still returned. The result is then false although the index document has been registered and
    // written.
    return errors.size() <= errorsBefore;
}

}  // namespace tq::server::instancegraph
