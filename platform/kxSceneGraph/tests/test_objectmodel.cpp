/*
 * Exercises run-time type checks, object identity and naming, reference-counted pointers and the
 * binary object stream, mostly through a small scene object whose payload is one integer. Saving
 * and loading that object handle the base part first and the integer second, and its factory lets
 * a stream rebuild it from a stored type name. A static destruction counter makes deletions
 * observable, and the pointer tests zero it before they rely on it. Stream tests put a stream on
 * top of a byte container: writers compare the bytes produced, readers get handmade or truncated
 * input. The fixture at the end registers the factory before each of its tests and removes it
 * afterwards, because that registry is static state that outlives a single test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxObject.h"
#include "kxSceneGraph/kxPointer.h"

namespace {

using kx::kxBaseStream;
using kx::kxObject;
using kx::kxPointer;
using kx::kxRtti;
using kx::kxRttiInterface;

// A scene object with one value, counting its destructions.
class Probe : public kxObject {
public:
    static const kxRtti TYPE;
    // Destroying a derived object counts here too. The class never resets it, so a test that
    // checks it has to set it to zero first.
    static int sDestroyed;

    explicit Probe(int value = 0) : mValue(value) {}
    ~Probe() override { ++sDestroyed; }

    const kxRtti& GetType() const override { return TYPE; }
    int value() const { return mValue; }

    // Must read in the order Save writes: base part, then value. The && stops at the first
    // failure, so a broken base part leaves mValue as it was.
    bool Load(kxBaseStream& stream) override {
        return kxObject::Load(stream) && stream.readle(4, 1, &mValue);
    }
    bool Save(kxBaseStream& stream) const override {
        return kxObject::Save(stream) && stream.writele(4, 1, &mValue);
    }

    // The new object is returned with no reference on it, so the caller takes it over. After a
    // failed load it is deleted directly, which is possible because no kxPointer has held it yet.
    static kxRttiInterface* Factory(kxBaseStream& stream) {
        auto* probe = new Probe;
        if (!probe->Load(stream)) {
            delete probe;
            return nullptr;
        }
        return probe;
    }

private:
    // The fixed width matches the item size of 4 passed to readle and writele; a type of another
    // size would read or write the wrong bytes.
    int32_t mValue;
};

// The name is more than a label: it is written in front of a saved object and is the key of the
// factory, so its length of 10 enters the byte offsets in the round-trip test.
const kxRtti Probe::TYPE("test.Probe", &kxObject::TYPE);
int Probe::sDestroyed = 0;

// Adds nothing but its own type, giving the tests a chain of three below the root interface. It
// inherits the stream methods, and the inherited Factory would still create a plain Probe.
class DerivedProbe : public Probe {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }
};
const kxRtti DerivedProbe::TYPE("test.DerivedProbe", &Probe::TYPE);

TEST(kxRtti, DerivationFollowsTheBaseChain) {
    struct Case {
        const kxRtti& type;
        const kxRtti& asked;
        bool derived;
        bool exactly;
    };
    // A type counts as derived from itself, as in the first row, the only one where IsExactly also
    // holds. The last two rows ask about a descendant, so walking up the base chain must not find
    // it.
    const Case cases[] = {
        {DerivedProbe::TYPE, DerivedProbe::TYPE, true, true},
        {DerivedProbe::TYPE, Probe::TYPE, true, false},
        {DerivedProbe::TYPE, kxObject::TYPE, true, false},
        {DerivedProbe::TYPE, kxRttiInterface::TYPE, true, false},
        {Probe::TYPE, DerivedProbe::TYPE, false, false},
        {kxObject::TYPE, Probe::TYPE, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type.GetName()) + " vs " + c.asked.GetName());
        EXPECT_EQ(c.type.IsDerived(c.asked), c.derived);
        EXPECT_EQ(c.type.IsExactly(c.asked), c.exactly);
    }
    DerivedProbe derived;
    // The cast to the root interface hides the static type, so the result has to come from the
    // type the object reports at run time. A null pointer passes through as null.
    EXPECT_EQ(kx::DynamicCast<Probe>(static_cast<kxRttiInterface*>(&derived)), &derived);
    Probe probe;
    EXPECT_EQ(kx::DynamicCast<DerivedProbe>(static_cast<kxRttiInterface*>(&probe)), nullptr);
    EXPECT_EQ(kx::DynamicCast<Probe>(static_cast<kxRttiInterface*>(nullptr)), nullptr);
}

TEST(kxObject, NewObjectsHaveOwnIdentifiersAndNoReference) {
    Probe first;
    Probe second;
    EXPECT_NE(first.GetID(), second.GetID());
    // Objects on the stack start with a count of zero and must never be handed to a kxPointer,
    // whose last release would delete them.
    EXPECT_EQ(first.GetReferences(), 0);
    EXPECT_EQ(first.GetObjectByID(first.GetID()), &first);
    // The search starts at the object it is called on, so the identifier of another live object
    // outside it gives null.
    EXPECT_EQ(first.GetObjectByID(second.GetID()), nullptr);
}

TEST(kxObject, NamesAndLookups) {
    Probe probe;
    // Equal addresses show that GetName returns a reference to one stored string, even before a
    // name was set.
    EXPECT_EQ(&probe.GetName(), &probe.GetName());
    EXPECT_EQ(probe.GetName(), "");
    probe.SetName("wheel");
    EXPECT_EQ(probe.GetName(), "wheel");
    EXPECT_EQ(probe.GetObjectByName("wheel"), &probe);
    EXPECT_EQ(probe.GetObjectByName("axle"), nullptr);
    std::vector<kxObject*> found;
    probe.GetAllObjectsByName("wheel", found);
    // The lookup appends to the vector: a search without a match neither clears the earlier hit
    // nor adds an entry, so one element remains after both calls.
    probe.GetAllObjectsByName("axle", found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], &probe);
    EXPECT_EQ(probe.debugObject(),
              "test.Probe id=" + std::to_string(probe.GetID()) + " references=0 name=\"wheel\"");
}

TEST(kxObject, ControllersAreNotSupported) {
    Probe probe;
    // The cast only yields a non-null argument of the right pointer type. There is no controller
    // behind it, so the test depends on these calls not dereferencing it.
    auto* controller = reinterpret_cast<kx::kxController*>(&probe);
    probe.SetControllerQuantity(3);
    EXPECT_EQ(probe.AttachController(controller), 0);
    EXPECT_EQ(probe.SetController(0, controller), 0);
    EXPECT_EQ(probe.DetachController(controller), 0);
    probe.DetachAllControllers();
    EXPECT_EQ(probe.GetControllerQuantity(), 0);
    EXPECT_EQ(probe.GetController(0), nullptr);
}

TEST(kxObject, EqualsAndCloneOfTheBasePart) {
    Probe a(1);
    Probe b(2);
    a.SetName("n");
    EXPECT_FALSE(a.Equals(nullptr));
    EXPECT_FALSE(a.Equals(&b));
    kxRttiInterface* target = &b;
    EXPECT_TRUE(a.Clone(target));
    EXPECT_EQ(b.GetName(), "n");
    // Only the base part is compared and cloned: the names now agree, while the values 1 and 2
    // still differ and do not matter. The identifiers stay distinct, so Equals must ignore them as
    // well.
    EXPECT_TRUE(a.Equals(&b));
    EXPECT_NE(a.GetID(), b.GetID());
    kxRttiInterface* none = nullptr;
    EXPECT_FALSE(a.Clone(none));
    // The qualified call bypasses the virtual dispatch and reaches the root version, which accepts
    // any object but still refuses null.
    EXPECT_FALSE(a.kxRttiInterface::Equals(nullptr));
    EXPECT_TRUE(a.kxRttiInterface::Equals(&b));
}

TEST(kxPointer, LastReleaseDeletes) {
    Probe::sDestroyed = 0;
    {
        kxPointer<Probe> first = new Probe(7);
        EXPECT_EQ(first->GetReferences(), 1);
        {
            kxPointer<Probe> second = first;
            // The count lives in the object, so a pointer to the base type shares it: first,
            // second and base make 3, and the end of the block brings it back to 1.
            kxPointer<kxObject> base = second;
            EXPECT_EQ(first->GetReferences(), 3);
            EXPECT_TRUE(second == first);
        }
        EXPECT_EQ(first->GetReferences(), 1);
        EXPECT_EQ(Probe::sDestroyed, 0);
        // The count is 1 here, so releasing the old object before taking the new one would drop it
        // to 0 and delete the very object being assigned.
        first = first.get();  // the same object: nothing changes
        EXPECT_EQ(first->GetReferences(), 1);
        // A move hands the reference over without changing the count: moved holds the only one and
        // first becomes null.
        kxPointer<Probe> moved = std::move(first);
        EXPECT_TRUE(first == nullptr);
        EXPECT_EQ(moved->value(), 7);
        EXPECT_EQ(moved->GetReferences(), 1);
    }
    EXPECT_EQ(Probe::sDestroyed, 1);
}

TEST(kxPointer, AssignmentTakesNewBeforeReleasingOld) {
    Probe::sDestroyed = 0;
    kxPointer<Probe> held = new Probe(1);
    kxPointer<Probe> other = new Probe(2);
    // The first object loses its only reference and is destroyed at once, while the second is now
    // held twice. Resetting other brings it back to 1, and assigning null to held then deletes it.
    held = other;
    EXPECT_EQ(Probe::sDestroyed, 1);
    EXPECT_EQ(held->GetReferences(), 2);
    other.reset();
    EXPECT_FALSE(other);
    EXPECT_EQ(held->GetReferences(), 1);
    held = nullptr;
    EXPECT_EQ(Probe::sDestroyed, 2);
    held.reset();  // reset of an empty pointer is harmless
}

TEST(kxPointer, CountsAcrossThreads) {
    Probe::sDestroyed = 0;
    kxPointer<Probe> shared = new Probe(1);
    std::vector<std::thread> threads;
    // Each pass takes and drops two references, so 4 threads make 8000 increments and as many
    // decrements on one counter. It ends at 1 only if no update is lost.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 1000; ++i) {
                kxPointer<Probe> copy = shared;
                kxPointer<kxObject> base = copy;
            }
        });
    }
    // The threads capture shared by reference, so they have to finish before it is read, moved or
    // destroyed.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(shared->GetReferences(), 1);
    // the last release may happen on another thread
    std::thread([moved = std::move(shared)]() mutable { moved.reset(); }).join();
    // The destruction counter is a plain int. Joining the thread orders its increment before this
    // read.
    EXPECT_EQ(Probe::sDestroyed, 1);
}

// Makes bytes above 0x7F comparable with hexadecimal literals: where char is signed, 0xB2 is
// stored as -78 and would not equal 178.
std::vector<unsigned char> bytesOf(const std::vector<char>& data) {
    return std::vector<unsigned char>(data.begin(), data.end());
}

TEST(kxBaseStream, WritesLittleEndianItems) {
    std::vector<char> data;
    {
        kx::kxIoDeviceByteContainer<std::vector<char>> device(data);
        kxBaseStream stream(device);
        const int32_t value = 0x01020304;
        // Byte order is applied to each item, not to the array as a whole: 0xA1B2 becomes B2 A1
        // and still precedes 0D 0C.
        const uint16_t shorts[2] = {0xA1B2, 0x0C0D};
        // As a 64-bit double 1.0 is 0x3FF0000000000000, hence six zero bytes followed by F0 3F.
        const double one = 1.0;
        EXPECT_TRUE(stream.writele(4, 1, &value));
        EXPECT_TRUE(stream.writele(2, 2, shorts));
        EXPECT_TRUE(stream.writele(8, 1, &one));
        EXPECT_TRUE(stream.writeString("ab"));
        // A count of zero succeeds even with a null pointer and adds no bytes.
        EXPECT_TRUE(stream.writele(4, 0, nullptr));
    }
    // 4 + 2 * 2 + 8 bytes of numbers, then the string as a 4-byte length and its 2 characters
    // without a terminator: 22 bytes.
    const std::vector<unsigned char> expected = {0x04, 0x03, 0x02, 0x01, 0xB2, 0xA1, 0x0D, 0x0C, 0, 0,   0,
                                                 0,    0,    0,    0xF0, 0x3F, 2,    0,    0,    0, 'a', 'b'};
    EXPECT_EQ(bytesOf(data), expected);
}

// Writes a fixed mix of items; the same calls on a writing and a counting stream.
void writeSample(kxBaseStream& stream) {
    const int32_t value = 7;
    const uint16_t shorts[3] = {1, 2, 3};
    const char bytes[5] = {'a', 'b', 'c', 'd', 'e'};
    // The total is 4 + 3 * 2 + 5 + (4 + 5) = 24 bytes; the string brings its own 4-byte length.
    EXPECT_TRUE(stream.writele(4, 1, &value));
    EXPECT_TRUE(stream.writele(2, 3, shorts));
    EXPECT_TRUE(stream.writele(1, 5, bytes));
    EXPECT_TRUE(stream.writeString("label"));
}

TEST(kxBaseStream, SizeCountingCountsWhatWritingWrites) {
    std::vector<char> written;
    kx::kxIoDeviceByteContainer<std::vector<char>> writeDevice(written);
    kxBaseStream writing(writeDevice);
    writeSample(writing);
    EXPECT_EQ(writing.getByteCount(), written.size());

    std::vector<char> untouched;
    kx::kxIoDeviceByteContainer<std::vector<char>> countDevice(untouched);
    kxBaseStream counting(countDevice);
    EXPECT_FALSE(counting.isSizeCounting());
    // From here on writes only advance the byte count and leave the device alone, so a size can be
    // found before anything is stored.
    counting.setSizeCounting(true);
    writeSample(counting);
    EXPECT_TRUE(counting.good());
    EXPECT_EQ(counting.getByteCount(), written.size());
    EXPECT_TRUE(untouched.empty());

    // Switched off, writes reach the device again and keep counting.
    counting.setSizeCounting(false);
    const int32_t value = 1;
    EXPECT_TRUE(counting.writele(4, 1, &value));
    EXPECT_EQ(untouched.size(), 4u);
    EXPECT_EQ(counting.getByteCount(), written.size() + 4);

    // Counting checks the items as writing does, and an error stays.
    counting.setSizeCounting(true);
    // An item size of 3 is refused in counting mode too. The valid write after it fails because of
    // the standing error, and neither adds to the 28 bytes counted so far.
    EXPECT_FALSE(counting.writele(3, 1, &value));
    EXPECT_FALSE(counting.writele(4, 1, &value));
    EXPECT_EQ(counting.getByteCount(), written.size() + 4);
}

TEST(kxBaseStream, ReadFailuresAreStickyAndDescribed) {
    // One little-endian integer of value 1 and a single stray byte, so the second 4-byte read
    // finds only 1 byte.
    const std::vector<char> data = {1, 0, 0, 0, 9};
    kx::kxIoDeviceByteContainerReadOnly device(data.data(), data.size());
    kxBaseStream stream(device);
    int32_t value = 0;
    EXPECT_TRUE(stream.readle(4, 1, &value));
    EXPECT_EQ(value, 1);
    EXPECT_EQ(stream.remainingBytes(), 1);
    EXPECT_TRUE(stream.canRead(1, 1));
    EXPECT_TRUE(stream.good());
    EXPECT_FALSE(stream.readle(4, 1, &value));
    EXPECT_FALSE(stream.good());
    EXPECT_EQ(stream.errorText(), "Fail to read object stream: 4 bytes asked, 1 read");
    char byte = 0;
    EXPECT_FALSE(stream.readle(1, 1, &byte));  // sticky
}

TEST(kxBaseStream, CanReadRefusesImpossibleCounts) {
    const std::vector<char> data(16, 0);
    struct Case {
        int64_t itemSize;
        int64_t count;
        bool ok;
        const char* error;
    };
    // With 16 bytes available, 4 * 4 fits exactly and 4 * 5 = 20 does not. A negative count has
    // its own message, and twice INT64_MAX does not fit into 64 bits, so that message names the
    // count instead of a byte total.
    const Case cases[] = {
        {4, 4, true, ""},
        {4, 5, false, "Fail to read object stream: 20 bytes asked, 16 left"},
        {4, -1, false, "Fail to read object stream: negative item count -1"},
        {INT64_MAX, 2, false, "Fail to read object stream: 2 items are too many"},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh stream, since a refused canRead leaves an error behind that
        // would spoil the next one.
        kx::kxIoDeviceByteContainerReadOnly device(data.data(), data.size());
        kxBaseStream stream(device);
        EXPECT_EQ(stream.canRead(c.itemSize, c.count), c.ok) << c.count;
        EXPECT_EQ(stream.errorText(), c.error);
    }
}

TEST(kxBaseStream, BadItemSizeFails) {
    std::vector<char> data;
    kx::kxIoDeviceByteContainer<std::vector<char>> device(data);
    kxBaseStream stream(device);
    const char bytes[3] = {};
    EXPECT_FALSE(stream.writele(3, 1, bytes));
    EXPECT_EQ(stream.errorText(), "Fail to write object stream: bad item size 3 or count 1");
}

TEST(kxBaseStream, StringLongerThanTheStreamFails) {
    // The first four bytes are the length 0x7FFFFFFF in little-endian order, 2147483647, with one
    // character behind it. The length is refused against the byte left, and the target string
    // keeps its old content.
    const std::vector<char> data = {char(0xFF), char(0xFF), char(0xFF), 0x7F, 'x'};
    kx::kxIoDeviceByteContainerReadOnly device(data.data(), data.size());
    kxBaseStream stream(device);
    std::string text = "kept";
    EXPECT_FALSE(stream.readString(text));
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(stream.errorText(), "Fail to read object stream: 2147483647 bytes asked, 1 left");
}

class ObjectStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        kxRttiInterface::RegisterFactoryFunction(Probe::TYPE.GetName(), &Probe::Factory);
    }
    // Also runs after the test that has already removed the factory, so removing a name that is no
    // longer registered has to be harmless.
    void TearDown() override { kxRttiInterface::UnregisterFactoryFunction(Probe::TYPE.GetName()); }

    // Returns the bytes of one saved object. The parameter is a const reference, so callers may
    // pass a temporary.
    static std::vector<char> saved(const Probe& probe) {
        std::vector<char> data;
        kx::kxIoDeviceByteContainer<std::vector<char>> device(data);
        kxBaseStream stream(device);
        EXPECT_TRUE(stream.SaveObject(probe));
        return data;
    }
};

TEST_F(ObjectStreamTest, RoundTripThroughTheFactory) {
    Probe probe(-5);
    probe.SetName("hub");
    const std::vector<char> data = saved(probe);
    // type name, identifier, name, value
    ASSERT_EQ(data.size(), 4 + std::strlen("test.Probe") + 4 + 4 + 3 + 4);
    // The identifier follows the type name: 4 bytes of length plus 10 characters put it at offset
    // 14. Copying avoids an unaligned read, and the comparison expects a little-endian host.
    uint32_t id = 0;
    std::memcpy(&id, data.data() + 14, 4);
    EXPECT_EQ(id, probe.GetID());

    kx::kxIoDeviceByteContainerReadOnly device(data.data(), data.size());
    kxBaseStream stream(device);
    kxPointer<kxRttiInterface> loaded = stream.LoadObject();
    ASSERT_TRUE(loaded) << stream.errorText();
    auto* copy = kx::DynamicCast<Probe>(loaded.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->value(), -5);
    EXPECT_EQ(copy->GetName(), "hub");
    EXPECT_NE(copy->GetID(), probe.GetID());
    // The copy has a fresh identifier of its own, yet the stream finds it under the one stored in
    // the data, which is how saved links can be matched to new objects.
    EXPECT_EQ(stream.GetLinkedObject(probe.GetID()), copy);
    EXPECT_TRUE(stream.linkLoadedObjects());
    EXPECT_TRUE(probe.Equals(copy));
}

TEST_F(ObjectStreamTest, EveryTruncationFailsCleanly) {
    const std::vector<char> data = saved(Probe(3));
    // Tries each proper prefix, from no bytes up to one byte short, so the data ends once inside
    // every field.
    for (size_t length = 0; length < data.size(); ++length) {
        kx::kxIoDeviceByteContainerReadOnly device(data.data(), length);
        kxBaseStream stream(device);
        EXPECT_EQ(stream.LoadObject(), nullptr) << length;
        EXPECT_FALSE(stream.good());
        EXPECT_EQ(stream.GetLinkedObject(0), nullptr);
        // Linking reports success even after a failed load, so good() is what tells whether the
        // load worked.
        EXPECT_TRUE(stream.linkLoadedObjects());
    }
}

TEST_F(ObjectStreamTest, UnknownTypeIsRefused) {
    kxRttiInterface::UnregisterFactoryFunction(Probe::TYPE.GetName());
    // Saving needs no registered factory; the type name is looked up only when loading, and the
    // error repeats the name found in the data.
    const std::vector<char> data = saved(Probe(3));
    kx::kxIoDeviceByteContainerReadOnly device(data.data(), data.size());
    kxBaseStream stream(device);
    EXPECT_EQ(stream.LoadObject(), nullptr);
    EXPECT_EQ(stream.errorText(), "Fail to read object stream: no factory for type \"test.Probe\"");
    EXPECT_EQ(kxRttiInterface::FindFactoryFunction("test.Probe"), nullptr);
}

}  // namespace
