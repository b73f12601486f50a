#pragma once

// Transformations of the instance graph, stored once each in the "XForms" table and referred to by
// xform id.
//
// Encoding (1 to 49 bytes, IEEE single precision little-endian): a flags byte (0x01 translation,
// 0x02 rotation, 0x04 scale, 0x08 full matrix, 0x80 world transform), then
//  - with 0x08: the translation (3 floats) and the matrix row by row (9 floats), nothing else;
//  - otherwise, each when present: the translation, the rotation as a unit quaternion w, x, y, z,
//    the scale.
// The identity is the flags byte alone (0x00, or 0x80 for a world transform).
//
// Declaration: each instancing thread owns an XFormDeclarer; the map and the id counter are shared.
// Equal encodings get one record and one id; the first declaration (the root's identity) gets 1.
// A thread finds the records it met before in its declarer, without the map's lock.

#include <array>
#include <atomic>
#include <cstdint>

#include "generator/records/InstanceGraphHashers.h"
#include "generator/records/InstanceGraphRecords.h"
#include "kxPgDatabase/kxPostgreCopyStreamWriter.h"
#include "kxSystem/kxNumericStatistics.h"
#include "kxSystem/kxPagedMemoryPool.h"
#include "kxSystem/kxThreadSafeMap.h"
#include "wm4/kxGenericTransformation.h"

namespace tq::server::instancegraph {

// The distinct transformations of a build; values point into the declarers' pools.
using XFormMap = kx::ThreadSafeMap<const tXFormInfo*, tXFormInfo*, XFormInfoHasher, 32,
                                   kx::EmptyBucketStorage, XFormInfoLess>;

// Per-thread declaration state.
struct XFormDeclarer {
    // Pool sizes in bytes (the workers' pools: 1 MiB pages, a first page of 104857 bytes).
    XFormDeclarer(uint64_t growthPageSize, uint64_t firstPageSize) : pool(growthPageSize, firstPageSize) {}
    XFormDeclarer(const XFormDeclarer&) = delete;
    XFormDeclarer& operator=(const XFormDeclarer&) = delete;

    // Adds the uses held back (with holdUses) to their records: of one slot, of every slot.
    void flushUse(size_t slot);
    void flushUses();

    uint32_t hash = 0;                     // hash of the last looked-up encoding
    kx::PagedMemoryPool<tXFormInfo> pool;  // "XFormInfo": records of this thread
    const tXFormInfo* last = nullptr;      // record of the last lookup, in the map
    uint32_t lastSlot = 0;                 // its place in recent
    // Records found or entered by this thread, by the low bits of their hash: entered records do
    // not change but for their use count, so they are compared without the bucket lock.
    std::array<const tXFormInfo*, 4096> recent{};
    // With holdUses, the uses of recent[i] met through the two shortcuts are counted in pendingUses[i]
    // instead of the record's shared counter, until the slot takes another record or flushUses: the
    // counts stay right once every declarer is flushed, and threads that meet the same
    // transformations do not share a cache line per use.
    bool holdUses = false;
    std::array<uint32_t, 4096> pendingUses{};
};

// Writes the encoding of xform into out (49 bytes of room); returns its length.
uint8_t encodeXForm(const kx::kxGenericTransformation<float>& xform, bool isWorldXForm, uint8_t* out);

// The unit quaternion (w, x, y, z) of a rotation matrix.
void rotationToQuaternion(const Wm4::Matrix3<float>& m, float quaternion[4]);

// The xform id of xform (null: the identity) with its world flag; enters a new encoding in map with
// the next id of nextXFormId. Any thread, each with its own declarer; the use counts lag behind by
// what a declarer with holdUses holds until it is flushed.
uint32_t declareXForm(XFormMap& map, std::atomic<uint32_t>& nextXFormId,
                      const kx::kxGenericTransformation<double>* xform, bool isWorldXForm,
                      XFormDeclarer& declarer);

// Accumulators of the "XForms" rows: the use counts of all transformations and of all but the
// identity (id 1).
struct XFormRowStatistics {
    explicit XFormRowStatistics(uint64_t reserve) : all(1), withoutIdentity(1) {
        all.reserve(reserve);
        withoutIdentity.reserve(reserve);
    }
    kx::NumericStatistics<int64_t> all;
    kx::NumericStatistics<int64_t> withoutIdentity;
};

// One row of "XForms" ("xformid" integer, "xform" bytea) for record, counted in statistics. False
// when the writer refused the row.
bool writeXFormRow(kx::pg::kxPostgreCopyStreamWriter& writer, const tXFormInfo& record,
                   XFormRowStatistics& statistics);

}  // namespace tq::server::instancegraph
