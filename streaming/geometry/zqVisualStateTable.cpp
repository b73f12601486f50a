/*
 * Keeps one byte of state bits per geometry id and, on a GPU-backed table, works out once a frame
 * which bits really changed. Edits write straight into the main buffer and only record their bits
 * as pending; updateTable later compares that buffer with the copy from the last synchronisation,
 * calls the client and uploads. Initialisation has to come first, because the bulk edits go
 * through an updater created there once the buffers have their size. A CPU-only table has no
 * previous copy, so it derives the visibility flag from the pending bits alone.
 */
#include "streaming/geometry/zqVisualStateTable.h"

#include <cstring>

#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxGenericPass.h"
#include "kxSceneGraph/kxScene.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "rendering/gpu/kxGPUTextureBuffer.h"
#include "streaming/geometry/zqVisualStateTableBufferUpdater.h"

namespace zq {

using kx::kxGPUTextureBuffer;

struct zqVisualStateTable::Private {
    // gpuBacked must stay declared before main: members are initialised in declaration order, and
    // main's initialiser reads it to choose its backing.
    explicit Private(kx::kxEngineInterface& e)
        : engine(&e),
          gpuBacked(e.needOpenGL()),
          main(kxGPUTextureBuffer::CC_1, kxGPUTextureBuffer::GT_U8, kxGPUTextureBuffer::BA_32,
               gpuBacked ? kxGPUTextureBuffer::GB_UNPACK_BUFFER : kxGPUTextureBuffer::GB_CPU_ONLY) {
        if (gpuBacked) {
            previous = std::make_unique<kxGPUTextureBuffer>(
                kxGPUTextureBuffer::CC_1, kxGPUTextureBuffer::GT_U8, kxGPUTextureBuffer::BA_32,
                kxGPUTextureBuffer::GB_CPU_ONLY);
        }
    }

    // The empty test matters for id 0: after a clear maxGeomId is 0, so the range test alone would
    // accept that id with no storage behind it.
    bool inRange(int id) const { return !main.empty() && id >= 0 && id <= maxGeomId; }
    uint8_t* bytes() { return static_cast<uint8_t*>(main.editData()); }

    kx::kxEngineInterface* engine;                 // not owned
    bool gpuBacked;                                // the engine needed OpenGL at construction
    kxGPUTextureBuffer main;                       // the states, uploaded when GPU backed
    std::unique_ptr<kxGPUTextureBuffer> previous;  // states as last synchronised; GPU backed only
    std::unique_ptr<zqVisualStateTableBufferUpdaterInterface> updater;  // null until initialisation
    zqVisualStateTableClient* client = nullptr;                         // not owned
    int maxGeomId = 0;
    uint8_t pendingBits = 255;      // OR of the bits touched since the last update; 255: full update
    bool transparentItems = false;  // bit 4 present at the last synchronisation
    bool visibilityChanged = true;  // cleared only by visibilityStateChanged
};

zqVisualStateTable::zqVisualStateTable(kx::kxEngineInterface& engine)
    : d(std::make_unique<Private>(engine)) {}

zqVisualStateTable::~zqVisualStateTable() = default;

void zqVisualStateTable::initializeVisualStateTable(int maxGeomId) {
    // Clearing comes before the range check, so a negative id also empties a table that was in
    // use.
    clearVisualStateTable();
    if (maxGeomId < 0) {
        return;
    }
    d->maxGeomId = maxGeomId;
    const uint32_t count = uint32_t(maxGeomId) + 1u;
    d->main.resizeBuffer(count);
    if (d->previous) {
        d->previous->resizeBuffer(count);
    }
    // If either buffer has no storage both are given up, because synchronisation walks them side
    // by side over the same length.
    if (d->main.empty() || (d->previous && d->previous->empty())) {
        KX_LOG_CRITICAL("memory") << "zqVisualStateTable fail to allocate the states of " << count
                                  << " geometries";
        clearVisualStateTable();
        return;
    }
    if (d->previous) {
        // The first synchronisation then reports every bit the initial states carry.
        std::memset(d->previous->editData(), 0, size_t(d->previous->getRealCPUBufferSizeByte()));
    }
    const uint64_t memory =
        d->main.getRealCPUBufferSizeByte() + (d->previous ? d->previous->getRealCPUBufferSizeByte() : 0);
    // Chosen only after the resize, since the updater fixes its block count from the main buffer
    // in its constructor.
    if (zqVisualStateTableSse2BufferUpdater::IsSupported()) {
        d->updater = std::make_unique<zqVisualStateTableSse2BufferUpdater>(&d->main, d->previous.get());
    } else {
        d->updater = std::make_unique<zqVisualStateTableUInt64BufferUpdater>(&d->main, d->previous.get());
    }
    KX_LOG_DEBUG("memory") << "zqVisualStateTable use "
                           << kx::kxStringUtils::humanizeNumberGeneric<uint64_t>(memory, 3, 1, true, true,
                                                                                 false)
                           << "B of memory and " << d->updater->getName() << " simd instructions";
    // Comes last because it does nothing without an updater.
    updateStateForAll(255, ST_USE_VERTEX_MATERIAL);
}

void zqVisualStateTable::clearVisualStateTable() {
    d->main.clearBuffer();
    if (d->previous) {
        d->previous->clearBuffer();
    }
    d->updater.reset();
    d->maxGeomId = 0;
    d->pendingBits = 255;
    d->visibilityChanged = true;
    d->transparentItems = false;
}

void zqVisualStateTable::setState(const std::vector<int>& ids, uint8_t bits) {
    for (int id : ids) {
        if (d->inRange(id)) d->bytes()[id] |= bits;
    }
    // Recorded without checking that an id was in range or a byte changed. A GPU-backed table
    // sorts that out when it compares; on a CPU-only table a pending visibility bit is enough to
    // raise the flag.
    d->pendingBits |= bits;
}

void zqVisualStateTable::setState(const int* ids, int count, uint8_t bits) {
    if (ids == nullptr || count <= 0) return;
    for (int i = 0; i < count; ++i) {
        if (d->inRange(ids[i])) d->bytes()[ids[i]] |= bits;
    }
    d->pendingBits |= bits;
}

void zqVisualStateTable::resetState(const std::vector<int>& ids, uint8_t bits) {
    for (int id : ids) {
        if (d->inRange(id)) d->bytes()[id] &= uint8_t(~bits);
    }
    d->pendingBits |= bits;
}

void zqVisualStateTable::resetState(const int* ids, int count, uint8_t bits) {
    if (ids == nullptr || count <= 0) return;
    for (int i = 0; i < count; ++i) {
        if (d->inRange(ids[i])) d->bytes()[ids[i]] &= uint8_t(~bits);
    }
    d->pendingBits |= bits;
}

void zqVisualStateTable::updateState(const std::vector<int>& ids, uint8_t mask, uint8_t value) {
    if (ids.empty()) return;
    for (int id : ids) {
        // With mask 13 and value 4, a byte of 41 becomes (41 AND NOT 13) OR 4 = 36.
        if (d->inRange(id)) d->bytes()[id] = uint8_t((d->bytes()[id] & ~mask) | value);
    }
    d->pendingBits |= mask;
}

void zqVisualStateTable::setStateForAll(uint8_t bits) {
    if (d->main.empty() || !d->updater) return;
    d->updater->setAll(bits);
    d->pendingBits |= bits;
}

void zqVisualStateTable::resetStateForAll(uint8_t bits) {
    if (d->main.empty() || !d->updater) return;
    d->updater->resetAll(bits);
    d->pendingBits |= bits;
}

void zqVisualStateTable::updateStateForAll(uint8_t mask, uint8_t value) {
    if (d->main.empty() || !d->updater) return;
    d->updater->updateAll(mask, value);
    d->pendingBits |= mask;
}

uint8_t zqVisualStateTable::getState(int id) const {
    return d->inRange(id) ? static_cast<const uint8_t*>(d->main.getData())[id] : 0;
}

bool zqVisualStateTable::hasTransparentItems() const { return d->transparentItems; }

void zqVisualStateTable::forceUpdate() {
    // 255 rules out the bit-64 shortcut, so the next updateTable on a GPU-backed table compares
    // everything and calls the client; the upload still depends on the outcome.
    d->pendingBits = 255;
    d->visibilityChanged = true;
}

bool zqVisualStateTable::visibilityStateChanged() {
    const bool changed = d->visibilityChanged;
    d->visibilityChanged = false;
    return changed;
}

void zqVisualStateTable::updateTable(bool& changed) {
    changed = false;
    // Nothing to compare or upload here: changed stays false and the client is not called. A
    // visibility flag that is already raised is left for visibilityStateChanged to clear.
    if (!d->gpuBacked || d->pendingBits == 0 || d->main.empty() || !d->updater) {
        if (!d->visibilityChanged) {
            d->visibilityChanged = (d->pendingBits & kVisibilityBits) != 0;
        }
        d->pendingBits = 0;
        return;
    }
    changed = true;
    // When bit 64 is the only one touched, the texture is uploaded without a comparison or a
    // client call. The previous copy stays as it was, so the next full pass still sees the
    // difference: 64 now and 2 a frame later are reported together as 66.
    if (d->pendingBits == ST_HIDELOWDEF) {
        d->main.uploadBufferToGPU();
        d->pendingBits = 0;
        return;
    }
    // Padding written by the bulk operations must never show as a change.
    const uint64_t used = uint64_t(d->maxGeomId) + 1u;
    const uint64_t allocated = d->previous->getRealCPUBufferSizeByte();
    if (allocated > used) {
        // Zero matches the previous copy, whose padding starts at zero and only ever receives
        // zeroed padding. It also keeps a bulk set of bit 4 from counting as a transparent item.
        std::memset(d->bytes() + used, 0, size_t(allocated - used));
    }
    uint8_t changedBits = 0;
    uint8_t presentBits = 0;
    d->updater->synchronize(changedBits, presentBits);
    bool copied = false;
    // Called after the comparison even when changedBits is 0; a client that copies makes the frame
    // count as changed and so triggers the upload too.
    if (d->client != nullptr) {
        copied = d->client->onVisualStatesChanged(*this, changedBits);
    }
    // Only raised here, never lowered, so changes from several frames add up until the flag is
    // read.
    if ((changedBits & kVisibilityBits) != 0) {
        d->visibilityChanged = true;
    }
    d->transparentItems = (presentBits & ST_TRANSPARENT_STATE_VALUE) != 0;
    changed = changedBits != 0 || copied;
    if (changed) {
        d->main.uploadBufferToGPU();
    }
    d->pendingBits = 0;
}

void zqVisualStateTable::updateController(void* renderingContext) {
    bool changed = false;
    updateTable(changed);
    // The table work is already done at this point; only the redraw request needs a context.
    if (!changed || renderingContext == nullptr) return;
    auto* context = static_cast<kx::kxGenericRenderingContext*>(renderingContext);
    kx::kxScene* scene = context->getEngine().getScene();
    if (scene != nullptr) {
        scene->raiseUpdateFlags(1u);
    }
}

void zqVisualStateTable::clearController() { clearVisualStateTable(); }

const kx::kxGPUTextureBuffer& zqVisualStateTable::getGPUBuffer() const { return d->main; }
int zqVisualStateTable::getMaxGeomId() const { return d->maxGeomId; }
void zqVisualStateTable::setResourceRequestClient(zqVisualStateTableClient* client) { d->client = client; }
const char* zqVisualStateTable::getUpdaterName() const { return d->updater ? d->updater->getName() : ""; }
bool zqVisualStateTable::isGPUBacked() const { return d->gpuBacked; }

}  // namespace zq
