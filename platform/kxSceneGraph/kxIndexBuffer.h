#pragma once
// Index data of a geometry. Type IBT_32BIT (1) holds unsigned 32-bit indices, the type every
// buffer of the mesh and contouring code uses; IBT_16BIT (0) holds unsigned 16-bit ones.
// Reference counted; hold it through kxPointer.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kxSceneGraph/kxBufferAllocation.h"
#include "kxSceneGraph/kxDynamicLoadingResource.h"

namespace kx {

class kxIndexBuffer : public kxDynamicLoadingResource {
public:
    enum IndexBufferType : int32_t { IBT_16BIT = 0, IBT_32BIT = 1 };

    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    // Zero-filled indices; a negative quantity is taken as 0.
    kxIndexBuffer(int indexQuantity, IndexBufferType type = IBT_32BIT);
    // 32-bit indices left unset, for a caller that writes every one (a large array's pages are asked
    // for first, on the threads of pool when given: for a caller writing it there); the caller owns
    // the new buffer.
    static kxIndexBuffer* createUnset(int indexQuantity, ConcurrentPool* pool = nullptr);
    ~kxIndexBuffer() override;

    int GetIndexQuantity() const { return mIndexQuantity; }
    IndexBufferType GetIndexType() const { return mType; }
    size_t GetIndexSize() const { return mType == IBT_32BIT ? 4 : 2; }
    // The 32-bit indices; null for a 16-bit buffer.
    uint32_t* GetData() { return mType == IBT_32BIT ? reinterpret_cast<uint32_t*>(mData.get()) : nullptr; }
    const uint32_t* GetData() const {
        return mType == IBT_32BIT ? reinterpret_cast<const uint32_t*>(mData.get()) : nullptr;
    }
    void* GetRawData() { return mData.get(); }
    const void* GetRawData() const { return mData.get(); }

    // Keeps the first min(old, new) indices, zero-fills the rest.
    void resizeIndexBuffer(int indexQuantity);

    // Stream record after the kxObject record: type (i32), quantity (i32), the indices LE.
    bool Load(kxBaseStream& stream) override;
    bool Save(kxBaseStream& stream) const override;
    bool Equals(const kxRttiInterface* other) const override;
    bool Clone(kxRttiInterface*& target) const override;

    static kxRttiInterface* Factory(kxBaseStream& stream);

    // Resident CPU copy of a dynamic loading resource; a GPU load may free it (GetRawData is then
    // null while the quantity and type stay).
    static constexpr uint64_t kResourceType = uint64_t(1) << 1;
    static const kxRtti& GetResourceHandlerType() { return kxIndexBufferHandler::TYPE; }
    const kxRtti& getResourceHandlerType() const override { return GetResourceHandlerType(); }
    kxDynamicLoadingResourceHandler* createHandler() const override;
    uint64_t getResourceType() const override { return kResourceType; }
    uint32_t getGPUMemorySize() const override;
    size_t GetDataSize() const { return size_t(mIndexQuantity) * GetIndexSize(); }
    bool isCPUDataLoaded() const override { return mData != nullptr; }
    // Takes data (at least GetDataSize() bytes) as the resident copy, freeing a different one.
    void adoptResidentData(std::unique_ptr<uint32_t[]> data);
    void freeResidentData() override { mData.reset(); }
    // As for kxVertexBuffer: duplicates (data copied when loaded), takes back the data of source.
    kxIndexBuffer* duplicate() const;
    bool takeCPUData(kxIndexBuffer& source);

private:
    kxIndexBuffer() = default;

    int32_t mIndexQuantity = 0;               // number of indices
    IndexBufferType mType = IBT_32BIT;        // index width
    scenegraph::BufferArray<uint32_t> mData;  // quantity × index size bytes; null once freed
};

}  // namespace kx
