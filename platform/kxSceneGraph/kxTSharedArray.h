#pragma once

// Reference-counted scene object carrying one flat array of a value type, for the 17 element
// types listed at the end of this file (scalars and the Wild Magic geometric types).
//
// The array owns its buffer (allocated with new[], released with delete[]). Only the first
// GetQuantity() elements are in use; the buffer may hold more after SetActiveQuantity lowered it.
//
// Stream form, after the kxObject base record: quantity (i32 LE), then the elements, each as its
// scalars in memory order, little-endian.
//
// Users link the kxSceneGraph layer (which brings wm4).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxObject.h"
#include "wm4/Wm4ColorRGBA.h"
#include "wm4/Wm4Matrix2.h"
#include "wm4/Wm4Matrix3.h"
#include "wm4/Wm4Matrix4.h"
#include "wm4/Wm4Plane3.h"
#include "wm4/Wm4Quaternion.h"
#include "wm4/Wm4Vector3.h"

namespace kx {

namespace sharedarray {

// How two elements are compared by Equals.
enum class Match {
    Scalar,      // |a - b| < 1e-6
    Exact,       // a == b
    EachScalar,  // every scalar: |a - b| < 1e-6
    SquaredSum,  // sum of squared scalar differences < 1e-6
    Plane,       // squared normal difference < 1e-6 and |constant difference| < 1e-6
};

template <class T>
struct Traits;

#define KX_SHARED_ARRAY_TRAITS(Type, ScalarType, Count, MatchKind, Name)          \
    template <>                                                                   \
    struct Traits<Type> {                                                         \
        using Scalar = ScalarType;                                                \
        static constexpr int kScalars = Count;                                    \
        static constexpr Match kMatch = Match::MatchKind;                         \
        static constexpr const char* kTypeName = Name;                            \
        static_assert(sizeof(Type) == sizeof(ScalarType) * Count, "packed type"); \
    }

KX_SHARED_ARRAY_TRAITS(float, float, 1, Scalar, "kx.kxTSharedArray<float>");
KX_SHARED_ARRAY_TRAITS(double, double, 1, Scalar, "kx.kxTSharedArray<double>");
KX_SHARED_ARRAY_TRAITS(int, int32_t, 1, Exact, "kx.kxTSharedArray<int>");
KX_SHARED_ARRAY_TRAITS(Wm4::ColorRGBA, float, 4, EachScalar, "kx.kxTSharedArray<ColorRGBA>");
KX_SHARED_ARRAY_TRAITS(Wm4::ColorRGB, float, 3, EachScalar, "kx.kxTSharedArray<ColorRGB>");
KX_SHARED_ARRAY_TRAITS(Wm4::Matrix2<float>, float, 4, EachScalar, "kx.kxTSharedArray<Matrix2f>");
KX_SHARED_ARRAY_TRAITS(Wm4::Matrix2<double>, double, 4, EachScalar, "kx.kxTSharedArray<Matrix2d>");
KX_SHARED_ARRAY_TRAITS(Wm4::Matrix3<float>, float, 9, EachScalar, "kx.kxTSharedArray<Matrix3f>");
KX_SHARED_ARRAY_TRAITS(Wm4::Matrix3<double>, double, 9, EachScalar, "kx.kxTSharedArray<Matrix3d>");
KX_SHARED_ARRAY_TRAITS(Wm4::Matrix4<float>, float, 16, EachScalar, "kx.kxTSharedArray<Matrix4f>");
KX_SHARED_ARRAY_TRAITS(Wm4::Matrix4<double>, double, 16, EachScalar, "kx.kxTSharedArray<Matrix4d>");
KX_SHARED_ARRAY_TRAITS(Wm4::Plane3<float>, float, 4, Plane, "kx.kxTSharedArray<Plane3f>");
KX_SHARED_ARRAY_TRAITS(Wm4::Plane3<double>, double, 4, Plane, "kx.kxTSharedArray<Plane3d>");
KX_SHARED_ARRAY_TRAITS(Wm4::Quaternion<float>, float, 4, SquaredSum, "kx.kxTSharedArray<Quaternionf>");
KX_SHARED_ARRAY_TRAITS(Wm4::Quaternion<double>, double, 4, SquaredSum, "kx.kxTSharedArray<Quaterniond>");
KX_SHARED_ARRAY_TRAITS(Wm4::Vector3<float>, float, 3, SquaredSum, "kx.kxTSharedArray<Vector3f>");
KX_SHARED_ARRAY_TRAITS(Wm4::Vector3<double>, double, 3, SquaredSum, "kx.kxTSharedArray<Vector3d>");

#undef KX_SHARED_ARRAY_TRAITS

// Differences and sums in the scalar precision, then compared as double. A NaN never matches.
template <class T>
bool elementsMatch(const T& a, const T& b) {
    using Tr = Traits<T>;
    using S = typename Tr::Scalar;
    constexpr double kTolerance = 1e-6;
    if constexpr (Tr::kMatch == Match::Exact) {
        return a == b;
    } else if constexpr (Tr::kMatch == Match::Scalar) {
        return static_cast<double>(std::fabs(a - b)) < kTolerance;
    } else {
        const S* pa = reinterpret_cast<const S*>(&a);
        const S* pb = reinterpret_cast<const S*>(&b);
        if constexpr (Tr::kMatch == Match::EachScalar) {
            for (int k = 0; k < Tr::kScalars; ++k) {
                if (!(static_cast<double>(std::fabs(pa[k] - pb[k])) < kTolerance)) {
                    return false;
                }
            }
            return true;
        } else {
            constexpr int squared = Tr::kMatch == Match::Plane ? 3 : Tr::kScalars;
            S sum = 0;
            for (int k = 0; k < squared; ++k) {
                const S d = pa[k] - pb[k];
                sum += d * d;
            }
            if (!(static_cast<double>(sum) < kTolerance)) {
                return false;
            }
            return Tr::kMatch != Match::Plane || static_cast<double>(std::fabs(pa[3] - pb[3])) < kTolerance;
        }
    }
}

}  // namespace sharedarray

template <class T>
class kxTSharedArray : public kxObject {
public:
    using Traits = sharedarray::Traits<T>;
    using Scalar = typename Traits::Scalar;

    static constexpr kxRtti TYPE{Traits::kTypeName, &kxObject::TYPE};

    // Adopts `data` (from new T[], or null) without copying; the array releases it.
    kxTSharedArray(int quantity = 0, T* data = nullptr) : mQuantity(quantity), mData(data) {}
    // A new object (own identifier and count) holding a deep copy of the first elements.
    kxTSharedArray(const kxTSharedArray& other) : kxObject(), mQuantity(0), mData(nullptr) { *this = other; }
    ~kxTSharedArray() override { delete[] mData; }

    // Deep copy of the first GetQuantity() elements; the base part (identifier, count) stays.
    // A source without buffer gives an array without buffer; a negative quantity counts as 0.
    kxTSharedArray& operator=(const kxTSharedArray& other);

    const kxRtti& GetType() const override { return TYPE; }

    int GetQuantity() const { return mQuantity; }
    T* GetData() const { return mData; }
    operator const T*() const { return mData; }
    operator T*() { return mData; }
    // Unchecked: 0 <= i < GetQuantity().
    const T& operator[](int i) const { return mData[i]; }
    T& operator[](int i) { return mData[i]; }
    // No reallocation: pass a value between 0 and the number of elements the buffer holds.
    void SetActiveQuantity(int quantity) { mQuantity = quantity; }

    // Fails (stream error, array unchanged) when the quantity is negative or larger than the
    // stream can still deliver, or when the buffer cannot be allocated.
    bool Load(kxBaseStream& stream) override;
    bool PostLink(kxBaseStream& stream) override { return kxObject::PostLink(stream); }
    bool Save(kxBaseStream& stream) const override;
    bool Equals(const kxRttiInterface* other) const override;
    // A null target receives a new array (owned by the caller whatever the result); another
    // target must be of this type (or derived) and is left untouched otherwise.
    bool Clone(kxRttiInterface*& target) const override;

    kxObject* GetObjectByName(const std::string& name) override { return kxObject::GetObjectByName(name); }
    void GetAllObjectsByName(const std::string& name, std::vector<kxObject*>& objects) override {
        kxObject::GetAllObjectsByName(name, objects);
    }
    kxObject* GetObjectByID(unsigned int id) override { return kxObject::GetObjectByID(id); }
    void SetName(const std::string& /*name*/) override {}
    const std::string& GetName() const override { return kxRttiInterface::sEmptyString; }

    // A new array read from `stream` (no reference held), or null when the record is invalid.
    static kxRttiInterface* Factory(kxBaseStream& stream);
    // Only the two 3-vector instances register a factory.
    template <class U = T, class = std::enable_if_t<std::is_same<U, Wm4::Vector3<float>>::value ||
                                                    std::is_same<U, Wm4::Vector3<double>>::value>>
    static void RegisterFactory() {
        kxRttiInterface::RegisterFactoryFunction(std::string(TYPE.GetName()), &Factory);
    }
    template <class U = T, class = std::enable_if_t<std::is_same<U, Wm4::Vector3<float>>::value ||
                                                    std::is_same<U, Wm4::Vector3<double>>::value>>
    static void UnRegisterFactory() {
        kxRttiInterface::UnregisterFactoryFunction(std::string(TYPE.GetName()));
    }

private:
    static bool readElements(kxBaseStream& stream, T* out, int count);
    // Copies the first `quantity` elements of `source` (null when `source` is null); may throw
    // std::bad_alloc.
    static T* copyOf(const T* source, int quantity) {
        if (source == nullptr) {
            return nullptr;
        }
        T* copy = new T[static_cast<size_t>(quantity)];
        for (int i = 0; i < quantity; ++i) {
            copy[i] = source[i];
        }
        return copy;
    }

    int mQuantity;  // elements in use
    T* mData;       // owned buffer of at least mQuantity elements, or null
};

template <class T>
kxTSharedArray<T>& kxTSharedArray<T>::operator=(const kxTSharedArray& other) {
    if (this == &other) {
        return *this;
    }
    delete[] mData;
    mData = nullptr;
    mQuantity = other.mQuantity < 0 ? 0 : other.mQuantity;
    mData = copyOf(other.mData, mQuantity);
    return *this;
}

template <class T>
bool kxTSharedArray<T>::Save(kxBaseStream& stream) const {
    if (!kxObject::Save(stream)) {
        return false;
    }
    const int32_t quantity = mQuantity < 0 ? 0 : mQuantity;
    if (!stream.writele(4, 1, &quantity)) {
        return false;
    }
    if (quantity > 0 && mData == nullptr) {
        stream.setError("Fail to write array: " + std::to_string(quantity) + " elements without data");
        return false;
    }
    if constexpr (Traits::kMatch == sharedarray::Match::Plane) {
        for (int i = 0; i < quantity; ++i) {
            const Scalar* normal = mData[i].Normal;
            if (!stream.writele(sizeof(Scalar), 3, normal) ||
                !stream.writele(sizeof(Scalar), 1, &mData[i].Constant)) {
                return false;
            }
        }
        return true;
    } else {
        // Written in slices so that the scalar count stays within an int.
        const int perSlice = (1 << 30) / Traits::kScalars;
        for (int first = 0; first < quantity; first += perSlice) {
            const int slice = std::min(perSlice, quantity - first);
            if (!stream.writele(sizeof(Scalar), slice * Traits::kScalars,
                                reinterpret_cast<const Scalar*>(mData + first))) {
                return false;
            }
        }
        return true;
    }
}

template <class T>
bool kxTSharedArray<T>::readElements(kxBaseStream& stream, T* out, int count) {
    if constexpr (Traits::kMatch == sharedarray::Match::Plane) {
        for (int i = 0; i < count; ++i) {
            Scalar* normal = out[i].Normal;
            if (!stream.readle(sizeof(Scalar), 3, normal) ||
                !stream.readle(sizeof(Scalar), 1, &out[i].Constant)) {
                return false;
            }
        }
        return true;
    } else {
        const int perSlice = (1 << 30) / Traits::kScalars;
        for (int first = 0; first < count; first += perSlice) {
            const int slice = std::min(perSlice, count - first);
            if (!stream.readle(sizeof(Scalar), slice * Traits::kScalars,
                               reinterpret_cast<Scalar*>(out + first))) {
                return false;
            }
        }
        return true;
    }
}

template <class T>
bool kxTSharedArray<T>::Load(kxBaseStream& stream) {
    if (!kxObject::Load(stream)) {
        return false;
    }
    int32_t quantity = 0;
    if (!stream.readle(4, 1, &quantity) || !stream.canRead(static_cast<int64_t>(sizeof(T)), quantity)) {
        return false;
    }
    // A device that cannot tell its size is read in blocks first, so that a corrupt quantity
    // costs no more memory than the data that actually arrives.
    constexpr int kBlock = static_cast<int>((1u << 20) / sizeof(T));
    std::vector<T> staged;
    if (quantity > kBlock && stream.remainingBytes() < 0) {
        for (int first = 0; first < quantity; first += kBlock) {
            const int n = std::min(kBlock, quantity - first);
            staged.resize(static_cast<size_t>(first) + static_cast<size_t>(n));
            if (!readElements(stream, staged.data() + first, n)) {
                return false;
            }
        }
    }
    T* data = new (std::nothrow) T[static_cast<size_t>(quantity)];
    if (data == nullptr) {
        stream.setError("Fail to allocate an array of " + std::to_string(quantity) + " elements");
        return false;
    }
    if (!staged.empty()) {
        std::copy(staged.begin(), staged.end(), data);
    } else if (!readElements(stream, data, quantity)) {
        delete[] data;
        return false;
    }
    delete[] mData;
    mData = data;
    mQuantity = quantity;
    return true;
}

template <class T>
kxRttiInterface* kxTSharedArray<T>::Factory(kxBaseStream& stream) {
    auto* array = new (std::nothrow) kxTSharedArray;
    if (array == nullptr) {
        stream.setError("Fail to allocate an array object");
        return nullptr;
    }
    if (!array->Load(stream)) {
        delete array;
        return nullptr;
    }
    return array;
}

template <class T>
bool kxTSharedArray<T>::Equals(const kxRttiInterface* other) const {
    if (other == nullptr || !other->GetType().IsDerived(TYPE) || !kxRttiInterface::Equals(other)) {
        return false;
    }
    const auto* array = static_cast<const kxTSharedArray*>(other);
    if (array->mQuantity != mQuantity) {
        return false;
    }
    for (int i = 0; i < mQuantity; ++i) {
        if (!sharedarray::elementsMatch(mData[i], array->mData[i])) {
            return false;
        }
    }
    return true;
}

template <class T>
bool kxTSharedArray<T>::Clone(kxRttiInterface*& target) const {
    if (target == nullptr) {
        target = new kxTSharedArray;
    } else if (!target->GetType().IsDerived(TYPE)) {
        return false;
    }
    if (!kxRttiInterface::Clone(target)) {
        return false;
    }
    auto* array = static_cast<kxTSharedArray*>(target);
    if (array == this) {
        return true;
    }
    // A source breaking the buffer invariant clones as empty.
    const int quantity = mQuantity < 0 || mData == nullptr ? 0 : mQuantity;
    T* data = new T[static_cast<size_t>(quantity)];
    for (int i = 0; i < quantity; ++i) {
        data[i] = mData[i];
    }
    delete[] array->mData;
    array->mData = data;
    array->mQuantity = quantity;
    return true;
}

}  // namespace kx
