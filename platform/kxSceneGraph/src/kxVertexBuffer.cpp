/*
 * Keeps vertices as an attribute layout, a vertex count and one float array, and saves, loads,
 * compares and copies them. The array can be absent while layout and count remain, which is the
 * state after the CPU copy is given away; saving, comparing and copying each treat that state
 * separately. New storage comes from allocate, which records layout and count before it sizes the
 * array. Loading checks the stream's values first and allocates only then.
 */
#include "kxSceneGraph/kxVertexBuffer.h"

#include <cstring>
#include <vector>

#include "kxSceneGraph/kxBaseStream.h"

namespace kx {

const kxRtti kxVertexBuffer::TYPE("kx.kxVertexBuffer", &kxDynamicLoadingResource::TYPE);

kxDynamicLoadingResourceHandler* kxVertexBuffer::createHandler() const {
    kxVertexBufferHandler* handler = new kxVertexBufferHandler();
    fillHandler(*handler, int64_t(GetDataSize()));
    return handler;
}

uint32_t kxVertexBuffer::getGPUMemorySize() const {
    const size_t bytes = GetDataSize();
    // Sizes beyond 32 bits are capped rather than wrapped: 5 GiB reports 0xFFFFFFFF, where a plain
    // cast would give 1 GiB.
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(bytes);
}

void kxVertexBuffer::adoptResidentData(std::unique_ptr<float[]> data) {
    // If the caller passes the array already held, two owners point at it. Releasing the argument
    // leaves mData as the one owner and prevents a double delete.
    if (data.get() != mData.get()) {
        mData = scenegraph::BufferArray<float>(data.release());
    } else {
        data.release();
    }
}

kxVertexBuffer::kxVertexBuffer(const kxAttributes& attributes, int vertexQuantity) {
    allocate(attributes, vertexQuantity, true);
}

// The array is not zeroed, so the caller must write the vertices before anything reads them.
kxVertexBuffer* kxVertexBuffer::createUnset(const kxAttributes& attributes, int vertexQuantity,
                                            ConcurrentPool* pool) {
    kxVertexBuffer* buffer = new kxVertexBuffer();
    buffer->allocate(attributes, vertexQuantity, false, true, pool);
    return buffer;
}

kxVertexBuffer::~kxVertexBuffer() = default;

void kxVertexBuffer::allocate(const kxAttributes& attributes, int vertexQuantity, bool zeroed, bool populate,
                              ConcurrentPool* pool) {
    // Layout and count must be set before GetDataSize is called, because the size is taken from
    // the buffer's own state.
    mAttributes = attributes;
    // A negative count is treated as an empty buffer.
    mVertexQuantity = vertexQuantity < 0 ? 0 : vertexQuantity;
    const size_t bytes = GetDataSize();
    mData = scenegraph::allocateArray<float>(bytes, zeroed, populate, pool);
}

// The integers go out without a count, followed by 16 arrays that are each led by their length.
// LoadAttributes reads exactly 17 integers, so collectIntegers has to supply that many or the rest
// of the stream is misread.
bool SaveAttributes(kxBaseStream& stream, const kxAttributes& attributes) {
    std::vector<int32_t> integers;
    attributes.collectIntegers(integers);
    if (!stream.writele(4, int(integers.size()), integers.data())) {
        return false;
    }
    for (int i = 0; i < 16; ++i) {
        const std::vector<int32_t>& values = *attributes.arrays(i);
        const int32_t count = int32_t(values.size());
        if (!stream.writele(4, 1, &count) || (count > 0 && !stream.writele(4, count, values.data()))) {
            return false;
        }
    }
    return true;
}

bool LoadAttributes(kxBaseStream& stream, kxAttributes& attributes) {
    std::vector<int32_t> integers(17);
    if (!stream.readle(4, 17, integers.data())) {
        return false;
    }
    std::vector<std::vector<int32_t>> arrays(16);
    for (auto& values : arrays) {
        int32_t count = 0;
        // The count comes from the stream, so it is checked against what can still be read before
        // resize allocates memory for it.
        if (!stream.readle(4, 1, &count) || !stream.canRead(4, count)) {
            return false;
        }
        values.resize(size_t(count));
        if (count > 0 && !stream.readle(4, count, values.data())) {
            return false;
        }
    }
    if (!attributes.assignFromChannels(integers, arrays)) {
        stream.setError("Fail to load vertex attributes: inconsistent layout");
        return false;
    }
    return true;
}

bool kxVertexBuffer::Save(kxBaseStream& stream) const {
    if (!mData && GetDataSize() > 0) {
        return false;  // the CPU copy was given away
    }
    if (!kxObject::Save(stream) || !SaveAttributes(stream, mAttributes) ||
        !stream.writele(4, 1, &mVertexQuantity)) {
        return false;
    }
    const size_t bytes = GetDataSize();
    // Chunks keep each call's count within an int.
    for (size_t done = 0; done < bytes;) {
        // At most 1 GiB goes out per call: 2.5 GiB is written as 1, 1 and 0.5 GiB.
        const size_t chunk = bytes - done < (size_t(1) << 30) ? bytes - done : (size_t(1) << 30);
        if (!stream.writele(1, int(chunk), GetData() + done)) {
            return false;
        }
        done += chunk;
    }
    return true;
}

bool kxVertexBuffer::Load(kxBaseStream& stream) {
    kxAttributes attributes;
    int32_t quantity = 0;
    // Layout and count are read into locals, so the buffer's own stay as they were if these reads
    // or the quantity check fail.
    if (!kxObject::Load(stream) || !LoadAttributes(stream, attributes) || !stream.readle(4, 1, &quantity)) {
        return false;
    }
    if (quantity < 0 || !stream.canRead(attributes.GetVertexSize(), quantity)) {
        stream.setError("Fail to load vertex buffer: bad vertex quantity");
        return false;
    }
    // Zeroing is skipped because the loop overwrites the whole array; the failure branch clears it
    // instead.
    allocate(attributes, quantity, false);
    const size_t bytes = GetDataSize();
    for (size_t done = 0; done < bytes;) {
        const size_t chunk = bytes - done < (size_t(1) << 30) ? bytes - done : (size_t(1) << 30);
        if (!stream.readle(1, int(chunk), GetData() + done)) {
            std::memset(GetData(), 0, bytes);  // no byte is left unwritten
            return false;
        }
        done += chunk;
    }
    return true;
}

bool kxVertexBuffer::Equals(const kxRttiInterface* other) const {
    const kxVertexBuffer* buffer = DynamicCast<kxVertexBuffer>(other);
    if (buffer == nullptr || !kxObject::Equals(other)) {
        return false;
    }
    // One buffer with data and one without are unequal. Two without data can still be equal by
    // layout and count.
    if ((buffer->mData == nullptr) != (mData == nullptr)) {
        return false;
    }
    // Layout and count are compared before the bytes, so memcmp runs only over arrays of the same
    // size. The comparison is bitwise: 0.0 and -0.0 differ, while identical NaN patterns match.
    return buffer->mAttributes == mAttributes && buffer->mVertexQuantity == mVertexQuantity &&
           (mData == nullptr || std::memcmp(buffer->GetData(), GetData(), GetDataSize()) == 0);
}

bool kxVertexBuffer::Clone(kxRttiInterface*& target) const {
    if (target == nullptr) {
        target = new kxVertexBuffer();
    } else if (DynamicCast<kxVertexBuffer>(target) == nullptr) {
        return false;
    }
    if (!kxObject::Clone(target)) {
        return false;
    }
    kxVertexBuffer* copy = static_cast<kxVertexBuffer*>(target);
    // Cloning onto itself must skip this block, since allocate would replace the array that is
    // about to be copied.
    if (copy != this) {
        // allocate also runs when there is no data, because it transfers layout and count; the
        // array it made is then dropped again.
        copy->allocate(mAttributes, mVertexQuantity, mData == nullptr);
        if (mData) {
            std::memcpy(copy->GetData(), GetData(), GetDataSize());
        } else {
            copy->mData.reset();
        }
    }
    return true;
}

// Copies layout, count and vertices only. Unlike Clone, it does not go through kxObject::Clone.
kxVertexBuffer* kxVertexBuffer::duplicate() const {
    kxVertexBuffer* copy = new kxVertexBuffer(mAttributes, mVertexQuantity);
    if (isCPUDataLoaded()) {
        std::memcpy(copy->GetData(), GetData(), GetDataSize());
    } else {
        copy->freeResidentData();
    }
    return copy;
}

// Moves the array instead of copying it. Layout and count must match, because the array alone does
// not say how its floats are divided into vertices.
bool kxVertexBuffer::takeCPUData(kxVertexBuffer& source) {
    if (source.mAttributes != mAttributes || source.mVertexQuantity != mVertexQuantity || !source.mData) {
        return false;
    }
    if (&source != this) mData = std::move(source.mData);
    return true;
}

kxRttiInterface* kxVertexBuffer::Factory(kxBaseStream& stream) {
    kxVertexBuffer* buffer = new kxVertexBuffer();
    if (!buffer->Load(stream)) {
        delete buffer;
        return nullptr;
    }
    return buffer;
}

}  // namespace kx
