/*
 * Pins down kxTSharedArray from its buffer handling to its stream format. Small helpers build
 * arrays from value lists, save them into a byte vector and cut off the base record, so tests can
 * compare exact bytes or feed altered ones back through Load and Factory. Further tests cover
 * copying, cloning, run-time types and the tolerances of Equals. A device of unknown length at the
 * end checks that a quantity read from a stream is not believed before its data arrives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxTSharedArray.h"

namespace {

using kx::kxBaseStream;
using kx::kxPointer;
using kx::kxRttiInterface;
using kx::kxTSharedArray;
using Bytes = std::vector<unsigned char>;

// Copies the values into a new[] buffer that the returned array adopts; the caller puts the array
// into a kxPointer. An empty list gives quantity 0 with a buffer that is not null, because new
// T[0] does not return null.
template <class T>
kxTSharedArray<T>* makeArray(std::initializer_list<T> values) {
    T* data = new T[values.size()];
    std::copy(values.begin(), values.end(), data);
    return new kxTSharedArray<T>(static_cast<int>(values.size()), data);
}

// Returns everything the object writes, base record included. EXPECT is used because GoogleTest's
// ASSERT macros return without a value and do not compile in a function that returns one.
std::vector<char> save(const kx::kxObject& object) {
    std::vector<char> data;
    kx::kxIoDeviceByteContainer<std::vector<char>> device(data);
    kxBaseStream stream(device);
    EXPECT_TRUE(object.Save(stream)) << stream.errorText();
    return data;
}

// The bytes after the base record (identifier and empty name).
Bytes payload(const std::vector<char>& saved) {
    // Eight bytes hold only while the name is empty: four for the identifier and four for a name
    // length of 0. These arrays ignore SetName, so the split stays fixed.
    EXPECT_GE(saved.size(), 8u);
    return Bytes(saved.begin() + 8, saved.end());
}

// Lowest byte first: identifier 0x0102 gives 02 01 00 00, then four zero bytes for the length of
// the empty name.
Bytes baseRecord(unsigned int id) {
    return {static_cast<unsigned char>(id),
            static_cast<unsigned char>(id >> 8),
            static_cast<unsigned char>(id >> 16),
            static_cast<unsigned char>(id >> 24),
            0,
            0,
            0,
            0};
}

TEST(kxTSharedArray, AdoptsTheGivenBuffer) {
    // The array takes over this very buffer, without a copy, so the test must not delete it.
    float* data = new float[3]{1, 2, 3};
    kxPointer<kxTSharedArray<float>> array = new kxTSharedArray<float>(3, data);
    EXPECT_EQ(array->GetData(), data);
    EXPECT_EQ(array->GetQuantity(), 3);
    EXPECT_EQ((*array)[2], 3.0f);
    const float* view = *array;
    EXPECT_EQ(view, data);

    kxTSharedArray<int> empty;
    EXPECT_EQ(empty.GetQuantity(), 0);
    EXPECT_EQ(empty.GetData(), nullptr);
    // The quantity is stored as given even with no buffer, so a quantity above 0 does not prove
    // that elements can be read; GetData has to be checked too.
    kxTSharedArray<int> nullWithQuantity(4, nullptr);
    EXPECT_EQ(nullWithQuantity.GetQuantity(), 4);
    EXPECT_EQ(nullWithQuantity.GetData(), nullptr);
}

TEST(kxTSharedArray, CopiesAreDeepAndNew) {
    struct Case {
        const char* name;
        int quantity;
        int bufferSize;  // -1: no buffer
        int activeQuantity;
        int copiedQuantity;
        bool copyHasBuffer;
    };
    // A copy takes the active quantity, not the size of the buffer: with 5 elements lowered to 2
    // it holds just 10 and 11. A negative quantity is copied as 0. Whether the copy has a buffer
    // follows the source's pointer, not its quantity, so quantity 0 with a buffer still yields one
    // and quantity 5 without a buffer yields none.
    const Case cases[] = {
        {"lowered quantity", 5, 5, 2, 2, true},
        {"no buffer, quantity 5", 5, -1, 5, 5, false},
        {"quantity 0 with buffer", 0, 0, 0, 0, true},
        {"negative quantity with buffer", 3, 3, -4, 0, true},
        {"negative quantity without buffer", 0, -1, -1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A bufferSize of 0 still allocates, which keeps an empty buffer apart from no buffer
        // (-1). For -1 the fill loop below does not run.
        int* data = c.bufferSize < 0 ? nullptr : new int[c.bufferSize];
        for (int i = 0; i < c.bufferSize; ++i) {
            data[i] = 10 + i;
        }
        kxTSharedArray<int> source(c.quantity, data);
        source.SetActiveQuantity(c.activeQuantity);
        kxTSharedArray<int> copy(source);
        EXPECT_EQ(copy.GetQuantity(), c.copiedQuantity);
        EXPECT_EQ(copy.GetData() != nullptr, c.copyHasBuffer);
        if (copy.GetData() != nullptr) {
            EXPECT_NE(copy.GetData(), source.GetData());
        }
        // The second condition guards the case with quantity 5 and no buffer, where copy[i] would
        // read through null.
        for (int i = 0; i < c.copiedQuantity && c.copyHasBuffer; ++i) {
            EXPECT_EQ(copy[i], 10 + i);
        }
        EXPECT_NE(copy.GetID(), source.GetID());
        EXPECT_EQ(copy.GetReferences(), 0);

        // Assignment replaces the contents but keeps the target's identifier and reference count.
        // The count is raised to 1 first, so a count copied from the source, which has 0, would
        // show.
        kxTSharedArray<int> assigned(2, new int[2]{7, 8});
        const unsigned int id = assigned.GetID();
        assigned.IncrementReferences();  // never released: a stack object must not be deleted
        assigned = source;
        EXPECT_EQ(assigned.GetQuantity(), c.copiedQuantity);
        EXPECT_EQ(assigned.GetID(), id);
        EXPECT_EQ(assigned.GetReferences(), 1);
    }
}

TEST(kxTSharedArray, AssignmentIndependenceAndSelfAssignment) {
    kxTSharedArray<double> a(2, new double[2]{1.5, 2.5});
    kxTSharedArray<double> b;
    b = a;
    // Writes on both sides show that neither array sees the other's changes.
    b[0] = 9;
    EXPECT_EQ(a[0], 1.5);
    a[1] = -1;
    EXPECT_EQ(b[1], 2.5);
    const double* before = a.GetData();
    // Self-assignment must keep the buffer: freeing the old one before copying would read released
    // memory.
    a = *&a;
    EXPECT_EQ(a.GetData(), before);
    EXPECT_EQ(a.GetQuantity(), 2);
    EXPECT_EQ(a[1], -1.0);
}

TEST(kxTSharedArray, ObjectModelAnswers) {
    kxTSharedArray<Wm4::ColorRGB> array;
    array.SetName("colours");
    EXPECT_EQ(array.GetName(), "");
    // Comparing addresses shows that the shared empty string itself is returned, not a stored or
    // temporary one.
    EXPECT_EQ(&array.GetName(), &kxRttiInterface::sEmptyString);
    EXPECT_EQ(array.AttachController(nullptr), 0);
    EXPECT_EQ(array.GetControllerQuantity(), 0);
    EXPECT_EQ(array.GetController(0), nullptr);
    EXPECT_EQ(array.GetObjectByID(array.GetID()), &array);
    EXPECT_EQ(array.GetObjectByName("colours"), nullptr);
    EXPECT_TRUE(array.IsDerived(kx::kxObject::TYPE));
    EXPECT_FALSE(array.IsDerived(kxTSharedArray<Wm4::ColorRGBA>::TYPE));
}

TEST(kxTSharedArray, EveryInstanceHasItsOwnType) {
    const std::vector<const kx::kxRtti*> types = {
        &kxTSharedArray<float>::TYPE,
        &kxTSharedArray<double>::TYPE,
        &kxTSharedArray<int>::TYPE,
        &kxTSharedArray<Wm4::ColorRGBA>::TYPE,
        &kxTSharedArray<Wm4::ColorRGB>::TYPE,
        &kxTSharedArray<Wm4::Matrix2<float>>::TYPE,
        &kxTSharedArray<Wm4::Matrix2<double>>::TYPE,
        &kxTSharedArray<Wm4::Matrix3<float>>::TYPE,
        &kxTSharedArray<Wm4::Matrix3<double>>::TYPE,
        &kxTSharedArray<Wm4::Matrix4<float>>::TYPE,
        &kxTSharedArray<Wm4::Matrix4<double>>::TYPE,
        &kxTSharedArray<Wm4::Plane3<float>>::TYPE,
        &kxTSharedArray<Wm4::Plane3<double>>::TYPE,
        &kxTSharedArray<Wm4::Quaternion<float>>::TYPE,
        &kxTSharedArray<Wm4::Quaternion<double>>::TYPE,
        &kxTSharedArray<Wm4::Vector3<float>>::TYPE,
        &kxTSharedArray<Wm4::Vector3<double>>::TYPE,
    };
    std::set<std::string> names;
    for (const kx::kxRtti* type : types) {
        // The set drops duplicates, so 17 names from 17 types means that none is shared. Factories
        // are looked up by type name, where two element types with one name would collide.
        names.insert(type->GetName());
        EXPECT_EQ(type->GetBaseType(), &kx::kxObject::TYPE);
    }
    EXPECT_EQ(names.size(), 17u);
}

TEST(kxTSharedArrayStream, ExactBytes) {
    kxPointer<kxTSharedArray<float>> floats = makeArray<float>({1.0f, -2.0f});
    const std::vector<char> saved = save(*floats);
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 8), baseRecord(floats->GetID()));
    // Quantity 2 as a 4-byte integer, then the raw IEEE 754 values, lowest byte first: 1.0f is
    // 0x3F800000 and gives 00 00 80 3F, and -2.0f is 0xC0000000.
    EXPECT_EQ(payload(saved), (Bytes{0x02, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0}));

    // A vector is written as its three doubles with nothing between them: 0.5 ends in E0 3F, 1.0
    // in F0 3F and -3.0 in 08 C0.
    kxPointer<kxTSharedArray<Wm4::Vector3<double>>> vectors =
        makeArray({Wm4::Vector3<double>(0.5, 1.0, -3.0)});
    // clang-format off
    EXPECT_EQ(payload(save(*vectors)), (Bytes{1, 0, 0, 0,
                                              0, 0, 0, 0, 0, 0, 0xE0, 0x3F,
                                              0, 0, 0, 0, 0, 0, 0xF0, 0x3F,
                                              0, 0, 0, 0, 0, 0, 0x08, 0xC0}));
    // clang-format on

    kxPointer<kxTSharedArray<Wm4::Plane3<float>>> planes =
        makeArray({Wm4::Plane3<float>(Wm4::Vector3<float>(0, 1, 0), 2.0f)});
    // A plane writes its normal first and its constant last; 2.0f is 0x40000000.
    EXPECT_EQ(payload(save(*planes)),
              (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x40}));

    kxPointer<kxTSharedArray<int>> lowered = makeArray<int>({1, 2, 3, 4, 5});
    // Only active elements are written; the three behind them stay out of the stream.
    lowered->SetActiveQuantity(2);
    EXPECT_EQ(payload(save(*lowered)), (Bytes{2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}));

    kxTSharedArray<double> empty;
    EXPECT_EQ(payload(save(empty)), (Bytes{0, 0, 0, 0}));
}

TEST(kxTSharedArrayStream, EmptyArrayLoadsWithAnEmptyBuffer) {
    kxTSharedArray<double> empty;
    const std::vector<char> saved = save(empty);
    kx::kxIoDeviceByteContainerReadOnly device(saved.data(), saved.size());
    kxBaseStream stream(device);
    kxPointer<kxRttiInterface> loaded = kxTSharedArray<double>::Factory(stream);
    ASSERT_TRUE(loaded);
    auto* array = kx::DynamicCast<kxTSharedArray<double>>(loaded.get());
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->GetQuantity(), 0);
    // The stream cannot tell no buffer from an empty one: the saved array had a null pointer, the
    // loaded one does not.
    EXPECT_NE(array->GetData(), nullptr);
}

TEST(kxTSharedArrayStream, BadQuantitiesFailCleanly) {
    struct Case {
        const char* name;
        Bytes afterBase;
        const char* error;
    };
    // The error text tells which check stopped the load. Three ints need 12 bytes while 8 follow.
    // The huge quantity 0x7FFFFFFF times 4 is 8589934588, which does not fit in 32 bits, so the
    // size has to be worked out in a wider type. The last case ends inside the quantity itself.
    const Case cases[] = {
        {"negative", {0xFF, 0xFF, 0xFF, 0xFF}, "Fail to read object stream: negative item count -1"},
        {"beyond the stream",
         {0x03, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0},
         "Fail to read object stream: 12 bytes asked, 8 left"},
        {"huge", {0xFF, 0xFF, 0xFF, 0x7F}, "Fail to read object stream: 8589934588 bytes asked, 0 left"},
        {"no quantity", {0x01, 0}, "Fail to read object stream: 4 bytes asked, 2 read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight zero bytes form a valid base record, identifier 0 and empty name, so that loading
        // gets as far as the quantity.
        std::vector<char> data(8, 0);
        data.insert(data.end(), c.afterBase.begin(), c.afterBase.end());
        kx::kxIoDeviceByteContainerReadOnly device(data.data(), data.size());
        kxBaseStream stream(device);
        // A failed Load must leave the array as it was, so it starts with a value that can be
        // recognised.
        kxTSharedArray<int> array(1, new int[1]{42});
        EXPECT_FALSE(array.Load(stream));
        EXPECT_EQ(stream.errorText(), c.error);
        EXPECT_EQ(array.GetQuantity(), 1);
        EXPECT_EQ(array[0], 42);

        kx::kxIoDeviceByteContainerReadOnly again(data.data(), data.size());
        kxBaseStream factoryStream(again);
        // Factory has no earlier object to keep: it returns null and leaves the stream in its
        // failed state.
        EXPECT_EQ(kxTSharedArray<int>::Factory(factoryStream), nullptr);
        EXPECT_FALSE(factoryStream.good());
    }
}

TEST(kxTSharedArrayStream, EveryTruncationFails) {
    kxPointer<kxTSharedArray<Wm4::Plane3<double>>> planes =
        makeArray({Wm4::Plane3<double>(Wm4::Vector3<double>(1, 0, 0), 1),
                   Wm4::Plane3<double>(Wm4::Vector3<double>(0, 0, 1), 3)});
    const std::vector<char> saved = save(*planes);
    // The whole stream is 8 + 4 + 2 * 32 = 76 bytes, so lengths 0 to 75 cut it inside the base
    // record, the quantity and either plane, and also exactly between them.
    for (size_t length = 0; length < saved.size(); ++length) {
        kx::kxIoDeviceByteContainerReadOnly device(saved.data(), length);
        kxBaseStream stream(device);
        EXPECT_EQ(kxTSharedArray<Wm4::Plane3<double>>::Factory(stream), nullptr) << length;
    }
    // The full length must load, or the loop above would prove nothing.
    kx::kxIoDeviceByteContainerReadOnly device(saved.data(), saved.size());
    kxBaseStream stream(device);
    kxPointer<kxRttiInterface> loaded = kxTSharedArray<Wm4::Plane3<double>>::Factory(stream);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(planes->Equals(loaded));
}

TEST(kxTSharedArrayStream, VectorFactoriesRegisterUnderTheTypeName) {
    using Array = kxTSharedArray<Wm4::Vector3<float>>;
    // Loading by type name needs a registered factory. Registering two vector types also shows
    // that the second does not take the place of the first.
    Array::RegisterFactory();
    kxTSharedArray<Wm4::Vector3<double>>::RegisterFactory();
    EXPECT_EQ(kxRttiInterface::FindFactoryFunction(Array::TYPE.GetName()), &Array::Factory);

    kxPointer<Array> source = makeArray({Wm4::Vector3<float>(1, 2, 3), Wm4::Vector3<float>(-1, 0, 0.5f)});
    std::vector<char> data;
    {
        kx::kxIoDeviceByteContainer<std::vector<char>> device(data);
        kxBaseStream stream(device);
        ASSERT_TRUE(stream.SaveObject(*source));
    }
    kx::kxIoDeviceByteContainerReadOnly device(data.data(), data.size());
    kxBaseStream stream(device);
    kxPointer<kxRttiInterface> loaded = stream.LoadObject();
    ASSERT_TRUE(loaded) << stream.errorText();
    EXPECT_TRUE(loaded->IsExactly(Array::TYPE));
    EXPECT_TRUE(source->Equals(loaded));

    // The registry is shared by the whole process, so both entries are taken out again before
    // other tests run.
    Array::UnRegisterFactory();
    kxTSharedArray<Wm4::Vector3<double>>::UnRegisterFactory();
    EXPECT_EQ(kxRttiInterface::FindFactoryFunction(Array::TYPE.GetName()), nullptr);
}

// Saves, loads and compares one array of T. It returns void because ASSERT_TRUE needs that; a
// failed assertion leaves this helper but not the calling test.
template <class T>
void roundTrip(const std::vector<T>& values) {
    T* data = new T[values.size()];
    std::copy(values.begin(), values.end(), data);
    kxPointer<kxTSharedArray<T>> source = new kxTSharedArray<T>(static_cast<int>(values.size()), data);
    const std::vector<char> saved = save(*source);
    // The stream holds exactly the memory size of the elements, so padding in T would break the
    // format: two Vector3<double> give 8 + 4 + 48 = 60 bytes.
    EXPECT_EQ(saved.size(), 8 + 4 + values.size() * sizeof(T));
    kx::kxIoDeviceByteContainerReadOnly device(saved.data(), saved.size());
    kxBaseStream stream(device);
    kxPointer<kxRttiInterface> loaded = kxTSharedArray<T>::Factory(stream);
    ASSERT_TRUE(loaded) << stream.errorText();
    EXPECT_TRUE(source->Equals(loaded)) << kxTSharedArray<T>::TYPE.GetName();
    // Equals allows small differences, so the bytes are compared as well. The pointer data is
    // still valid because source adopted it and lives to the end of the function.
    EXPECT_EQ(std::memcmp(static_cast<kxTSharedArray<T>*>(loaded.get())->GetData(), data,
                          values.size() * sizeof(T)),
              0);
}

TEST(kxTSharedArrayStream, EveryInstanceRoundTrips) {
    roundTrip<float>({1.5f, -3.0f});
    // 1e300 does not fit in a float, so a detour through single precision would show.
    roundTrip<double>({1e300, -0.25});
    roundTrip<int>({-7, 1 << 30});
    roundTrip<Wm4::ColorRGBA>({Wm4::ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f)});
    roundTrip<Wm4::ColorRGB>({Wm4::ColorRGB(1, 0.5f, 0), Wm4::ColorRGB::WHITE});
    roundTrip<Wm4::Matrix2<float>>({Wm4::Matrix2<float>(1, 2, 3, 4)});
    roundTrip<Wm4::Matrix2<double>>({Wm4::Matrix2<double>(1, 2, 3, 4)});
    roundTrip<Wm4::Matrix3<float>>({Wm4::Matrix3<float>(1, 2, 3, 4, 5, 6, 7, 8, 9)});
    roundTrip<Wm4::Matrix3<double>>({Wm4::Matrix3<double>(1, 2, 3, 4, 5, 6, 7, 8, 9)});
    roundTrip<Wm4::Matrix4<float>>({Wm4::Matrix4<float>(Wm4::Matrix4<float>::IDENTITY) * 3.0f});
    roundTrip<Wm4::Matrix4<double>>({Wm4::Matrix4<double>(Wm4::Matrix4<double>::IDENTITY) * -1.0});
    roundTrip<Wm4::Plane3<float>>({Wm4::Plane3<float>(Wm4::Vector3<float>(0, 0, 1), -4)});
    roundTrip<Wm4::Plane3<double>>({Wm4::Plane3<double>(Wm4::Vector3<double>(0, 1, 0), 8)});
    roundTrip<Wm4::Quaternion<float>>({Wm4::Quaternion<float>(1, 0, 0, 0)});
    roundTrip<Wm4::Quaternion<double>>({Wm4::Quaternion<double>(0.5, 0.5, 0.5, 0.5)});
    roundTrip<Wm4::Vector3<float>>({Wm4::Vector3<float>(1, 2, 3)});
    roundTrip<Wm4::Vector3<double>>({Wm4::Vector3<double>(-1, -2, -3), Wm4::Vector3<double>(0, 0, 0)});
}

template <class T>
bool equalArrays(std::initializer_list<T> a, std::initializer_list<T> b) {
    kxPointer<kxTSharedArray<T>> left = makeArray(a);
    kxPointer<kxTSharedArray<T>> right = makeArray(b);
    return left->Equals(right);
}

TEST(kxTSharedArrayEquals, Tolerances) {
    using V3f = Wm4::Vector3<float>;
    using P3d = Wm4::Plane3<double>;
    using V3d = Wm4::Vector3<double>;
    // Each ordered comparison with NaN is false. An Equals that only looked for differences above
    // a limit would therefore accept NaN, which the NaN cases rule out, even for NaN against
    // itself.
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        bool equal;
        bool expected;
    };
    // The limits lie between the paired cases: for float elements between 5e-7 and 2e-6, for
    // vectors between 0.0009 and 0.0011. A plane uses both kinds, as its normal may be 0.0005 off
    // while its constant may not be 2e-6 off. Quaternions get the wide limit, a matrix entry
    // 0.00001 off already fails, and ints must match exactly.
    const Case cases[] = {
        {"float 5e-7 apart", equalArrays<float>({1.0f, 2.0f}, {1.0f, 2.0000005f}), true},
        {"float 2e-6 apart", equalArrays<float>({1.0f, 2.0f}, {1.0f, 2.000002f}), false},
        {"double 5e-7 apart", equalArrays<double>({0.5}, {0.5000005}), true},
        {"int 1 apart", equalArrays<int>({3}, {4}), false},
        {"int equal", equalArrays<int>({3, -9}, {3, -9}), true},
        {"vector 0.0009 apart", equalArrays<V3f>({V3f(1, 1, 1)}, {V3f(1.0009f, 1, 1)}), true},
        {"vector 0.0011 apart", equalArrays<V3f>({V3f(1, 1, 1)}, {V3f(1.0011f, 1, 1)}), false},
        {"plane constants 2e-6 apart",
         equalArrays<P3d>({P3d(V3d(0, 0, 1), 1)}, {P3d(V3d(0, 0, 1), 1.000002)}), false},
        {"plane normals 0.0005 apart", equalArrays<P3d>({P3d(V3d(0, 0, 1), 1)}, {P3d(V3d(0, 0.0005, 1), 1)}),
         true},
        {"different quantities", equalArrays<float>({1.0f}, {1.0f, 1.0f}), false},
        {"empty arrays", equalArrays<double>({}, {}), true},
        {"float NaN", equalArrays<float>({nan}, {1.0f}), false},
        {"float NaN with itself", equalArrays<float>({nan}, {nan}), false},
        {"vector NaN", equalArrays<V3f>({V3f(nan, 0, 0)}, {V3f(nan, 0, 0)}), false},
        {"colours", equalArrays<Wm4::ColorRGB>({Wm4::ColorRGB(1, 0, 0)}, {Wm4::ColorRGB(1, 0, 0.0000005f)}),
         true},
        {"matrices",
         equalArrays<Wm4::Matrix2<double>>({Wm4::Matrix2<double>(1, 2, 3, 4)},
                                           {Wm4::Matrix2<double>(1, 2, 3, 4.00001)}),
         false},
        {"quaternions",
         equalArrays<Wm4::Quaternion<float>>({Wm4::Quaternion<float>(1, 0, 0, 0)},
                                             {Wm4::Quaternion<float>(1, 0.0005f, 0.0005f, 0)}),
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.equal, c.expected) << c.name;
    }
    kxPointer<kxTSharedArray<float>> floats = makeArray<float>({1.0f});
    kxPointer<kxTSharedArray<double>> doubles = makeArray<double>({1.0});
    EXPECT_FALSE(floats->Equals(nullptr));
    // Quantity and value agree here, so the element type alone makes them unequal.
    EXPECT_FALSE(floats->Equals(doubles));
    EXPECT_TRUE(floats->Equals(floats));
}

TEST(kxTSharedArrayClone, IntoNullSameAndForeignTargets) {
    kxPointer<kxTSharedArray<Wm4::Vector3<double>>> source =
        makeArray({Wm4::Vector3<double>(1, 2, 3), Wm4::Vector3<double>(4, 5, 6)});
    // A null target asks Clone to create the object, which the caller then has to own; hence the
    // kxPointer right after the call.
    kxRttiInterface* target = nullptr;
    ASSERT_TRUE(source->Clone(target));
    kxPointer<kxRttiInterface> owned = target;
    EXPECT_TRUE(source->Equals(target));
    EXPECT_NE(static_cast<kxTSharedArray<Wm4::Vector3<double>>*>(target)->GetData(), source->GetData());

    kxPointer<kxTSharedArray<Wm4::Vector3<double>>> existing = makeArray({Wm4::Vector3<double>(0, 0, 0)});
    // An existing array of the same type is overwritten in place and may change size, here from 1
    // element to 2.
    kxRttiInterface* existingTarget = existing.get();
    ASSERT_TRUE(source->Clone(existingTarget));
    EXPECT_EQ(existing->GetQuantity(), 2);
    EXPECT_EQ((*existing)[1], Wm4::Vector3<double>(4, 5, 6));

    kxPointer<kxTSharedArray<float>> foreign = makeArray<float>({9.0f});
    kxRttiInterface* foreignTarget = foreign.get();
    // Another element type is refused, and the target keeps its content.
    EXPECT_FALSE(source->Clone(foreignTarget));
    EXPECT_EQ(foreign->GetQuantity(), 1);
    EXPECT_EQ((*foreign)[0], 9.0f);

    kxTSharedArray<int> empty;
    kxRttiInterface* emptyClone = nullptr;
    ASSERT_TRUE(empty.Clone(emptyClone));
    kxPointer<kxRttiInterface> emptyOwned = emptyClone;
    EXPECT_EQ(static_cast<kxTSharedArray<int>*>(emptyClone)->GetQuantity(), 0);
    // Clone gives an empty buffer even though the source has none, unlike the copy constructor,
    // which keeps the null pointer.
    EXPECT_NE(static_cast<kxTSharedArray<int>*>(emptyClone)->GetData(), nullptr);
}

}  // namespace

namespace {

// A device that cannot tell how many bytes are left (no random access).
class SequentialDevice : public kx::kxIoDevice {
public:
    explicit SequentialDevice(std::vector<char> bytes) : kxIoDevice(Read), mBytes(std::move(bytes)) {}
    size_t readBytes(char* data, size_t size) override {
        // A request past the end returns a short count. Since mPosition never passes the size, the
        // subtraction cannot wrap.
        const size_t n = std::min(size, mBytes.size() - mPosition);
        std::memcpy(data, mBytes.data() + mPosition, n);
        mPosition += n;
        return n;
    }
    size_t writeBytes(const char*, size_t) override { return 0; }
    bool atEnd() const override { return mPosition == mBytes.size(); }

private:
    std::vector<char> mBytes;
    size_t mPosition = 0;
};

TEST(kxTSharedArrayStream, UnknownStreamSizeCostsOnlyTheArrivingData) {
    // base record, quantity 2^31 - 1 of 128-byte elements, then one element only
    std::vector<char> data(8 + 4 + 128, 1);
    const char quantity[4] = {char(0xFF), char(0xFF), char(0xFF), 0x7F};
    // The fill value 1 would give a name length of 0x01010101, so the base record is cleared to
    // make the name empty.
    std::fill(data.begin(), data.begin() + 8, char(0));
    std::memcpy(data.data() + 8, quantity, sizeof(quantity));
    SequentialDevice device(data);
    kxBaseStream stream(device);
    // -1 stands for unknown: the quantity cannot be checked against the bytes left, and only
    // reading finds the end.
    EXPECT_EQ(stream.remainingBytes(), -1);
    // Taken at its word, the quantity asks for about 256 GiB (2147483647 * 128 bytes). Memory must
    // therefore grow with the data that arrives, and the load fails after the single element
    // present.
    EXPECT_EQ(kxTSharedArray<Wm4::Matrix4<double>>::Factory(stream), nullptr);
    EXPECT_FALSE(stream.good());

    // a valid array larger than one block still loads from such a device
    const int count = 100000;
    // 400000 bytes with a different value in each element, so a block lost, repeated or out of
    // order would show.
    int* values = new int[count];
    for (int i = 0; i < count; ++i) {
        values[i] = i * 3;
    }
    kxPointer<kxTSharedArray<int>> source = new kxTSharedArray<int>(count, values);
    SequentialDevice whole(save(*source));
    kxBaseStream wholeStream(whole);
    kxPointer<kxRttiInterface> loaded = kxTSharedArray<int>::Factory(wholeStream);
    ASSERT_TRUE(loaded) << wholeStream.errorText();
    EXPECT_TRUE(source->Equals(loaded));
}

}  // namespace
