#pragma once

// Annotation documents: the parser that turns each group of a document into a scene node carrying
// its views and captures and builds the document's generated index document
// (AnnotationDocuments.cpp), and the streaming of the parsed groups into pooled group records
// (AnnotationGroupStreaming.cpp). Both run on a getter thread with its own context.
//
// Index id: "annot_index_data_" + the base64 text (URL-safe alphabet, no padding) of the SHA-256
// digest (kx::kxIoDeviceHash::IdSha256, streamed as written) of a little-endian kx::kxDataStream record: the
// document's "id" text, then per group its type text, its name text and four sorted text sets (annotation
// names, view names, capture names, trimmed text segments), each a u32 count and its texts. Equal annotation
// content gives equal ids.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "generator/records/InstanceGraphRecords.h"
#include "generator/retrieval/RetrievalMessages.h"
#include "gravik/kxJsonReaderViews.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSvg/kxSvgItems.h"
#include "kxSystem/kxPagedMemoryPool.h"
#include "wm4/Wm4Vector3.h"

namespace tq::server::instancegraph {

class RetrieverThreadContext;

// One group of a parsed annotation document; owned by the caller's vector.
struct ParsedAnnotationGroup {
    std::string name;
    std::string type;
    uint32_t annotationCount = 0;  // sum over the group's views
    uint32_t viewCount = 0;
    uint32_t captureCount = 0;
    // Carries a kx::kxCadAnnotationMetadata (the views) and, when the group has captures, a
    // kx::kxCadCaptureMetaData.
    kx::kxPointer<kx::kxNode> node;
};

// Parses the annotation document viewed by root: appends one element to groups per group read,
// registers the index document in the metadata-document table (its record in indexDocument, null
// until then) and adds the text sizes to the context's annotation statistics. errors and warnings
// are the context's lists; false when the document is refused (a message was appended to errors,
// possibly by the view reader). The groups appended before a failure stay in groups.
bool parseAnnotationDocument(RetrieverThreadContext& context, const jsonschema::ObjectReader& root,
                             std::vector<ParsedAnnotationGroup>& groups, GeneratedDocument*& indexDocument,
                             MessageList& errors, MessageList& warnings);

// Saves every group's node (compressed, through the context's geometry driver into its decode
// buffer) and fills document.groups with pooled records of the groups saved, in order, and
// document.groupCount with their number. False after appending "Error while streaming <n>
// annotation group(s)" to the context's errors when n groups could not be saved.
bool streamAnnotationGroups(RetrieverThreadContext& context, const std::vector<ParsedAnnotationGroup>& groups,
                            tAnnotationDoc& document);

// A counted byte array from pool: a u32 length n, the n bytes and a zero byte, in max(n + 5, 8) bytes
// rounded up to whole words; null for no bytes or 2^32 bytes or more.
const uint32_t* copyPooledBytes(kx::PagedMemoryPool<uint32_t>& pool, const void* data, size_t size);

// Per-annotation text gathering of collectTextSegments.
struct AnnotationTextRecord {
    uint64_t byteCount = 0;  // text bytes before trimming
    uint32_t segmentCount = 0;
    std::set<std::string>* segments = nullptr;  // the group's trimmed segments
    std::vector<int64_t> segmentSizes;          // byte length of each segment before trimming
};

// Visits item and its descendants in pre-order (an explicit stack: the depth comes from the input);
// each text item adds one segment: its byte length to the record, its text trimmed of leading and
// trailing " \t\n\v\f\r" to the segment set.
void collectTextSegments(const kx::svg::ItemInterface& item, AnnotationTextRecord& record);

// True when value is an array of exactly three numbers, then written to out as floats.
bool readVector3f(const kx::kxVariant& value, Wm4::Vector3<float>& out);

// v scaled to unit length in single precision; (0, 0, 0) when its length is 0 or its inverse is not
// finite.
void normalizeVector3f(Wm4::Vector3<float>& v);

}  // namespace tq::server::instancegraph
