/*
 * Stores lists of oriented boxes in a small binary file, reads them back, and can export them as
 * one green mesh. The file is a 32-bit count followed by 60 bytes per box: center, three axes,
 * extents. Values are written as they lie in memory, so reader and writer have to share the byte
 * order. A file that ends early yields the whole boxes it holds and a result of false.
 */
#include "generator/postprocess/BoxList.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "generator/geometry/MeshBounds.h"
#include "kxMeshDrivers/kxMeshManager.h"
#include "kxSceneGraph/kxMaterialState.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxPointer.h"

namespace tq::server {

namespace {

constexpr size_t kBoxBytes = 60;

static_assert(sizeof(Wm4::Box3<float>) == kBoxBytes, "a stored box is the 15 floats of Box3<float>");

}  // namespace

bool saveBoxListUtf8(const std::string& utf8Path, const std::vector<Wm4::Box3<float>>& boxes) {
    std::ofstream file(utf8Path, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) {
        return false;
    }
    const uint32_t count = uint32_t(boxes.size());
    // The count field has 32 bits; a list whose size changes in the cast cannot be stored.
    if (boxes.size() != count) {
        return false;
    }
    file.write(reinterpret_cast<const char*>(&count), sizeof(count));
    for (const Wm4::Box3<float>& box : boxes) {
        file.write(reinterpret_cast<const char*>(&box.Center), 12);
        for (const Wm4::Vector3<float>& axis : box.Axis) {
            file.write(reinterpret_cast<const char*>(&axis), 12);
        }
        file.write(reinterpret_cast<const char*>(box.Extent), 12);
    }
    return bool(file);
}

bool readBoxList(std::istream& stream, uint64_t byteSize, std::vector<Wm4::Box3<float>>& boxes) {
    uint32_t count = 0;
    if (!stream.read(reinterpret_cast<char*>(&count), sizeof(count))) {
        count = 0;
    }
    // The count is trusted only as far as the bytes behind it go.
    const uint64_t held = byteSize >= sizeof(count) ? (byteSize - sizeof(count)) / kBoxBytes : 0;
    // Only whole boxes count: 130 bytes hold (130 - 4) / 60 = 2, so a count of 5 gives two boxes
    // and false. Bytes beyond the counted boxes are ignored.
    const bool complete = bool(stream) && count <= held;
    boxes.resize(size_t(std::min<uint64_t>(count, held)));
    for (Wm4::Box3<float>& box : boxes) {
        char bytes[kBoxBytes];
        if (!stream.read(bytes, kBoxBytes)) {
            // Keeps the boxes already read. The return has to follow at once, since the resize
            // invalidates the loop's end.
            boxes.resize(size_t(&box - boxes.data()));
            return false;
        }
        float values[15];
        std::memcpy(values, bytes, kBoxBytes);
        box.Center = Wm4::Vector3<float>(values[0], values[1], values[2]);
        for (int a = 0; a < 3; ++a) {
            // Floats 0 to 2 are the center; axis 1 takes 6, 7 and 8, and the extents are 12 to 14.
            box.Axis[a] = Wm4::Vector3<float>(values[3 + 3 * a], values[4 + 3 * a], values[5 + 3 * a]);
        }
        std::copy(values + 12, values + 15, box.Extent);
    }
    return complete;
}

bool loadBoxListUtf8(const std::string& utf8Path, std::vector<Wm4::Box3<float>>& boxes) {
    std::ifstream file(utf8Path, std::ios::binary | std::ios::ate);
    if (!file.is_open()) {
        return false;
    }
    // The file is opened at its end, so the position is its size; a failed tellg gives -1, passed
    // on as 0.
    const std::streamoff size = file.tellg();
    file.seekg(0);
    return readBoxList(file, size > 0 ? uint64_t(size) : 0, boxes);
}

bool saveBoxListAsMeshUtf8(const std::string& utf8Path, const std::vector<Wm4::Box3<float>>& boxes) {
    std::vector<kx::kxPointer<kx::kxTriMesh>> meshes;
    meshes.reserve(boxes.size());
    for (const Wm4::Box3<float>& box : boxes) {
        kx::kxPointer<kx::kxTriMesh> mesh(makeBoxMesh(box));
        mesh->UpdateWorldData();
        meshes.push_back(mesh);
    }
    kx::kxPointer<kx::kxGeometry> geometry(kx::kxMeshUtils::BakeAndMergeMeshes<kx::kxGeometry>(meshes));
    // Without a merged geometry the call ends here, before saveMesh is reached.
    if (!geometry) {
        return false;
    }
    geometry->setMaterialState(new kx::kxMaterialState(Wm4::ColorRGB(0.0f, 1.0f, 0.0f)));
    geometry->markChanged();
    return kx::kxMeshManager::saveMesh(geometry.get(), utf8Path, nullptr, kx::SaveMeshOptions(), nullptr);
}

}  // namespace tq::server
