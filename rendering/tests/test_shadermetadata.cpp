// Shader metadata: entries, stream bytes, damaged records, comparison and copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxPointer.h"
#include "rendering/shaders/kxShaderMetadata.h"

namespace {
// The low byte goes out first whatever the host's byte order, so the expected bytes are the same
// on all machines: 0x7FFFFFF0 becomes F0 FF FF 7F.
void PutU32(std::vector<char>& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
// A text is its 32-bit length followed by its characters, with no terminator. "flat" takes 8 bytes
// and an empty text is just four zero bytes.
void PutText(std::vector<char>& bytes, const std::string& text) {
    PutU32(bytes, static_cast<uint32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
}
// Base part of a metadata object: its identifier, then the (always empty) name.
std::vector<char> BasePart(uint32_t id) {
    std::vector<char> bytes;
    PutU32(bytes, id);
    PutU32(bytes, 0);
    return bytes;
}
std::vector<char> Save(const kx::kxShaderMetadata& metadata) {
    std::vector<char> bytes;
    kx::kxIoDeviceByteContainer<std::vector<char>> device(bytes);
    kx::kxBaseStream stream(device);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns one.
    EXPECT_TRUE(metadata.Save(stream));
    return bytes;
}

// Reads bytes without telling how many are left, like a pipe.
class SequentialDevice : public kx::kxIoDevice {
public:
    // The device holds a reference to the source, so the vector must outlive it.
    explicit SequentialDevice(const std::vector<char>& source) : kx::kxIoDevice(Read), bytes(source) {}
    // Hands out at most what is left and returns the real count, which is 0 at the end. The
    // position therefore never passes the size, and the subtraction cannot wrap.
    size_t readBytes(char* data, size_t size) override {
        const size_t n = std::min(size, bytes.size() - position);
        std::memcpy(data, bytes.data() + position, n);
        position += n;
        return n;
    }
    size_t writeBytes(const char*, size_t) override { return 0; }
    bool atEnd() const override { return position == bytes.size(); }

private:
    const std::vector<char>& bytes;
    size_t position = 0;
};
}  // namespace

TEST(ShaderMetadata, EntriesAndBytes) {
    kx::kxShaderMetadata metadata;
    EXPECT_EQ(metadata.GetMetadataTypeId(), 1u);
    EXPECT_STREQ(metadata.GetType().GetName(), "kxCore.kxShaderMetadata");
    EXPECT_TRUE(metadata.IsDerived(kx::kxMetadataInterface::TYPE));
    std::vector<char> expected = BasePart(metadata.GetID());
    PutU32(expected, 0);
    EXPECT_EQ(Save(metadata), expected);

    // Registered out of key order and with "phong" given twice: the first value is kept, and the
    // stream lists "flat" before "phong".
    metadata.registerShader("phong", "phongItem");
    metadata.registerShader("flat", "");
    metadata.registerShader("phong", "other");
    // Setting a name has no effect on this type, which is why the base part can end in a zero
    // length.
    metadata.SetName("ignored");
    EXPECT_EQ(metadata.GetName(), "");
    EXPECT_EQ(metadata.getItemShaderName("phong"), "phongItem");
    EXPECT_EQ(metadata.getItemShaderName("flat"), "");
    // An unknown key and a key registered with an empty name give the same answer; this getter
    // cannot tell them apart.
    EXPECT_EQ(metadata.getItemShaderName("none"), "");
    // With two entries the record is 46 bytes: 8 for the base part, 4 for the count, then 8, 4, 9
    // and 13 for the texts.
    expected = BasePart(metadata.GetID());
    PutU32(expected, 2);
    PutText(expected, "flat");
    PutText(expected, "");
    PutText(expected, "phong");
    PutText(expected, "phongItem");
    const std::vector<char> bytes = Save(metadata);
    EXPECT_EQ(bytes, expected);

    // Read back from a random-access device and from one that cannot tell its size.
    for (bool sequential : {false, true}) {
        SCOPED_TRACE(sequential ? "sequential" : "random access");
        kx::kxIoDeviceByteContainerReadOnly random(bytes.data(), bytes.size());
        SequentialDevice pipe(bytes);
        // The two devices are unrelated classes, so one operand is cast to their common base to
        // give the conditional a single type.
        kx::kxBaseStream stream(sequential ? static_cast<kx::kxIoDevice&>(pipe) : random);
        // The factory creates the object and loads it from the stream. The smart pointer then owns
        // it.
        kx::kxPointer<kx::kxRttiInterface> loaded(kx::kxShaderMetadata::Factory(stream));
        ASSERT_NE(loaded.get(), nullptr) << stream.errorText();
        auto* copy = kx::DynamicCast<kx::kxShaderMetadata>(loaded.get());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->getItemShaders(), metadata.getItemShaders());
        EXPECT_TRUE(copy->Equals(&metadata));
    }
}

TEST(ShaderMetadata, DamagedRecords) {
    struct Case {
        const char* what;
        std::vector<char> record;  // after the base part
        bool loads;
        // Entries left in the object after Load, checked for failed loads too.
        size_t entries;
    };
    std::vector<char> negative, twice, hugeCount, hugeKey, truncated, negativeLength;
    PutU32(negative, static_cast<uint32_t>(-3));
    PutU32(twice, 2);
    PutText(twice, "a");
    PutText(twice, "first");
    PutText(twice, "a");
    PutText(twice, "second");
    PutU32(hugeCount, 0x7FFFFFFF);
    PutU32(hugeKey, 1);
    PutU32(hugeKey, 0x7FFFFFF0);
    // The first entry, "a" with value "b", is complete. The second has its key, "shader", but
    // announces a value of 10 bytes and supplies one.
    PutU32(truncated, 2);
    PutText(truncated, "a");
    PutText(truncated, "b");
    PutText(truncated, "shader");
    PutU32(truncated, 10);
    truncated.push_back('x');
    // As a signed number the length 0xFFFFFFF0 is -16. The entry "k" still counts, so the load
    // succeeds with one entry.
    PutU32(negativeLength, 1);
    PutText(negativeLength, "k");
    PutU32(negativeLength, 0xFFFFFFF0);  // negative: the empty value
    const std::vector<Case> cases = {
        {"negative count: no entries", negative, true, 0},
        {"same key twice: the first value", twice, true, 1},
        {"count beyond the bytes left", hugeCount, false, 0},
        {"key length beyond the bytes left", hugeKey, false, 0},
        {"truncated value: earlier entries stay", truncated, false, 1},
        {"negative length: empty text", negativeLength, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> bytes = BasePart(7);
        bytes.insert(bytes.end(), c.record.begin(), c.record.end());
        for (bool sequential : {false, true}) {
            kx::kxIoDeviceByteContainerReadOnly random(bytes.data(), bytes.size());
            SequentialDevice pipe(bytes);
            kx::kxBaseStream stream(sequential ? static_cast<kx::kxIoDevice&>(pipe) : random);
            // A new object for each device, so the entry count comes from this load alone.
            kx::kxShaderMetadata metadata;
            EXPECT_EQ(metadata.Load(stream), c.loads) << stream.errorText();
            EXPECT_EQ(metadata.getItemShaders().size(), c.entries);
        }
        kx::kxIoDeviceByteContainerReadOnly device(bytes.data(), bytes.size());
        kx::kxBaseStream stream(device);
        // The factory gives no object when the load fails, so entries read before the damage are
        // seen only through Load. Deleting the null result does nothing.
        kx::kxRttiInterface* object = kx::kxShaderMetadata::Factory(stream);
        EXPECT_EQ(object != nullptr, c.loads);
        delete object;
    }
    // Every truncation of a good record fails without crashing.
    kx::kxShaderMetadata metadata;
    metadata.registerShader("phong", "phongItem");
    const std::vector<char> good = Save(metadata);
    // The record is 34 bytes, so the prefixes of 0 to 33 bytes cut through the identifier, the
    // lengths, the count and the texts.
    for (size_t size = 0; size < good.size(); ++size) {
        kx::kxIoDeviceByteContainerReadOnly device(good.data(), size);
        kx::kxBaseStream stream(device);
        kx::kxShaderMetadata loaded;
        EXPECT_FALSE(loaded.Load(stream)) << size;
    }
}

TEST(ShaderMetadata, EqualsAndClone) {
    kx::kxShaderMetadata a, b;
    // The same entries in the opposite order: equality depends on keys and values, not on the
    // order of registration.
    a.registerShader("x", "1");
    a.registerShader("y", "2");
    b.registerShader("y", "2");
    b.registerShader("x", "1");
    EXPECT_TRUE(a.Equals(&b));
    EXPECT_FALSE(a.Equals(nullptr));
    b.registerShader("z", "3");
    EXPECT_FALSE(a.Equals(&b));
    kx::kxObject plain;
    EXPECT_FALSE(a.Equals(&plain));

    // A null target asks Clone for a new object, which the caller then owns.
    kx::kxRttiInterface* target = nullptr;
    ASSERT_TRUE(a.Clone(target));
    kx::kxPointer<kx::kxRttiInterface> owner(target);
    EXPECT_TRUE(a.Equals(target));
    // An existing target is overwritten, not merged: b loses its extra "z" entry.
    target = &b;
    EXPECT_TRUE(a.Clone(target));
    EXPECT_EQ(b.getItemShaders(), a.getItemShaders());
    // Cloning onto itself must keep both entries; emptying the target before copying would lose
    // them.
    target = &a;
    EXPECT_TRUE(a.Clone(target));
    EXPECT_EQ(a.getItemShaders().size(), 2u);
    // A target of another type is refused. These targets live on the stack, so no owning pointer
    // may take them.
    target = &plain;
    EXPECT_FALSE(a.Clone(target));

    // The factory table is looked up by type name without an object. Unregistering at the end
    // keeps the entry from leaking into other tests in the process.
    kx::kxShaderMetadata::RegisterFactory();
    EXPECT_EQ(kx::kxRttiInterface::FindFactoryFunction("kxCore.kxShaderMetadata"),
              &kx::kxShaderMetadata::Factory);
    kx::kxShaderMetadata::UnRegisterFactory();
    EXPECT_EQ(kx::kxRttiInterface::FindFactoryFunction("kxCore.kxShaderMetadata"), nullptr);
}
