#include "kxSceneGraph/kxSpatial.h"

#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxPointer.h"

namespace kx {

const kxRtti kxMetadataInterface::TYPE("kx.kxMetadataInterface", &kxObject::TYPE);
const kxRtti kxSpatial::TYPE("kx.kxSpatial", &kxObject::TYPE);

kxSpatial::kxSpatial() = default;

kxSpatial::~kxSpatial() { clearAllMetadata(); }

void kxSpatial::setLocalTransformation(const kxGenericTransformation<float>& transformation) {
    Local = transformation;
    setDirtyDown(false);
    propagateDirtyUp();
}

void kxSpatial::setWorldTransformation(const kxGenericTransformation<float>& transformation) {
    World = transformation;
    setDirtyDown(false);
    propagateDirtyUp();
}

void kxSpatial::setDirtyDown(bool boundOnly) {
    mDirty[0] |= boundOnly ? uint32_t(DIRTY_BOUND) : uint32_t(DIRTY_TRANSFORM | DIRTY_BOUND);
}

void kxSpatial::propagateDirtyUp() {
    const uint32_t own = mDirty[0];
    mDirty[1] |= own;
    for (kxSpatial* ancestor = mParent; ancestor != nullptr; ancestor = ancestor->mParent) {
        ancestor->mDirty[0] |= own;
        ancestor->mDirty[1] |= own;
    }
}

void kxSpatial::UpdateWorldData() {
    if (mParent != nullptr) {
        World.Product(mParent->World, Local);
    } else {
        World = Local;
    }
    UpdateWorldBound();
    mDirty[0] = 0;
    mDirty[1] = 0;
}

void kxSpatial::Clean_Flags() {
    mDirty[0] = 0;
    mDirty[1] = 0;
}

void kxSpatial::GetVisibleSet(std::vector<kxSpatial*>& visible) {
    if (checkRenderable()) {
        visible.push_back(this);
    }
}

void kxSpatial::UpdateWorldData_Flags() {
    if ((mDirty[0] | mDirty[1]) != 0) {
        UpdateWorldData();
    }
}

kxMetadataInterface* kxSpatial::findMetadata(uint32_t typeId) const {
    for (uint32_t i = 0; i < mMetadataCount; ++i) {
        if (mMetadata[i]->GetMetadataTypeId() == typeId) {
            return mMetadata[i];
        }
    }
    return nullptr;
}

void kxSpatial::setMetadata(kxMetadataInterface* metadata) {
    if (metadata == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < mMetadataCount; ++i) {
        if (mMetadata[i]->GetMetadataTypeId() == metadata->GetMetadataTypeId()) {
            if (mMetadata[i] != metadata) {
                metadata->IncrementReferences();
                mMetadata[i]->DecrementReferences();
                mMetadata[i] = metadata;
            }
            return;
        }
    }
    std::unique_ptr<kxMetadataInterface*[]> grown(new kxMetadataInterface*[mMetadataCount + 1]);
    for (uint32_t i = 0; i < mMetadataCount; ++i) {
        grown[i] = mMetadata[i];
    }
    grown[mMetadataCount] = metadata;
    metadata->IncrementReferences();
    mMetadata = std::move(grown);
    ++mMetadataCount;
}

void kxSpatial::removeMetadata(uint32_t typeId) {
    uint32_t found = mMetadataCount;
    for (uint32_t i = 0; i < mMetadataCount; ++i) {
        if (mMetadata[i]->GetMetadataTypeId() == typeId) {
            found = i;
            break;
        }
    }
    if (found == mMetadataCount) {
        return;
    }
    kxMetadataInterface* removed = mMetadata[found];
    std::unique_ptr<kxMetadataInterface*[]> rebuilt;
    if (mMetadataCount > 1) {
        rebuilt.reset(new kxMetadataInterface*[mMetadataCount - 1]);
        uint32_t out = 0;
        for (uint32_t i = 0; i < mMetadataCount; ++i) {
            if (i != found) {
                rebuilt[out++] = mMetadata[i];
            }
        }
    }
    mMetadata = std::move(rebuilt);
    --mMetadataCount;
    removed->DecrementReferences();
}

void kxSpatial::clearAllMetadata() {
    for (uint32_t i = 0; i < mMetadataCount; ++i) {
        mMetadata[i]->DecrementReferences();
    }
    mMetadata.reset();
    mMetadataCount = 0;
}

bool SaveTransformation(kxBaseStream& stream, const kxGenericTransformation<float>& transformation) {
    float values[15];
    const Wm4::Matrix3<float>& m = transformation.GetMatrix();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            values[r * 3 + c] = m(r, c);
        }
    }
    for (int i = 0; i < 3; ++i) {
        values[9 + i] = transformation.GetTranslate()[i];
        values[12 + i] = transformation.GetScale()[i];
    }
    const uint8_t flags[3] = {uint8_t(transformation.IsIdentity()), uint8_t(transformation.IsRSMatrix()),
                              uint8_t(transformation.IsUniformScale())};
    return stream.writele(4, 15, values) && stream.writele(1, 3, flags);
}

bool LoadTransformation(kxBaseStream& stream, kxGenericTransformation<float>& transformation) {
    float v[15];
    uint8_t flags[3];
    if (!stream.readle(4, 15, v) || !stream.readle(1, 3, flags)) {
        return false;
    }
    // The setters recompute the flags from the values.
    kxGenericTransformation<float> loaded;
    const Wm4::Matrix3<float> m(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    if (flags[1] != 0) {
        loaded.SetRotate(m);
    } else {
        loaded.SetMatrix(m);
    }
    loaded.SetScale(Wm4::Vector3<float>(v[12], v[13], v[14]));
    loaded.SetTranslate(Wm4::Vector3<float>(v[9], v[10], v[11]));
    transformation = loaded;
    return true;
}

bool kxSpatial::Save(kxBaseStream& stream) const {
    const uint32_t count = stream.isMetadataSkipped() ? 0 : mMetadataCount;
    if (!kxObject::Save(stream) || !SaveTransformation(stream, Local) || !SaveTransformation(stream, World) ||
        !stream.writele(4, 1, &count)) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (!stream.SaveObject(*mMetadata[i])) {
            return false;
        }
    }
    return true;
}

bool kxSpatial::Load(kxBaseStream& stream) {
    uint32_t count = 0;
    if (!kxObject::Load(stream) || !LoadTransformation(stream, Local) || !LoadTransformation(stream, World) ||
        !stream.readle(4, 1, &count)) {
        return false;
    }
    // Every entry takes at least a type-name length and an identifier.
    if (!stream.canRead(8, int64_t(count))) {
        return false;
    }
    clearAllMetadata();
    for (uint32_t i = 0; i < count; ++i) {
        kxRttiInterface* object = stream.LoadObject();
        kxMetadataInterface* metadata = DynamicCast<kxMetadataInterface>(object);
        if (metadata == nullptr) {
            if (object != nullptr) {
                delete object;
                stream.setError("Fail to load spatial: metadata entry is not a metadata object");
            }
            return false;
        }
        kxPointer<kxMetadataInterface> hold(metadata);
        // A second entry of one type would replace (and free) the first while the stream still
        // lists it for linking.
        if (findMetadata(metadata->GetMetadataTypeId()) != nullptr) {
            stream.setError("Fail to load spatial: two metadata entries of one type");
            return false;
        }
        setMetadata(metadata);
    }
    return true;
}

bool kxSpatial::Clone(kxRttiInterface*& target) const {
    kxSpatial* copy = DynamicCast<kxSpatial>(target);
    if (copy == nullptr || !kxObject::Clone(target)) {
        return false;
    }
    if (copy != this) {
        copy->Local = Local;
        copy->World = World;
        copy->mDisplayState = mDisplayState;
        copy->clearAllMetadata();
        for (uint32_t i = 0; i < mMetadataCount; ++i) {
            copy->setMetadata(mMetadata[i]);
        }
    }
    return true;
}

}  // namespace kx
