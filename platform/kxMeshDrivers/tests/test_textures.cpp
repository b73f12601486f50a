// Textures of mesh files: the TGA reader on files made here byte by byte, and the diffuse map and
// texture coordinates of Assimp's Collada duck (its TGA image compared with what a small Python reader
// reads of it: the size and the SHA-256 of the RGB rows), only when asked for. The maps in formats of the
// image drivers are drawn in rendering's tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxMeshDrivers/kxMeshManager.h"
#include "kxMeshDrivers/kxTgaImage.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTextureState.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/kxProcess.h"
#include "kxSystem/testsupport/ChildRun.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using Bytes = std::vector<unsigned char>;

// An 18-byte TGA header, then the rest.
Bytes tga(unsigned type, unsigned width, unsigned height, unsigned bits, unsigned descriptor,
          const Bytes& rest, unsigned idLength = 0, unsigned colourMap = 0) {
    // Width and height are stored low byte first at offsets 12 and 14: 8193 (0x2001) becomes 0x01,
    // 0x20. Nothing compares rest with the declared size, which lets the cases build truncated
    // files. idLength only fills in the header's field; the ID bytes themselves must stand at the
    // start of rest.
    Bytes out = {static_cast<unsigned char>(idLength),
                 static_cast<unsigned char>(colourMap),
                 static_cast<unsigned char>(type),
                 0,
                 0,
                 0,
                 0,
                 0,
                 0,
                 0,
                 0,
                 0,
                 static_cast<unsigned char>(width & 0xff),
                 static_cast<unsigned char>(width >> 8),
                 static_cast<unsigned char>(height & 0xff),
                 static_cast<unsigned char>(height >> 8),
                 static_cast<unsigned char>(bits),
                 static_cast<unsigned char>(descriptor)};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// Copies all GetByteSize() bytes, so comparing the result with expected pixels also checks the
// image's size.
Bytes pixelsOf(const kx::kxImage& image) {
    const unsigned char* data = image.GetData();
    return Bytes(data, data + image.GetByteSize());
}

// Each file goes through ReadTgaImage. An accepted one must give the exact format and pixels; a
// refused one must leave the image null and say why.
TEST(TgaImage, TrueColourLayoutsAndRefusals) {
    // 2 x 2, file order BGR: A B on the first stored row, C D on the second.
    const Bytes raw = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    struct Case {
        const char* name;
        Bytes file;
        bool read;
        // For refused files, format and pixels are placeholders that the loop does not look at.
        int format;
        Bytes pixels;  // RGB(A), rows top first
    };
    // Descriptor bit 0x20 puts the top row first, 0x10 stores rows right to left, and the low four
    // bits count alpha bits: 0x38 is both flags with 8 bits of alpha. In the first case the second
    // stored row, 7 to 12, comes out on top, and its pixel 7 8 9 turns from BGR into 9 8 7. A
    // run-length packet with the high bit set repeats one pixel, its low seven bits plus one
    // times: 0x82 gives three. Without that bit, as in 0x00, that many pixels follow unrepeated.
    const Case cases[] = {
        {"bottom row first",
         tga(2, 2, 2, 24, 0, raw),
         true,
         kx::kxImage::IT_RGB888,
         {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}},
        {"top row first",
         tga(2, 2, 2, 24, 0x20, raw),
         true,
         kx::kxImage::IT_RGB888,
         {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}},
        {"an ID field skipped",
         tga(2, 2, 1, 24, 0x20, {0xaa, 0xbb, 1, 2, 3, 4, 5, 6}, 2),
         true,
         kx::kxImage::IT_RGB888,
         {3, 2, 1, 6, 5, 4}},
        {"32 bits, right to left",
         tga(2, 2, 1, 32, 0x38, {1, 2, 3, 4, 5, 6, 7, 8}),
         true,
         kx::kxImage::IT_RGBA8888,
         {7, 6, 5, 8, 3, 2, 1, 4}},
        // A run of three, then one raw pixel.
        {"run-length",
         tga(10, 2, 2, 24, 0x20, {0x82, 1, 2, 3, 0x00, 4, 5, 6}),
         true,
         kx::kxImage::IT_RGB888,
         {3, 2, 1, 3, 2, 1, 3, 2, 1, 6, 5, 4}},
        {"a run longer than the image",
         tga(10, 1, 1, 24, 0x20, {0xff, 1, 2, 3}),
         true,
         kx::kxImage::IT_RGB888,
         {3, 2, 1}},
        {"truncated pixels", tga(2, 2, 2, 24, 0, Bytes(raw.begin(), raw.end() - 1)), false, 0, {}},
        {"truncated run-length", tga(10, 2, 2, 24, 0, {0x82, 1, 2, 3, 0x00, 4}), false, 0, {}},
        {"128 pixels of one run", tga(10, 128, 1, 24, 0, {0xff, 1, 2, 3}), true, kx::kxImage::IT_RGB888,
         [] {
             // 0xff is a run of 127 + 1 = 128 pixels, the longest one packet can hold, so four
             // bytes fill this image exactly. The next case declares one pixel more with the same
             // bytes and must be refused.
             Bytes pixels;
             for (int i = 0; i < 128; ++i) pixels.insert(pixels.end(), {3, 2, 1});
             return pixels;
         }()},
        {"129 pixels in the bytes of one run", tga(10, 129, 1, 24, 0, {0xff, 1, 2, 3}), false, 0, {}},
        {"an ID field past the end", tga(2, 1, 1, 24, 0, {1, 2, 3}, 200), false, 0, {}},
        {"colour-mapped", tga(1, 2, 2, 8, 0, {0, 0, 0, 0}, 0, 1), false, 0, {}},
        {"grey", tga(3, 2, 2, 8, 0, {0, 0, 0, 0}), false, 0, {}},
        {"16 bits", tga(2, 2, 2, 16, 0, Bytes(8)), false, 0, {}},
        {"no pixels", tga(2, 0, 2, 24, 0, {}), false, 0, {}},
        {"too large", tga(2, 65535, 65535, 24, 0, {}), false, 0, {}},
        {"a short header", Bytes(17), false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared anew for each case, so that neither an image nor an error of an earlier file
        // can satisfy the checks of a later one.
        kx::kxPointer<kx::kxImage> image;
        std::string error;
        ASSERT_EQ(kx::ReadTgaImage(c.file.data(), c.file.size(), image, error), c.read) << error;
        if (!c.read) {
            EXPECT_FALSE(image);
            EXPECT_FALSE(error.empty());
            continue;
        }
        ASSERT_TRUE(image);
        EXPECT_EQ(image->GetFormat(), c.format);
        EXPECT_EQ(pixelsOf(*image), c.pixels);
    }
}

// TgaBytesRead is handed a pointer to the header and no length, so a caller must have all 18 bytes
// at hand. The files here are headers alone: the count has to come from the declared fields, not
// from data that follows.
TEST(TgaImage, TheBytesReadAreThoseOfTheHeadersImage) {
    struct Case {
        const char* name;
        Bytes header;
        uint64_t bytes;
    };
    // The counts are header, ID field and the most the pixels can take. For 3 x 2 pixels of 24
    // bits that is 18 + 18 = 36 stored, but 18 + 6 * 4 = 42 run-length, where at worst each pixel
    // has a packet byte of its own. An image over the size limit or of a type not read counts as
    // its 18 header bytes only. The largest case ties kTgaMaxBytesRead to 8192 x 8192 pixels of 32
    // bits, run-length, with a 255-byte ID.
    const Case cases[] = {
        {"stored, 24 bits", tga(2, 3, 2, 24, 0, {}), 18 + 3 * 2 * 3},
        {"stored, 32 bits, an ID field", tga(2, 3, 2, 32, 0, {}, 7), 18 + 7 + 3 * 2 * 4},
        {"run-length, one pixel a packet", tga(10, 3, 2, 24, 0, {}), 18 + 3 * 2 * 4},
        {"the largest", tga(10, 8192, 8192, 32, 0, {}, 255), kx::kTgaMaxBytesRead},
        {"too large", tga(2, 8193, 8192, 24, 0, {}), 18},
        {"grey", tga(3, 2, 2, 8, 0, {}), 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kx::TgaBytesRead(c.header.data()), c.bytes);
    }
}

// body's result, run in a child process whose address space may grow by 256 MiB only, killed after a
// minute: 2 when the limit does not hold there, 254 when body throws, -1 when the child dies (a
// sanitizer's allocator dies where the plain one fails) or is killed.
int withinLimit(const std::function<int()>& body) {
    // The limit is set inside the child, so the test process and the cases after it keep their
    // full address space. Exit codes 2 and 254 are taken here; the bodies in this file return 0, 1
    // or 3 to 6 to stay distinct from them.
    const kxtest::ChildRun run = kxtest::runInChild(
        [&] {
            // The first number in statm is the size of the process's whole mapping, in pages. The
            // limit is set relative to it, because what a test binary has mapped at the start
            // differs from build to build.
            long pages = 0;
            FILE* statm = std::fopen("/proc/self/statm", "r");
            if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) return 2;
            std::fclose(statm);
            const uint64_t mapped = uint64_t(pages) * uint64_t(::sysconf(_SC_PAGESIZE));
            if (!kx::kxProcess::GetCurrentProcess().setWorkingSetMaxSize(mapped + (uint64_t(256) << 20)))
                return 2;
            // Twice the allowed growth is asked for and must be denied. Otherwise the limit is not
            // in force, and a body that returns 0 would prove nothing about memory. The mapping is
            // never touched, so it costs no real memory even where it succeeds.
            void* probe = ::mmap(nullptr, size_t(512) << 20, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (probe != MAP_FAILED) return 2;
            return body();
        },
        60);
    // A child that could not be run, or was killed at the 60 seconds, has no usable exit code; -1
    // equals no result a body gives here.
    return run.ran && !run.killed ? run.exitCode : -1;
}

TEST(TgaImage, ImagesTheFileCannotHoldAreRefusedBeforeTheyAreAllocated) {
    // Each declares 8192 x 8192 pixels: 192 or 256 MiB, more than the child may take.
    struct Case {
        const char* name;
        Bytes file;
    };
    // The data falls far short of the 67108864 pixels declared: none at all, four stored rows of
    // 8192 pixels, or two runs of 128, that is 256 pixels. The last case comes closest, as its
    // runs expand a great deal.
    const Case cases[] = {
        {"a header alone", tga(2, 8192, 8192, 32, 0, {})},
        {"stored pixels of a few rows", tga(2, 8192, 8192, 24, 0, Bytes(3 * 8192 * 4, 7))},
        {"a few run-length packets", tga(10, 8192, 8192, 32, 0, {0xff, 1, 2, 3, 4, 0xff, 1, 2, 3, 4})},
        // Runs of 128 pixels in 1 MiB: half the image.
        {"runs of a mebibyte", tga(10, 8192, 8192, 24, 0,
                                   [] {
                                       // Each run is 4 bytes for 128 pixels, so 1 MiB holds 262144
                                       // runs or 33554432 pixels, half of 8192 x 8192. A bound
                                       // that only compared the file's size with the smallest
                                       // possible run-length size would need 2 MiB here.
                                       Bytes runs;
                                       while (runs.size() < (size_t(1) << 20))
                                           runs.insert(runs.end(), {0xff, 1, 2, 3});
                                       return runs;
                                   }())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withinLimit([&] {
                      kx::kxPointer<kx::kxImage> image;
                      std::string error;
                      const bool read = kx::ReadTgaImage(c.file.data(), c.file.size(), image, error);
                      // The reason matters as well as the refusal: a failure whose message lacks
                      // "truncated", such as one from an allocation that did not succeed, gives 1
                      // and fails the case.
                      return !read && error.find("truncated") != std::string::npos ? 0 : 1;
                  }),
                  0);
    }
}

// The meshes under a loaded model.
std::vector<kx::kxTriMesh*> meshesOf(kx::kxSpatial* root) {
    // Walks the tree with a stack of its own instead of recursion. Children are pushed in order
    // and taken from the back, so siblings come out last first; callers here do not rely on the
    // order. The pointers own nothing and hold only while the caller keeps the root alive.
    std::vector<kx::kxTriMesh*> meshes;
    std::vector<kx::kxSpatial*> pending{root};
    while (!pending.empty()) {
        kx::kxSpatial* node = pending.back();
        pending.pop_back();
        if (kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(node)) meshes.push_back(mesh);
        if (kx::kxNode* group = kx::DynamicCast<kx::kxNode>(node)) {
            for (int i = 0; i < group->GetQuantity(); ++i)
                if (group->GetChild(i) != nullptr) pending.push_back(group->GetChild(i));
        }
    }
    return meshes;
}

// file is relative to KX_ASSIMP_MODELS, and its extension goes to the registry as spelled. The
// result is null when no driver is found, the load fails, the objects are not exactly one, or that
// one is not a kxNode; callers check it before use. The returned pointer keeps the scene alive
// after objects is gone.
kx::kxPointer<kx::kxNode> load(const std::string& file, bool textures) {
    kx::LoadMeshOptions options;
    options.loadTextures = textures;
    const std::string extension = file.substr(file.rfind('.') + 1);
    kx::kxCoreMeshDriver* driver = kx::kxMeshManager::chooseLoadDriver(extension, options);
    std::vector<kx::kxPointer<kx::kxObject>> objects;
    if (driver == nullptr ||
        !driver->loadMeshes(objects, std::string(KX_ASSIMP_MODELS) + "/" + file, nullptr, options) ||
        objects.size() != 1)
        return kx::kxPointer<kx::kxNode>();
    return kx::kxPointer<kx::kxNode>(kx::DynamicCast<kx::kxNode>(objects[0].get()));
}

// Registers the drivers for each test, as load and the registry need them, and terminates them
// afterwards.
class MeshTextures : public ::testing::Test {
protected:
    void SetUp() override { kx::initializeKxMeshDrivers(); }
    void TearDown() override { kx::terminateKxMeshDrivers(); }
};

// The same file is loaded twice, differing only in loadTextures. Without it a mesh may have
// neither a texture state nor coordinates in set 0; with it both must be there, and the image must
// match the peer script's reading.
TEST_F(MeshTextures, DiffuseMapsAndCoordinatesOnlyWhenAsked) {
    struct Case {
        const char* file;
        const char* image;  // the diffuse map's file
    };
    const Case cases[] = {
        {"Collada/duck.dae", "Collada/duckCM.tga"},
    };
    const kxtest::TempFolder tmp("kxtextures");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const kx::kxPointer<kx::kxNode> plain = load(c.file, false);
        ASSERT_TRUE(plain);
        for (kx::kxTriMesh* mesh : meshesOf(plain.get())) {
            EXPECT_EQ(mesh->getTextureState(), nullptr);
            EXPECT_EQ(mesh->getVBuffer()->GetAttributes().GetTCoordChannels(0), 0);
        }
        const kx::kxPointer<kx::kxNode> textured = load(c.file, true);
        ASSERT_TRUE(textured);
        const std::vector<kx::kxTriMesh*> meshes = meshesOf(textured.get());
        ASSERT_FALSE(meshes.empty());
        for (kx::kxTriMesh* mesh : meshes) {
            const kx::kxVertexBuffer& vertices = *mesh->getVBuffer();
            // Two channels are one u and one v for each vertex.
            ASSERT_EQ(vertices.GetAttributes().GetTCoordChannels(0), 2);
            ASSERT_NE(mesh->getTextureState(), nullptr);
            const kx::kxTexture* texture = mesh->getTextureState()->getTexture(0);
            ASSERT_NE(texture, nullptr);
            EXPECT_EQ(texture->texType, 1u) << "diffuse";
            const kx::kxImage* image = texture->getImageObject();
            ASSERT_NE(image, nullptr);
            // The digest is of RGB alone, so for a four-channel image the loop steps 4 bytes a
            // pixel and writes the first 3, leaving alpha out.
            const int channels = image->GetFormat() == kx::kxImage::IT_RGBA8888 ? 4 : 3;
            const std::string rgb = tmp.path("rgb");
            {
                // The block ends the stream's life, which flushes and closes the file; without it
                // sha256sum below could read a file still missing its last bytes.
                std::ofstream out(rgb, std::ios::binary);
                for (int i = 0; i < image->GetWidth() * image->GetHeight(); ++i)
                    out.write(reinterpret_cast<const char*>(image->GetData()) + size_t(i) * size_t(channels),
                              3);
            }
            // Width, height and digest joined by spaces, the form the script must print too. The
            // first 64 characters of sha256sum's line are the hex digest; the cut drops the file
            // name after it.
            const std::string ours = std::to_string(image->GetWidth()) + " " +
                                     std::to_string(image->GetHeight()) + " " +
                                     kxtest::shellOutput("sha256sum '" + rgb + "' | cut -c1-64");
            EXPECT_EQ(ours, kxtest::shellOutput(std::string("python3 '") + KX_TGA_PEER + "' '" +
                                                KX_ASSIMP_MODELS + "/" + c.image + "'"));
        }
    }
}

// Covers what a model's references may point at: a FIFO must not stall the load, and a huge file
// must not be read whole. Both run under withinLimit, whose time limit ends a load stuck on a FIFO
// and whose memory limit stops one that takes in 2 GiB.
TEST_F(MeshTextures, OnlyRegularFilesAreReadAndNoMoreOfThemThanATextureTakes) {
    // A triangle of an OBJ file with texture coordinates, its material's library and diffuse map named
    // by each case; the load runs in a child whose memory cannot hold a whole 2 GiB file.
    const Bytes image = tga(2, 2, 1, 24, 0x20, {1, 2, 3, 4, 5, 6});
    struct Case {
        const char* name;
        const char* library;
        const char* map;
        // Empty for the plain case. Otherwise it equals library or map, and the ordinary writing
        // of that file is skipped below.
        const char* special;  // a FIFO, or a sparse 2 GiB file starting with image: that file's name
        bool fifo;
        bool textured;
    };
    // The sparse TGA file still gives a texture, since its header asks for only 24 bytes and the
    // rest can be left unread. The sparse PNG has TGA bytes under a PNG name and is no image a PNG
    // reader accepts, so the mesh must load without a texture. With a FIFO as library or map the
    // triangle must likewise still load, untextured.
    const Case cases[] = {
        {"a TGA file", "parts.mtl", "map.tga", "", false, true},
        {"a diffuse map that is a FIFO", "parts.mtl", "map.tga", "map.tga", true, false},
        {"a library that is a FIFO", "parts.mtl", "map.tga", "parts.mtl", true, false},
        {"a sparse TGA file of 2 GiB", "parts.mtl", "map.tga", "map.tga", false, true},
        {"a sparse PNG file of 2 GiB", "parts.mtl", "map.png", "map.png", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kxtest::TempFolder tmp("kxtexturefiles");
        // The stream is a temporary, closed at the end of the statement, so the whole file is on
        // hand before the load. The same goes for the library and the map below.
        std::ofstream(tmp.path("part.obj"))
            << "mtllib " << c.library
            << "\nusemtl red\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 "
               "1\nf 1/1 2/2 3/3\n";
        // The special file must not exist yet at this point: mkfifo fails on a name already taken.
        if (std::string(c.special) != c.library)
            std::ofstream(tmp.path(c.library)) << "newmtl red\nKd 1 0 0\nmap_Kd " << c.map << "\n";
        if (std::string(c.special) != c.map) {
            std::ofstream(tmp.path(c.map), std::ios::binary)
                .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        }
        if (c.fifo) {
            // Nothing ever opens the FIFO for writing, so a plain blocking open for reading would
            // wait until the child is killed, and withinLimit would give -1 instead of 0.
            ASSERT_EQ(::mkfifo(tmp.path(c.special).c_str(), 0600), 0);
        } else if (*c.special != 0) {
            const int fd = ::open(tmp.path(c.special).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, image.data(), image.size()), ssize_t(image.size()));
            // Extending after the write keeps the 24 bytes at the start and leaves a hole that
            // reads as zeros, so the 2 GiB take almost no disk space. off_t(2) makes the shift 64
            // bits wide where off_t is; 2 << 30 does not fit an int.
            ASSERT_EQ(::ftruncate(fd, off_t(2) << 30), 0);
            ::close(fd);
        }
        // The exit code names the step that failed: 3 for the load, 4 for the number of meshes, 5
        // for a texture where none is expected, 6 for a texture missing or with the wrong size or
        // pixels.
        EXPECT_EQ(withinLimit([&] {
                      kx::LoadMeshOptions options;
                      options.loadTextures = true;
                      kx::kxCoreMeshDriver* driver = kx::kxMeshManager::chooseLoadDriver("obj", options);
                      std::vector<kx::kxPointer<kx::kxObject>> objects;
                      if (driver == nullptr ||
                          !driver->loadMeshes(objects, tmp.path("part.obj"), nullptr, options) ||
                          objects.size() != 1)
                          return 3;
                      // The meshes are plain pointers into the scene that objects holds, so
                      // objects has to outlive their use.
                      const std::vector<kx::kxTriMesh*> meshes =
                          meshesOf(kx::DynamicCast<kx::kxNode>(objects[0].get()));
                      if (meshes.size() != 1) return 4;
                      const kx::kxTextureState* state = meshes[0]->getTextureState();
                      // Untextured cases end here: the mesh count has already shown that the
                      // geometry was loaded, so a null state means only the texture was left out.
                      if (!c.textured) return state == nullptr ? 0 : 5;
                      // State, texture and image may each be missing; a gap at any step gives null
                      // and ends in code 6 rather than a crash in the child.
                      const kx::kxImage* loaded = state != nullptr && state->getTexture(0) != nullptr
                                                      ? state->getTexture(0)->getImageObject()
                                                      : nullptr;
                      return loaded != nullptr && loaded->GetWidth() == 2 && loaded->GetHeight() == 1 &&
                                     pixelsOf(*loaded) == Bytes{3, 2, 1, 6, 5, 4}
                                 ? 0
                                 : 6;
                  }),
                  0);
    }
}

}  // namespace
