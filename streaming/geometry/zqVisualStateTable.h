#pragma once
// One state byte per geometry id (an instance of a source model in the build), mirrored into an
// 8-bit one-channel texture that the G-buffer passes sample by geometry id (texel i mod width,
// i div width). Once a frame, as a controller, the table finds which bits changed, hands the
// states to the loader client and uploads the texture.
//
// No lock: every call runs on the thread that owns the GL context.

#include <cstdint>
#include <memory>
#include <vector>

#include "kxSceneGraph/kxGenericControllerInterface.h"

namespace kx {
class kxEngineInterface;
class kxGPUTextureBuffer;
}  // namespace kx

namespace zq {

class zqVisualStateTable;

// The loader side of the table: takes a copy of the states after a change. Answers whether it
// copied (it may refuse when none of the bits it follows changed).
class zqVisualStateTableClient {
public:
    virtual ~zqVisualStateTableClient() = default;
    virtual bool onVisualStatesChanged(const zqVisualStateTable& table, uint8_t changedBits) = 0;
};

class zqVisualStateTable : public kx::kxGenericControllerInterface {
public:
    enum StateBits : uint8_t {
        ST_HIDE_STATE_VALUE = 1,
        ST_SELECTED_STATE_VALUE = 2,
        ST_TRANSPARENT_STATE_VALUE = 4,
        ST_FORCE_UNLOAD = 8,
        ST_FORCE_LOAD = 16,
        ST_USE_VERTEX_MATERIAL = 32,
        ST_HIDELOWDEF = 64,
        ST_IGNORE_CUT_PLANE = 128,
    };
    // Bits whose change counts as a visibility change (1, 2, 4, 32).
    static constexpr uint8_t kVisibilityBits = 39;

    // Asks the engine whether it needs OpenGL: then the main buffer is uploaded through a pixel
    // unpack buffer and a previous-state copy is kept; otherwise the table is CPU only. No storage.
    explicit zqVisualStateTable(kx::kxEngineInterface& engine);
    ~zqVisualStateTable() override;
    zqVisualStateTable(const zqVisualStateTable&) = delete;
    zqVisualStateTable& operator=(const zqVisualStateTable&) = delete;

    // Clears, then gives ids 0 .. maxGeomId storage, every byte (padding included) 32. A negative
    // id leaves the table empty. GL calls when GPU backed.
    void initializeVisualStateTable(int maxGeomId);
    // Frees both buffers and the updater; largest id 0; a full update and a visibility change pending.
    void clearVisualStateTable();

    // Ids outside 0 .. largest id are skipped. The bits (the mask for updateState) are recorded as
    // pending: by the vector forms of setState/resetState even for an empty vector; the array forms
    // and updateState do nothing for an empty list.
    void setState(const std::vector<int>& ids, uint8_t bits);
    void setState(const int* ids, int count, uint8_t bits);
    void resetState(const std::vector<int>& ids, uint8_t bits);
    void resetState(const int* ids, int count, uint8_t bits);
    void updateState(const std::vector<int>& ids, uint8_t mask, uint8_t value);
    // On every byte through the buffer updater; nothing without storage.
    void setStateForAll(uint8_t bits);
    void resetStateForAll(uint8_t bits);
    void updateStateForAll(uint8_t mask, uint8_t value);

    // 0 without storage or for an id out of range.
    uint8_t getState(int id) const;
    // Bit 4 present at the last synchronisation (always false on a CPU-only table).
    bool hasTransparentItems() const;
    void forceUpdate();
    // The visibility-changed flag, cleared by this call.
    bool visibilityStateChanged();

    // The frame step: changed tells whether the texture was uploaded or the client copied.
    void updateTable(bool& changed);
    // updateTable, then, after a change, the scene of the context's engine (kxGenericRenderingContext,
    // may be null) flagged for a redraw.
    void updateController(void* renderingContext) override;
    void clearController() override;

    const kx::kxGPUTextureBuffer& getGPUBuffer() const;
    int getMaxGeomId() const;
    // Not owned; null unlinks. The client must outlive the link.
    void setResourceRequestClient(zqVisualStateTableClient* client);
    // Name of the chosen updater ("SSE2", "UInt64"), "" before initialisation.
    const char* getUpdaterName() const;
    bool isGPUBacked() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

}  // namespace zq
