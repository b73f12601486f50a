/*
 * Copies parsed annotation groups into pooled records, each holding its node as serialized by the
 * context's geometry driver. The groups pass one after another through the context's single decode
 * buffer, which is cleared before a save and copied into the data pool after it. A group that
 * fails to save is skipped and counted, and the remaining ones still go through.
 */
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "base/kxIoDeviceByteContainer.h"
#include "generator/retrieval/AnnotationDocuments.h"
#include "generator/retrieval/RetrieverThreadContext.h"

namespace tq::server::instancegraph {

const uint32_t* copyPooledBytes(kx::PagedMemoryPool<uint32_t>& pool, const void* data, size_t size) {
    if (size == 0 || size >= std::numeric_limits<uint32_t>::max()) {
        return nullptr;
    }
    // Four bytes for the length, size for the data and one spare byte, rounded up to whole words:
    // 3 bytes of data need 8, so 2 words; 4 bytes need 9, so 3 words.
    const uint64_t bytes = std::max<uint64_t>(uint64_t(size) + 5, 8);
    uint32_t* words = pool.allocate((bytes + 3) / 4);
    words[0] = static_cast<uint32_t>(size);
    std::memcpy(words + 1, data, size);
    return words;
}

bool streamAnnotationGroups(RetrieverThreadContext& context, const std::vector<ParsedAnnotationGroup>& groups,
                            tAnnotationDoc& document) {
    document.groups = groups.empty() ? nullptr : context.annotationGroupPool.allocate(groups.size());
    document.groupCount = 0;
    if (groups.empty()) {
        return true;
    }
    uint32_t failures = 0;
    AnnotationGroupInfo* next = document.groups;
    for (const ParsedAnnotationGroup& group : groups) {
        AnnotationGroupInfo& record = *next;
        // Resets the slot, since a group that failed just before may have left its texts and
        // counts in it.
        record = AnnotationGroupInfo();
        record.typeName = copyPooledBytes(context.annotationDataPool, group.type.data(), group.type.size());
        record.name = copyPooledBytes(context.annotationDataPool, group.name.data(), group.name.size());
        record.annotationCount = group.annotationCount;
        record.viewCount = group.viewCount;
        record.captureCount = group.captureCount;

        context.decodeBuffer.clear();
        kx::kxIoDeviceByteContainer<std::vector<uint8_t>> device(context.decodeBuffer);
        if (!context.geometryDriver.saveData(device, kx::kxPointer<kx::kxObject>(group.node.get()), nullptr,
                                             true)) {
            // next stays put, so the following group reuses this slot and the records stay
            // contiguous: if the second of three groups fails, the third lands in slot 1 and
            // groupCount becomes 2.
            ++failures;
            continue;
        }
        uint64_t written = 0;
        uint64_t uncompressed = 0;
        context.geometryDriver.getLastSaveByteCount(written, uncompressed);
        record.data = copyPooledBytes(context.annotationDataPool, context.decodeBuffer.data(),
                                      context.decodeBuffer.size());
        record.uncompressedSize = static_cast<uint32_t>(uncompressed);
        ++next;
    }
    document.groupCount = static_cast<uint32_t>(next - document.groups);
    if (failures != 0) {
        context.errors.push_back("Error while streaming " + std::to_string(failures) +
                                 " annotation group(s)");
        return false;
    }
    return true;
}

}  // namespace tq::server::instancegraph
