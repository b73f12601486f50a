/*
 * Packs transformations into short byte records, gives equal records one shared id and use count,
 * and writes the records out as table rows. A declaration is encoded first and then looked up in
 * three stages: the declarer's last record, its table of recent records, and the shared map under
 * a bucket lock. Uses counted through the first two stages may be held in the declarer, so
 * flushUses has to run before writeXFormRow reads the counts.
 */
#include "generator/instancegraph/XFormDeclaration.h"

#include <cmath>
#include <cstring>

#include "generator/records/XFormPrecision.h"

namespace tq::server::instancegraph {

namespace {

uint8_t* putFloats(uint8_t* out, const float* values, int count) {
    // The layout is little-endian; so is every machine this builds for.
    static_assert(sizeof(float) == 4, "IEEE single precision");
    // The floats follow a single flag byte and so may be unaligned, which memcpy allows.
    std::memcpy(out, values, static_cast<size_t>(count) * sizeof(float));
    return out + count * 4;
}

}  // namespace

// Writes w, x, y, z and expects a pure rotation, without scale. The identity has trace 3, so r =
// 2, w = 1 and x, y, z are 0.
void rotationToQuaternion(const Wm4::Matrix3<float>& m, float quaternion[4]) {
    const float trace = m(0, 0) + m(1, 1) + m(2, 2);
    float* xyz = quaternion + 1;
    // A positive trace makes r greater than 1, so the division by it stays accurate.
    if (trace > 0.0f) {
        const float r = std::sqrt(trace + 1.0f);
        quaternion[0] = 0.5f * r;
        const float f = 0.5f / r;
        xyz[0] = (m(2, 1) - m(1, 2)) * f;
        xyz[1] = (m(0, 2) - m(2, 0)) * f;
        xyz[2] = (m(1, 0) - m(0, 1)) * f;
        return;
    }
    static const int next[3] = {1, 2, 0};
    // Starting from the largest diagonal element keeps r away from zero. A half turn about x has
    // the diagonal 1, -1, -1: i = 0, r = 2, and the result is x = 1 with w, y and z 0.
    int i = 0;
    if (m(1, 1) > m(0, 0)) {
        i = 1;
    }
    if (m(2, 2) > m(i, i)) {
        i = 2;
    }
    const int j = next[i];
    const int k = next[j];
    const float r = std::sqrt(m(i, i) - m(j, j) - m(k, k) + 1.0f);
    xyz[i] = 0.5f * r;
    const float f = 0.5f / r;
    quaternion[0] = (m(k, j) - m(j, k)) * f;
    xyz[j] = (m(j, i) + m(i, j)) * f;
    xyz[k] = (m(k, i) + m(i, k)) * f;
}

// Returns the length including the flag byte, and out needs room for 49 bytes, the size of a full
// matrix with translation. The identity takes 1 byte; a plain translation takes 13, with flags
// 0x01, or 0x81 as a world transformation.
uint8_t encodeXForm(const kx::kxGenericTransformation<float>& xform, bool isWorldXForm, uint8_t* out) {
    uint8_t flags = isWorldXForm ? 0x80 : 0x00;
    uint8_t* cursor = out + 1;
    if (!xform.IsIdentity()) {
        const float* translation = xform.GetTranslate();
        if (!xform.IsRSMatrix()) {
            flags |= 0x08;
            cursor = putFloats(cursor, translation, 3);
            cursor = putFloats(cursor, xform.GetMatrix(), 9);
        } else {
            // Compared by value, so a translation of -0.0 is left out like 0.0, whereas the
            // rotation below is compared by its bits.
            if (translation[0] != 0.0f || translation[1] != 0.0f || translation[2] != 0.0f) {
                flags |= 0x01;
                cursor = putFloats(cursor, translation, 3);
            }
            const Wm4::Matrix3<float>& rotation = xform.GetRotate();
            if (std::memcmp(static_cast<const float*>(rotation),
                            static_cast<const float*>(Wm4::Matrix3<float>::IDENTITY),
                            9 * sizeof(float)) != 0) {
                flags |= 0x02;
                float quaternion[4];
                rotationToQuaternion(rotation, quaternion);
                cursor = putFloats(cursor, quaternion, 4);
            }
            const float* scale = xform.GetScale();
            if (scale[0] != 1.0f || scale[1] != 1.0f || scale[2] != 1.0f) {
                flags |= 0x04;
                cursor = putFloats(cursor, scale, 3);
            }
        }
    }
    // The flags go in last, once it is known which parts were written.
    out[0] = flags;
    return static_cast<uint8_t>(cursor - out);
}

// Must run before recent[slot] is replaced, or the held uses would be added to another record.
void XFormDeclarer::flushUse(size_t slot) {
    if (pendingUses[slot] != 0) {
        const_cast<tXFormInfo*>(recent[slot])
            ->useCount.fetch_add(pendingUses[slot], std::memory_order_relaxed);
        pendingUses[slot] = 0;
    }
}

// Held uses stay in the declarer until this runs or their slot is given to another record.
void XFormDeclarer::flushUses() {
    for (size_t slot = 0; slot < recent.size(); ++slot) flushUse(slot);
}

namespace {

// One more use of recent[slot], the record of a shortcut.
void countUse(XFormDeclarer& declarer, uint32_t slot) {
    // Holding uses replaces an atomic update of a shared record by a plain increment in the
    // declarer.
    if (declarer.holdUses) {
        ++declarer.pendingUses[slot];
    } else {
        const_cast<tXFormInfo*>(declarer.recent[slot])->useCount.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

// Returns the id shared by all transformations with the same packed form. A null xform counts as a
// default-constructed one.
uint32_t declareXForm(XFormMap& map, std::atomic<uint32_t>& nextXFormId,
                      const kx::kxGenericTransformation<double>* xform, bool isWorldXForm,
                      XFormDeclarer& declarer) {
    const kx::kxGenericTransformation<float> single =
        xform != nullptr ? toSinglePrecision(*xform) : kx::kxGenericTransformation<float>();
    // The record is built in the pool before it is known to be new. Each path that finds an
    // existing record gives this one back, which must happen before another allocation from the
    // pool.
    tXFormInfo* record = declarer.pool.allocate(1);
    record->length = encodeXForm(single, isWorldXForm, record->packed);

    // Checked before hashing, so a run of equal transformations costs no hash; declarer.hash then
    // keeps its earlier value.
    const tXFormInfo* last = declarer.last;
    if (last != nullptr && *last == *record) {
        countUse(declarer, declarer.lastSlot);
        declarer.pool.releaseLast(record);
        return last->xformId;
    }
    declarer.hash = kx::HashHelper::Hash32(record->packed, record->length);
    const auto slot = static_cast<uint32_t>(declarer.hash % declarer.recent.size());
    const tXFormInfo*& recent = declarer.recent[slot];
    if (recent != nullptr && *recent == *record) {
        countUse(declarer, slot);
        declarer.pool.releaseLast(record);
        declarer.last = recent;
        declarer.lastSlot = slot;
        return recent->xformId;
    }
    declarer.flushUse(slot);
    uint32_t id = 0;
    {
        // The lookup and the insertion share one lock, so two threads declaring the same form
        // cannot both give it an id.
        auto bucket = map.lockBucketAt(declarer.hash);
        auto found = bucket.map().find(record);
        if (found != bucket.map().end()) {
            found->second->useCount.fetch_add(1, std::memory_order_relaxed);
            id = found->second->xformId;
            declarer.last = found->second;
        } else {
            // An id is drawn only for a new record, so finding an existing one uses up no number.
            // Id and count are set before the record becomes visible in the map.
            record->xformId = nextXFormId.fetch_add(1, std::memory_order_relaxed);
            record->useCount.store(1, std::memory_order_relaxed);
            bucket.map().emplace(record, record);
            id = record->xformId;
            declarer.last = record;
        }
    }
    recent = declarer.last;
    declarer.lastSlot = slot;
    // An id of 0 marks a record that did not enter the map; one that did must not be released,
    // since the map points to it. This relies on fresh records having id 0 and on nextXFormId
    // never handing out 0.
    if (record->xformId == 0) {
        declarer.pool.releaseLast(record);
    }
    return id;
}

bool writeXFormRow(kx::pg::kxPostgreCopyStreamWriter& writer, const tXFormInfo& record,
                   XFormRowStatistics& statistics) {
    const bool written = writer.startTuple(2) && writer.writeValue(static_cast<int32_t>(record.xformId)) &&
                         writer.writeRawData(record.packed, record.length) && writer.endTuple();
    const auto uses = static_cast<int64_t>(record.useCount.load(std::memory_order_relaxed));
    // Uses of id 1 count only towards the overall figure. Both statistics are updated even when
    // writing the row failed.
    if (record.xformId > 1) {
        statistics.withoutIdentity.add(uses);
    }
    statistics.all.add(uses);
    return written;
}

}  // namespace tq::server::instancegraph
