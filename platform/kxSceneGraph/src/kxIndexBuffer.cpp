/*
 * Stores 16-bit or 32-bit indices in one array and allows that CPU copy to be absent while type
 * and quantity remain. Saving, comparing and copying therefore look at mData as well as the
 * quantity. Loading, resizing and copying size their memory by the index type, and arrays that are
 * about to be overwritten in full skip the zero fill.
 */
#include "kxSceneGraph/kxIndexBuffer.h"

#include <algorithm>
#include <cstring>

#include "kxSceneGraph/kxBaseStream.h"

namespace kx {

const kxRtti kxIndexBuffer::TYPE("kx.kxIndexBuffer", &kxDynamicLoadingResource::TYPE);

kxDynamicLoadingResourceHandler* kxIndexBuffer::createHandler() const {
    kxIndexBufferHandler* handler = new kxIndexBufferHandler();
    fillHandler(*handler, int64_t(GetDataSize()));
    return handler;
}

uint32_t kxIndexBuffer::getGPUMemorySize() const {
    const size_t bytes = GetDataSize();
    // Capped to what 32 bits can hold: 4294967296 bytes report as 4294967295 instead of wrapping
    // to 0.
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(bytes);
}

void kxIndexBuffer::adoptResidentData(std::unique_ptr<uint32_t[]> data) {
    if (data.get() != mData.get()) {
        mData = scenegraph::BufferArray<uint32_t>(data.release());
    } else {
        // The buffer already owns this very array, so the argument must let go of it, or its
        // destructor would free memory still in use.
        data.release();
    }
}

namespace {

// Zero-filled, or (zeroed false) for the caller to write every index; populate and pool as for
// allocateArray.
scenegraph::BufferArray<uint32_t> allocateIndices(int quantity, size_t indexSize, bool zeroed = true,
                                                  bool populate = false, ConcurrentPool* pool = nullptr) {
    // Measured in bytes because 16-bit indices also live in an array typed uint32_t: three of them
    // ask for 6 bytes.
    const size_t bytes = size_t(quantity) * indexSize;
    return scenegraph::allocateArray<uint32_t>(bytes, zeroed, populate, pool);
}

}  // namespace

// The indices hold no defined values until the caller writes them, so each one must be written
// before it is read.
kxIndexBuffer* kxIndexBuffer::createUnset(int indexQuantity, ConcurrentPool* pool) {
    kxIndexBuffer* buffer = new kxIndexBuffer();
    buffer->mIndexQuantity = indexQuantity < 0 ? 0 : indexQuantity;
    buffer->mType = IBT_32BIT;
    buffer->mData = allocateIndices(buffer->mIndexQuantity, 4, false, true, pool);
    return buffer;
}

// A negative quantity becomes 0, and a type other than IBT_16BIT becomes IBT_32BIT.
kxIndexBuffer::kxIndexBuffer(int indexQuantity, IndexBufferType type)
    : mIndexQuantity(indexQuantity < 0 ? 0 : indexQuantity),
      mType(type == IBT_16BIT ? IBT_16BIT : IBT_32BIT) {
    mData = allocateIndices(mIndexQuantity, GetIndexSize());
}

kxIndexBuffer::~kxIndexBuffer() = default;

void kxIndexBuffer::resizeIndexBuffer(int indexQuantity) {
    const int quantity = indexQuantity < 0 ? 0 : indexQuantity;
    scenegraph::BufferArray<uint32_t> data = allocateIndices(quantity, GetIndexSize());
    if (mData) {
        // Keeps the leading indices and leaves any added ones zero: growing from 6 to 9 adds three
        // zeros, shrinking from 9 to 6 drops the last three. mIndexQuantity must still be the old
        // quantity here.
        std::memcpy(data.get(), mData.get(), size_t(std::min(quantity, mIndexQuantity)) * GetIndexSize());
    }
    mData = std::move(data);
    mIndexQuantity = quantity;
}

bool kxIndexBuffer::Save(kxBaseStream& stream) const {
    const int32_t type = mType;
    if (!mData && mIndexQuantity > 0) {
        return false;  // the CPU copy was given away
    }
    return kxObject::Save(stream) && stream.writele(4, 1, &type) && stream.writele(4, 1, &mIndexQuantity) &&
           (mIndexQuantity == 0 || stream.writele(int(GetIndexSize()), mIndexQuantity, mData.get()));
}

bool kxIndexBuffer::Load(kxBaseStream& stream) {
    int32_t type = 0;
    int32_t quantity = 0;
    if (!kxObject::Load(stream) || !stream.readle(4, 1, &type) || !stream.readle(4, 1, &quantity)) {
        return false;
    }
    if (type != IBT_16BIT && type != IBT_32BIT) {
        stream.setError("Fail to load index buffer: unknown index type");
        return false;
    }
    const size_t indexSize = type == IBT_32BIT ? 4 : 2;
    // Checked before allocating, so a damaged quantity cannot request memory for data the stream
    // does not have.
    if (quantity < 0 || !stream.canRead(int64_t(indexSize), quantity)) {
        stream.setError("Fail to load index buffer: bad index quantity");
        return false;
    }
    scenegraph::BufferArray<uint32_t> data = allocateIndices(quantity, indexSize, false);
    if (quantity > 0 && !stream.readle(int(indexSize), quantity, data.get())) {
        return false;
    }
    // Assigned only after all reads succeeded; until then the buffer keeps its former type,
    // quantity and indices.
    mType = IndexBufferType(type);
    mIndexQuantity = quantity;
    mData = std::move(data);
    return true;
}

// Two buffers that both lack their CPU copy are equal by type and quantity alone; if just one
// lacks it, they differ.
bool kxIndexBuffer::Equals(const kxRttiInterface* other) const {
    const kxIndexBuffer* buffer = DynamicCast<kxIndexBuffer>(other);
    return buffer != nullptr && kxObject::Equals(other) && buffer->mType == mType &&
           buffer->mIndexQuantity == mIndexQuantity && (buffer->mData == nullptr) == (mData == nullptr) &&
           (mData == nullptr ||
            std::memcmp(buffer->mData.get(), mData.get(), size_t(mIndexQuantity) * GetIndexSize()) == 0);
}

bool kxIndexBuffer::Clone(kxRttiInterface*& target) const {
    if (target == nullptr) {
        target = new kxIndexBuffer();
    } else if (DynamicCast<kxIndexBuffer>(target) == nullptr) {
        return false;
    }
    if (!kxObject::Clone(target)) {
        return false;
    }
    kxIndexBuffer* copy = static_cast<kxIndexBuffer*>(target);
    // Cloning onto itself must stop here, since the reset below would free the indices about to be
    // copied.
    if (copy != this) {
        copy->mType = mType;
        copy->mIndexQuantity = mIndexQuantity;
        // Dropped even when there is nothing to copy, so the target does not keep indices from its
        // earlier content.
        copy->mData.reset();
        if (mData) {
            copy->mData = allocateIndices(mIndexQuantity, GetIndexSize(), false);
            std::memcpy(copy->mData.get(), mData.get(), size_t(mIndexQuantity) * GetIndexSize());
        }
    }
    return true;
}

// Copies type, quantity and indices but, unlike Clone, not the kxObject part. If this buffer has
// no CPU copy, the zeroed array made by the constructor is released so that the duplicate has none
// either.
kxIndexBuffer* kxIndexBuffer::duplicate() const {
    kxIndexBuffer* copy = new kxIndexBuffer(mIndexQuantity, mType);
    if (isCPUDataLoaded()) {
        std::memcpy(copy->mData.get(), mData.get(), size_t(mIndexQuantity) * GetIndexSize());
    } else {
        copy->freeResidentData();
    }
    return copy;
}

// Moves the array over instead of copying it, so source loses its CPU copy but keeps its type and
// quantity. Both must match, as this buffer's own values are not updated. Passing the buffer
// itself succeeds and changes nothing.
bool kxIndexBuffer::takeCPUData(kxIndexBuffer& source) {
    if (source.mType != mType || source.mIndexQuantity != mIndexQuantity || !source.mData) {
        return false;
    }
    if (&source != this) mData = std::move(source.mData);
    return true;
}

kxRttiInterface* kxIndexBuffer::Factory(kxBaseStream& stream) {
    kxIndexBuffer* buffer = new kxIndexBuffer();
    if (!buffer->Load(stream)) {
        delete buffer;
        return nullptr;
    }
    return buffer;
}

}  // namespace kx
