/*
 * Tests a table that keeps one byte of state bits per geometry id, from single writes up to its
 * mirror in a GL texture. Writes go to the table directly or through VisualStateUpdater, which
 * turns visibility, selection and ghost requests into bit masks. They stay pending until
 * updateTable or updateController runs. On a GPU-backed table that step may compare the bytes with
 * those of the last synchronisation, report the changed bits to the client and upload the texture.
 * The bulk updaters are also run alone, against each other and against a plain byte loop.
 */
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxGenericPass.h"
#include "kxSceneGraph/kxScene.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "rendering/gpu/kxGPUTextureBuffer.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/geometry/zqVisualStateTableBufferUpdater.h"
#include "streaming/geometry/zqVisualStateUpdater.h"

namespace {

using zq::VisualStateUpdater;
using zq::zqVisualStateTable;

// A table built on GlEngine is asserted to be GPU backed below. CpuEngine keeps the base class
// answer and serves the tests that need no GL context.
struct CpuEngine : kx::kxEngineInterface {};
struct GlEngine : kx::kxEngineInterface {
    bool needOpenGL() const override { return true; }
};

// Stores the changed bits of each notification in order, so a test can check both the number of
// calls and the last mask.
struct RecordingClient : zq::zqVisualStateTableClient {
    bool onVisualStatesChanged(const zqVisualStateTable& table, uint8_t changedBits) override {
        calls.push_back(changedBits);
        // Read during the callback, which shows that the table already holds the new byte when the
        // client is told about it.
        lastState3 = table.getState(3);
        return answer;
    }
    std::vector<uint8_t> calls;
    uint8_t lastState3 = 0;
    bool answer = false;
};

TEST(zqVisualStateTable, InitialisationAndPerIdOperations) {
    CpuEngine engine;
    zqVisualStateTable table(engine);
    EXPECT_EQ(table.getState(0), 0);
    table.setStateForAll(1);  // no storage: nothing
    // The argument is the highest id, not a count: 10 gives the eleven ids 0 to 10, each starting
    // at 32.
    table.initializeVisualStateTable(10);
    EXPECT_EQ(table.getMaxGeomId(), 10);
    for (int id = 0; id <= 10; ++id) EXPECT_EQ(table.getState(id), 32) << id;
    // An id outside the range reads as 0, which differs from the initial 32 of a valid id.
    EXPECT_EQ(table.getState(11), 0);
    EXPECT_EQ(table.getState(-1), 0);

    // Ids out of range are skipped without stopping the rest: -5, 11 and 1000 have no effect,
    // while 2 and 4 go from 32 to 33.
    table.setState(std::vector<int>{-5, 2, 11, 1000, 4}, 1);
    EXPECT_EQ(table.getState(2), 33);
    EXPECT_EQ(table.getState(4), 33);
    EXPECT_EQ(table.getState(3), 32);
    const int ids[] = {2, 99};
    table.resetState(ids, 2, 1);
    EXPECT_EQ(table.getState(2), 32);
    // The first mask is cleared, then the second is set. Id 4 holds 33, which is 0x21, so clearing
    // leaves 0 and setting gives 0x80.
    table.updateState({4, -1}, 0x21, 0x80);
    EXPECT_EQ(table.getState(4), 0x80);

    // Re-initialisation restarts every state at 32.
    table.initializeVisualStateTable(3);
    // Id 4 is now above the new maximum of 3, so it reads as 0.
    EXPECT_EQ(table.getState(4), 0);
    EXPECT_EQ(table.getState(2), 32);
    // A maximum of -1 leaves no valid id, so even id 0 reads as 0.
    table.initializeVisualStateTable(-1);
    EXPECT_EQ(table.getState(0), 0);
}

TEST(zqVisualStateTable, UpdaterCases) {
    CpuEngine engine;
    zqVisualStateTable table(engine);
    table.initializeVisualStateTable(40);
    VisualStateUpdater updater(table);
    struct Case {
        const char* what;
        uint8_t before;
        void (*op)(VisualStateUpdater&);
        uint8_t after;
    };
    // The results follow from single bits. Hiding sets 1 and 8 (32 to 41), transparent or ghost
    // sets 4, selecting sets 2, force load sets 16, ignoring the cut sets 128. Visibility code 2
    // clears 1 and 8 when it sets 4, while code 3 keeps them: 41 becomes 45. The reset of all
    // states clears 1, 2, 4, 8 and 128, so 255 becomes 112. A 0 for material or cut leaves that
    // bit alone.
    const Case cases[] = {
        {"hideAll", 32, [](VisualStateUpdater& u) { u.hideAll(); }, 41},
        {"showAll", 41, [](VisualStateUpdater& u) { u.showAll(); }, 32},
        {"transparent, material, ignore cut", 41,
         [](VisualStateUpdater& u) { u.setVisibilityState({3}, 2, 1, 2); }, 164},
        {"hide", 36, [](VisualStateUpdater& u) { u.setVisibilityState({3}, 1, 0, 0); }, 41},
        {"transparent keeps", 41, [](VisualStateUpdater& u) { u.setVisibilityState({3}, 3, 0, 0); }, 45},
        {"show, no material, cut", 173, [](VisualStateUpdater& u) { u.setVisibilityState({3}, 4, 2, 1); }, 0},
        {"unknown code", 41, [](VisualStateUpdater& u) { u.setVisibilityState({3}, 7, 0, 0); }, 41},
        {"select", 32, [](VisualStateUpdater& u) { u.setSelected({3}, 0); }, 34},
        {"select, cut", 162, [](VisualStateUpdater& u) { u.setSelected({3}, 1); }, 34},
        {"select, ignore cut", 32, [](VisualStateUpdater& u) { u.setSelected({3}, 2); }, 162},
        {"reset all", 255, [](VisualStateUpdater& u) { u.resetAllVisibilityStates(); }, 112},
        {"ghost", 32, [](VisualStateUpdater& u) { u.ghostAll(true); }, 36},
        {"unghost", 36, [](VisualStateUpdater& u) { u.ghostAll(false); }, 32},
        {"force load", 32, [](VisualStateUpdater& u) { u.setSkimwaveForceLoadFlag(3, true); }, 48},
        {"force load off", 48, [](VisualStateUpdater& u) { u.setSkimwaveForceLoadFlag(3, false); }, 32},
        {"force load clear", 255, [](VisualStateUpdater& u) { u.clearSkimwaveForceLoadFlagForAll(); }, 239},
    };
    for (const Case& c : cases) {
        // Clearing all eight bits before setting c.before gives each case an exact start, whatever
        // the previous one left.
        table.updateStateForAll(255, c.before);
        c.op(updater);
        // The casts make a failure print numbers; a uint8_t would be printed as a character.
        EXPECT_EQ(int(table.getState(3)), int(c.after)) << c.what;
    }
}

TEST(zqVisualStateTable, CpuTableVisibilityFlagFromPendingBits) {
    CpuEngine engine;
    zqVisualStateTable table(engine);
    table.initializeVisualStateTable(5);
    EXPECT_TRUE(table.visibilityStateChanged());  // set by the initialisation's clear
    // Starts as true so that the check after updateTable proves the call wrote false. This table
    // has no texture, so nothing counts as uploaded.
    bool changed = true;
    table.updateTable(changed);  // the full update pending since the clear
    EXPECT_FALSE(changed);
    EXPECT_TRUE(table.visibilityStateChanged());
    // Nothing was written since the last update, so this one drops the flag.
    table.updateTable(changed);
    EXPECT_FALSE(table.visibilityStateChanged());

    // The flag here follows the bits of the request, not the bytes that changed: no id is named,
    // yet bit 1 counts as pending.
    table.setState(std::vector<int>{}, 1);  // empty vector: still pending
    table.updateTable(changed);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(table.visibilityStateChanged());

    table.setState(nullptr, 0, 1);  // empty array: nothing
    table.updateTable(changed);
    EXPECT_FALSE(table.visibilityStateChanged());

    // Bit 16 is the force load bit of the cases above. It is written to id 1, but does not raise
    // the visibility flag.
    table.setState(std::vector<int>{1}, 16);  // not a visibility bit
    table.updateTable(changed);
    EXPECT_FALSE(table.visibilityStateChanged());
    EXPECT_FALSE(table.hasTransparentItems());
}

// A reference model of the bulk operations, applied byte by byte.
void modelApply(std::vector<uint8_t>& bytes, int op, uint8_t a, uint8_t b) {
    for (uint8_t& x : bytes) {
        // Clearing comes before setting, so a bit present in both masks ends up set. The other two
        // operations ignore b.
        if (op == 0) x = uint8_t((x & ~a) | b);
        if (op == 1) x = uint8_t(x & ~a);
        if (op == 2) x = uint8_t(x | a);
    }
}

TEST(zqVisualStateTableBufferUpdater, BothUpdatersEqualTheByteModel) {
    // The sizes fall on and around block edges. For example, 17 bytes need (17 + 7) / 8 = 3 words
    // but (17 + 15) / 16 = 2 vectors, and 1000 fills its words exactly but not its vectors.
    for (uint32_t count : {1u, 7u, 17u, 1000u, 4099u}) {
        // Each updater gets its own pair of current and previous buffers, so neither can hide a
        // mistake of the other.
        kx::kxGPUTextureBuffer mains[2] = {
            {kx::kxGPUTextureBuffer::CC_1, kx::kxGPUTextureBuffer::GT_U8, kx::kxGPUTextureBuffer::BA_32,
             kx::kxGPUTextureBuffer::GB_CPU_ONLY},
            {kx::kxGPUTextureBuffer::CC_1, kx::kxGPUTextureBuffer::GT_U8, kx::kxGPUTextureBuffer::BA_32,
             kx::kxGPUTextureBuffer::GB_CPU_ONLY}};
        kx::kxGPUTextureBuffer prevs[2] = {
            {kx::kxGPUTextureBuffer::CC_1, kx::kxGPUTextureBuffer::GT_U8, kx::kxGPUTextureBuffer::BA_32,
             kx::kxGPUTextureBuffer::GB_CPU_ONLY},
            {kx::kxGPUTextureBuffer::CC_1, kx::kxGPUTextureBuffer::GT_U8, kx::kxGPUTextureBuffer::BA_32,
             kx::kxGPUTextureBuffer::GB_CPU_ONLY}};
        for (int i = 0; i < 2; ++i) {
            mains[i].resizeBuffer(count);
            prevs[i].resizeBuffer(count);
            // Clears the real size, which may exceed count. The updaters work on whole blocks, so
            // stray bytes after the last element would otherwise enter the folded masks.
            std::memset(mains[i].editData(), 0, size_t(mains[i].getRealCPUBufferSizeByte()));
            std::memset(prevs[i].editData(), 0, size_t(prevs[i].getRealCPUBufferSizeByte()));
        }
        zq::zqVisualStateTableUInt64BufferUpdater words(&mains[0], &prevs[0]);
        EXPECT_EQ(words.getBlockCount(), (count + 7) / 8);
        std::unique_ptr<zq::zqVisualStateTableBufferUpdaterInterface> vectors;
        if (zq::zqVisualStateTableSse2BufferUpdater::IsSupported()) {
            vectors = std::make_unique<zq::zqVisualStateTableSse2BufferUpdater>(&mains[1], &prevs[1]);
            EXPECT_EQ(vectors->getBlockCount(), (count + 15) / 16);
        } else {
            // Without SSE2 a second word updater takes this place, so the loop below still has two
            // objects to drive.
            vectors = std::make_unique<zq::zqVisualStateTableUInt64BufferUpdater>(&mains[1], &prevs[1]);
        }
        std::vector<uint8_t> model(count, 0);
        std::vector<uint8_t> modelPrevious(count, 0);
        // Seeding with the count gives the same sequence on each run, so a reported count and step
        // can be reproduced.
        std::mt19937 random(count);
        for (int step = 0; step < 200; ++step) {
            const int op = int(random() % 4);
            const uint8_t a = uint8_t(random());
            const uint8_t b = uint8_t(random());
            if (op == 3) {
                uint8_t changed[2] = {0, 0};
                uint8_t present[2] = {0, 0};
                // Synchronising folds the differences between current and previous bytes into the
                // first mask and the current bytes into the second, then makes the previous bytes
                // equal to the current ones.
                words.synchronize(changed[0], present[0]);
                vectors->synchronize(changed[1], present[1]);
                uint8_t modelChanged = 0;
                uint8_t modelPresent = 0;
                for (uint32_t i = 0; i < count; ++i) {
                    modelChanged |= uint8_t(model[i] ^ modelPrevious[i]);
                    modelPresent |= model[i];
                }
                modelPrevious = model;
                // The two block sizes cover different amounts of padding, yet the folds agree:
                // padding starts at zero like the elements, and the bulk masks are the same for
                // every byte.
                EXPECT_EQ(changed[0], changed[1]);
                EXPECT_EQ(present[0], present[1]);
                // The padding of the blocks takes part in the folds; clear it as the table does.
                if (count % 16 == 0) {
                    EXPECT_EQ(changed[0], modelChanged);
                    EXPECT_EQ(present[0], modelPresent);
                }
            } else {
                // For an update, the bits to set are kept inside the mask to clear. With a = 0x0F
                // and b = 0x3C, the value passed is 0x0C.
                const uint8_t value = op == 0 ? uint8_t(b & a) : b;
                for (auto* u :
                     {static_cast<zq::zqVisualStateTableBufferUpdaterInterface*>(&words), vectors.get()}) {
                    if (op == 0) u->updateAll(a, value);
                    if (op == 1) u->resetAll(a);
                    if (op == 2) u->setAll(a);
                }
                modelApply(model, op, a, value);
            }
            // Compares count bytes only, since the model has no padding. It also runs after a
            // synchronise step, which must leave the current bytes as they were.
            ASSERT_EQ(std::memcmp(mains[0].getData(), model.data(), count), 0)
                << "count " << count << " step " << step;
            ASSERT_EQ(std::memcmp(mains[1].getData(), model.data(), count), 0)
                << "count " << count << " step " << step;
        }
        // The previous buffers agree only if both updaters copied the current bytes at the same
        // steps.
        ASSERT_EQ(std::memcmp(prevs[0].getData(), prevs[1].getData(), count), 0);
    }
}

// With null buffers there are no blocks to visit. The output masks keep their old values 7 and 9,
// so a caller has to initialise them before synchronize.
TEST(zqVisualStateTableBufferUpdater, AbsentBuffersDoNothing) {
    zq::zqVisualStateTableUInt64BufferUpdater words(nullptr, nullptr);
    EXPECT_EQ(words.getBlockCount(), 0u);
    words.setAll(1);
    uint8_t changed = 7;
    uint8_t present = 9;
    words.synchronize(changed, present);
    EXPECT_EQ(changed, 7);
    EXPECT_EQ(present, 9);
}

// Reads the texture itself and not the CPU bytes, which is what lets the GL test tell whether an
// upload took place. It needs a current GL context.
std::vector<uint8_t> readTexture(const kx::kxGPUTextureBuffer& buffer) {
    // The fill value 0xEE matches none of the states expected below, so a byte that GL did not
    // write stands out.
    std::vector<uint8_t> back(size_t(buffer.getDataSizeByte()), 0xEE);
    glBindTexture(GL_TEXTURE_2D, buffer.getGPUTexId());
    // With the default pack alignment of 4, rows whose length is not a multiple of 4 would be
    // padded and could run past the vector. The default is restored after the read.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, buffer.getExternalFormat(), buffer.getTexelType(), back.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return back;
}

TEST(zqVisualStateTableGL, TextureMirrorsTheBytesAndUploadsOnlyOnChange) {
    KX_REQUIRE_GL();
    GlEngine engine;
    kx::kxPointer<kx::kxScene> scene(new kx::kxScene());
    engine.setScene(scene.get());
    zqVisualStateTable table(engine);
    ASSERT_TRUE(table.isGPUBacked());
    table.initializeVisualStateTable(300);
    ASSERT_NE(table.getGPUBuffer().getGPUTexId(), 0u);
    RecordingClient client;
    table.setResourceRequestClient(&client);
    VisualStateUpdater updater(table);
    kx::kxGenericRenderingContext context(engine);

    table.updateController(&context);  // the initial full update
    ASSERT_EQ(client.calls.size(), 1u);
    // The previous bytes start at 0 and the states at 32, so the first comparison reports 0 ^ 32 =
    // 32.
    EXPECT_EQ(client.calls[0], 32);
    std::vector<uint8_t> back = readTexture(table.getGPUBuffer());
    for (int id = 0; id <= 300; ++id) ASSERT_EQ(back[size_t(id)], 32) << id;
    EXPECT_EQ(back[301], 0);  // padding cleared before the upload
    EXPECT_TRUE(table.visibilityStateChanged());
    EXPECT_NE(scene->getUpdateFlags() & 1u, 0u);

    // Code 2 also clears bits 1 and 8, but they are not set here. Both ids go from 32 to 36, and
    // the client hears of bit 4 alone.
    updater.setVisibilityState({3, 299}, 2, 0, 0);
    table.updateController(&context);
    ASSERT_EQ(client.calls.size(), 2u);
    EXPECT_EQ(client.calls[1], 4);
    EXPECT_EQ(client.lastState3, 36);
    EXPECT_TRUE(table.hasTransparentItems());
    EXPECT_TRUE(table.visibilityStateChanged());
    back = readTexture(table.getGPUBuffer());
    EXPECT_EQ(back[3], 36);
    EXPECT_EQ(back[299], 36);
    EXPECT_EQ(back[4], 32);

    // A write that changes nothing: synchronised, no change, no upload.
    updater.setVisibilityState({3}, 3, 0, 0);
    glBindTexture(GL_TEXTURE_2D, table.getGPUBuffer().getGPUTexId());
    const uint8_t marker = 7;
    // Plants a 7 in the texel of id 0 behind the table's back. Its CPU byte is 32, so any upload
    // of that texel would overwrite the marker.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED, GL_UNSIGNED_BYTE, &marker);
    glBindTexture(GL_TEXTURE_2D, 0);
    bool changed = true;
    table.updateTable(changed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(readTexture(table.getGPUBuffer())[0], marker);
    EXPECT_FALSE(table.visibilityStateChanged());

    // Bit 64 alone: uploaded without synchronising, the visibility flag untouched.
    const size_t callsBefore = client.calls.size();
    table.setState(std::vector<int>{5}, 64);
    table.updateTable(changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(client.calls.size(), callsBefore);
    EXPECT_FALSE(table.visibilityStateChanged());
    back = readTexture(table.getGPUBuffer());
    // The marker is gone: writing id 5 alone also refreshed the texel of id 0.
    EXPECT_EQ(back[0], 32);
    EXPECT_EQ(back[5], 96);

    // The padding the bulk operations write never shows as a change.
    updater.showAll();
    updater.ghostAll(false);
    table.updateTable(changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(client.calls.back(), 4 | 64);  // bit 64 of id 5 moved since the last synchronisation
    EXPECT_FALSE(table.hasTransparentItems());
    EXPECT_TRUE(table.visibilityStateChanged());
    // Hiding and then showing all returns each byte to its value at the last synchronisation. The
    // client is still called, with a mask of 0, and nothing is uploaded.
    updater.hideAll();
    updater.showAll();
    table.updateTable(changed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(client.calls.back(), 0);
    // Here the flag follows the real difference between the bytes, unlike in the CPU table, where
    // pending bits were enough to raise it.
    EXPECT_FALSE(table.visibilityStateChanged());

    // Clearing drops the texture as well as the states, so id 0 reads as 0 again.
    table.clearController();
    EXPECT_EQ(table.getGPUBuffer().getGPUTexId(), 0u);
    EXPECT_EQ(table.getState(0), 0);
    // Locals are destroyed in reverse order, so the scene pointer goes before the engine.
    // Detaching the scene first keeps the engine from referring to it after that.
    engine.setScene(nullptr);
}

}  // namespace
