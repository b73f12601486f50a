#pragma once
// Vertex data: vertex quantity × vertex size bytes, vertex after vertex, in the layout of a
// kxAttributes. Reference counted; hold it through kxPointer.
//
// Position3 and Normal3 view the three floats at the layout's position and normal offsets; the
// caller keeps 0 <= i < GetVertexQuantity() and checks the layout has those channels.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxBufferAllocation.h"
#include "kxSceneGraph/kxDynamicLoadingResource.h"
#include "wm4/Wm4Vector3.h"

namespace kx {

class kxVertexBuffer : public kxDynamicLoadingResource {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    // Zero-filled vertices; a negative quantity is taken as 0.
    kxVertexBuffer(const kxAttributes& attributes, int vertexQuantity);
    // Vertices left unset, for a caller that writes every byte (a large array's pages are asked for
    // first, on the threads of pool when given: for a caller writing it there); the caller owns the
    // new buffer.
    static kxVertexBuffer* createUnset(const kxAttributes& attributes, int vertexQuantity,
                                       ConcurrentPool* pool = nullptr);
    ~kxVertexBuffer() override;

    const kxAttributes& GetAttributes() const { return mAttributes; }
    int GetVertexQuantity() const { return mVertexQuantity; }
    int GetVertexSize() const { return mAttributes.GetVertexSize(); }
    size_t GetDataSize() const { return size_t(mVertexQuantity) * size_t(mAttributes.GetVertexSize()); }
    unsigned char* GetData() { return reinterpret_cast<unsigned char*>(mData.get()); }
    const unsigned char* GetData() const { return reinterpret_cast<const unsigned char*>(mData.get()); }

    Wm4::Vector3<float>& Position3(int i) { return at(i, mAttributes.GetPositionOffset()); }
    const Wm4::Vector3<float>& Position3(int i) const { return at(i, mAttributes.GetPositionOffset()); }
    Wm4::Vector3<float>& Normal3(int i) { return at(i, mAttributes.GetNormalOffset()); }
    const Wm4::Vector3<float>& Normal3(int i) const { return at(i, mAttributes.GetNormalOffset()); }

    // Stream record after the kxObject record: the layout (17 i32, then 16 arrays of i32 count +
    // i32 items), the vertex quantity (i32), then the vertex bytes.
    bool Load(kxBaseStream& stream) override;
    bool Save(kxBaseStream& stream) const override;
    // Same layout, quantity and bytes.
    bool Equals(const kxRttiInterface* other) const override;
    // Layout, quantity and bytes; a null target receives a new buffer.
    bool Clone(kxRttiInterface*& target) const override;

    static kxRttiInterface* Factory(kxBaseStream& stream);

    static constexpr uint64_t kResourceType = uint64_t(1) << 0;
    static const kxRtti& GetResourceHandlerType() { return kxVertexBufferHandler::TYPE; }
    const kxRtti& getResourceHandlerType() const override { return GetResourceHandlerType(); }
    kxDynamicLoadingResourceHandler* createHandler() const override;
    uint64_t getResourceType() const override { return kResourceType; }
    uint32_t getGPUMemorySize() const override;
    const float* getResidentData() const { return mData.get(); }
    // Once freed, GetData is null (layout and quantity kept) until the data is loaded again
    // (kxRendererInterface::LoadCPUData, adoptResidentData).
    bool isCPUDataLoaded() const override { return mData != nullptr; }
    // Takes data (GetDataSize() bytes) as the resident copy, freeing a different previous one.
    void adoptResidentData(std::unique_ptr<float[]> data);
    void freeResidentData() override { mData.reset(); }
    // A new buffer of the same layout and quantity (no reference taken): a copy of the data when it
    // is loaded, else freed like this one. The resource file is not carried (copyStreamInfo).
    kxVertexBuffer* duplicate() const;
    // Takes the data of source when it has this buffer's layout and quantity; false otherwise.
    bool takeCPUData(kxVertexBuffer& source);

private:
    kxVertexBuffer() = default;
    // Zero-filled, or (zeroed false) for the caller to write every byte; populate as for allocateArray.
    void allocate(const kxAttributes& attributes, int vertexQuantity, bool zeroed, bool populate = false,
                  ConcurrentPool* pool = nullptr);

    Wm4::Vector3<float>& at(int i, int offset) const {
        unsigned char* bytes = reinterpret_cast<unsigned char*>(mData.get());
        return *reinterpret_cast<Wm4::Vector3<float>*>(
            bytes + size_t(i) * size_t(mAttributes.GetVertexSize()) + size_t(offset));
    }

    kxAttributes mAttributes;              // layout of every vertex
    int32_t mVertexQuantity = 0;           // number of vertices
    scenegraph::BufferArray<float> mData;  // GetDataSize() bytes, float-aligned; null once freed
};

// Writes and reads a layout in the vertex buffer's stream form.
bool SaveAttributes(kxBaseStream& stream, const kxAttributes& attributes);
bool LoadAttributes(kxBaseStream& stream, kxAttributes& attributes);

}  // namespace kx
