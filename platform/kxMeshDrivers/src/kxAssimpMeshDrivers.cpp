#include "kxMeshDrivers/kxAssimpMeshDrivers.h"

#include <assimp/DefaultIOStream.h>
#include <assimp/DefaultIOSystem.h>
#include <assimp/MemoryIOWrapper.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "base/kxScopeGuard.h"
#include "kxMeshDrivers/kxTgaImage.h"
#include "kxModelFolder.h"
#include "kxObjSlices.h"
#include "kxRegularFile.h"
#include "kxSceneBuild.h"
#include "kxSceneGraph/kxIoManager.h"
#include "kxSceneGraph/kxTextureState.h"
#include "kxSceneGraph/kxWorldUnitsMetaData.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxLogObject.h"

namespace kx {

namespace {

using meshdrivers::openRegularFile;

// The file system as the importer sees it: the model's folder, read only. The first path it refuses
// is kept for the load's message (an importer may go on without a file it could not open, and some
// retry a refused reference under other spellings).
class ConfinedIOSystem : public Assimp::DefaultIOSystem {
public:
    explicit ConfinedIOSystem(const std::string& modelPath) : mFolder(modelPath) {}

    // Regular files only: a FIFO or a device named by a model would block its load or never end.
    bool Exists(const char* file) const override {
        struct stat status {};
        return allowed(file, "rb") && ::stat(file, &status) == 0 && S_ISREG(status.st_mode) &&
               ::access(file, R_OK) == 0;
    }
    Assimp::IOStream* Open(const char* file, const char* mode) override {
        if (!allowed(file, mode)) {
            return nullptr;
        }
        const int fd = openRegularFile(file);
        if (fd < 0) {
            return nullptr;
        }
        // What was opened is checked again: a link changed since the check could lead out.
        if (!mFolder.holdsOpenFile(fd)) {
            ::close(fd);
            refuse(file);
            return nullptr;
        }
        FILE* stream = ::fdopen(fd, "rb");
        if (stream == nullptr) {
            ::close(fd);
            return nullptr;
        }
        return new Stream(stream, file);
    }

    const meshdrivers::ModelFolder& folder() const { return mFolder; }
    bool refusedAny() const { return mRefusedAny; }
    // The first refused path, as the model wrote it when it is recognisable.
    const std::string& firstRefused() const { return mFirstRefused; }

private:
    bool allowed(const char* file, const char* mode) const {
        if (file == nullptr) {
            return false;
        }
        const bool reading = mode != nullptr && std::strpbrk(mode, "wa+") == nullptr;
        if (reading && mFolder.holdsPath(file)) {
            return true;
        }
        refuse(file);
        return false;
    }
    void refuse(const char* file) const {
        if (!mRefusedAny) {
            mRefusedAny = true;
            mFirstRefused = mFolder.referenceOf(file);
        }
    }

    // The library's stream over a file opened here.
    class Stream : public Assimp::DefaultIOStream {
    public:
        Stream(FILE* file, const std::string& name) : DefaultIOStream(file, name) {}
    };

    meshdrivers::ModelFolder mFolder;
    mutable bool mRefusedAny = false;  // Exists is const
    mutable std::string mFirstRefused;
};

// The first texture file of the scene's materials that is neither embedded nor inside the folder.
bool findOutsideTexture(const aiScene& scene, const meshdrivers::ModelFolder& folder,
                        std::string& reference) {
    for (unsigned m = 0; m < scene.mNumMaterials; ++m) {
        const aiMaterial* material = scene.mMaterials[m];
        if (material == nullptr) {
            continue;
        }
        for (int type = aiTextureType_NONE; type <= AI_TEXTURE_TYPE_MAX; ++type) {
            const unsigned count = material->GetTextureCount(aiTextureType(type));
            for (unsigned t = 0; t < count; ++t) {
                aiString path;
                if (material->GetTexture(aiTextureType(type), t, &path) != aiReturn_SUCCESS ||
                    path.length == 0 || path.data[0] == '*' ||
                    scene.GetEmbeddedTexture(path.C_Str()) != nullptr) {
                    continue;
                }
                if (!folder.holdsReference(path.C_Str())) {
                    reference = path.C_Str();
                    return true;
                }
            }
        }
    }
    return false;
}

// Meshes of at least this many vertices or faces are copied on the options' pool.
constexpr unsigned kSpreadFrom = 1u << 16;

bool keptFace(const aiFace& face, unsigned vertexCount) {
    return face.mNumIndices == 3 && face.mIndices[0] < vertexCount && face.mIndices[1] < vertexCount &&
           face.mIndices[2] < vertexCount;
}

// A mesh of the scene as one Assimp mesh, or as the consecutive parts the slices of a file gave:
// the parts' vertices and faces follow one another, each part's faces indexing its own vertices.
class MeshParts {
public:
    explicit MeshParts(std::vector<const aiMesh*> parts) : mParts(std::move(parts)) {
        mFirstVertex.push_back(0);
        mFirstFace.push_back(0);
        for (const aiMesh* part : mParts) {
            mFirstVertex.push_back(mFirstVertex.back() + part->mNumVertices);
            mFirstFace.push_back(mFirstFace.back() + part->mNumFaces);
        }
    }

    const aiMesh& first() const { return *mParts.front(); }
    size_t vertexCount() const { return mFirstVertex.back(); }
    size_t faceCount() const { return mFirstFace.back(); }
    bool hasNormals() const {
        for (const aiMesh* part : mParts) {
            if (part->mNormals == nullptr) {
                return false;
            }
        }
        return true;
    }
    // Two-component coordinates of texture set 0 in every part.
    bool hasTextureCoordinates() const {
        for (const aiMesh* part : mParts) {
            if (part->mTextureCoords[0] == nullptr || part->mNumUVComponents[0] < 2) {
                return false;
            }
        }
        return true;
    }

    // visit(part, from, to, base) for each part's share of the vertices (faces) [first, last) of the
    // mesh: from and to within the part, base the mesh's number of the part's first vertex.
    template <class Visit>
    void forEachVertexRange(size_t first, size_t last, const Visit& visit) const {
        forEachPart(mFirstVertex, first, last, visit);
    }
    template <class Visit>
    void forEachFaceRange(size_t first, size_t last, const Visit& visit) const {
        forEachPart(mFirstFace, first, last, visit);
    }

private:
    template <class Visit>
    void forEachPart(const std::vector<size_t>& starts, size_t first, size_t last, const Visit& visit) const {
        size_t p = size_t(std::upper_bound(starts.begin(), starts.end(), first) - starts.begin()) - 1;
        for (; first < last && p < mParts.size(); ++p) {
            const size_t end = std::min(last, starts[p + 1]);
            if (end > first) {
                visit(*mParts[p], first - starts[p], end - starts[p], mFirstVertex[p]);
            }
            first = end;
        }
    }

    std::vector<const aiMesh*> mParts;
    std::vector<size_t> mFirstVertex;  // of each part, then the total
    std::vector<size_t> mFirstFace;
};

// The mesh written straight into new buffers (no intermediate copy: meshes may be large). A large
// one is copied in ranges of its vertices and faces on the options' pool, each range's triangles
// placed after those of the ranges before it.
kxTriMesh* convertMesh(const MeshParts& mesh, const LoadMeshOptions& options) {
    const bool computeNormals = options.generateMissingNormals;
    const size_t vertexCount = mesh.vertexCount();
    const size_t faceCount = mesh.faceCount();
    ConcurrentPool* const pool =
        options.pool != nullptr && (vertexCount >= kSpreadFrom || faceCount >= kSpreadFrom)
            ? concurrent::SpreadingPool(options.pool)
            : nullptr;
    const size_t ranges = concurrent::SpreadRanges(pool);
    std::vector<size_t> firstTriangle(ranges + 1, 0);
    concurrent::MapRanges(pool, ranges, faceCount, [&](size_t r, size_t first, size_t last) {
        size_t kept = 0;
        mesh.forEachFaceRange(first, last, [&](const aiMesh& part, size_t from, size_t to, size_t) {
            for (size_t f = from; f < to; ++f) kept += keptFace(part.mFaces[f], part.mNumVertices);
        });
        firstTriangle[r + 1] = kept;
    });
    for (size_t r = 0; r < ranges; ++r) firstTriangle[r + 1] += firstTriangle[r];
    const size_t triangles = firstTriangle[ranges];
    if (triangles == 0 || vertexCount > size_t(INT32_MAX) || triangles > size_t(INT32_MAX) / 3) {
        return nullptr;
    }
    const bool hasNormals = mesh.hasNormals();
    const bool hasUVs = options.loadTextures && mesh.hasTextureCoordinates();
    kxAttributes layout;
    layout.SetPositionChannels(3);
    if (hasNormals || computeNormals) {
        layout.SetNormalChannels(3);
    }
    if (hasUVs) {
        layout.SetTCoordChannels(0, 2);
    }
    // Every byte is written below but the normals left to compute.
    const bool everyByte = hasNormals || !computeNormals;
    kxPointer<kxVertexBuffer> vertices(everyByte ? kxVertexBuffer::createUnset(layout, int(vertexCount), pool)
                                                 : new kxVertexBuffer(layout, int(vertexCount)));
    const size_t stride = size_t(layout.GetVertexSize());
    const size_t positionOffset = size_t(layout.GetPositionOffset());
    const size_t normalOffset = hasNormals ? size_t(layout.GetNormalOffset()) : 0;
    const size_t uvOffset = hasUVs ? size_t(layout.GetTCoordOffset(0)) : 0;
    unsigned char* const out = vertices->GetData();
    concurrent::MapRanges(pool, ranges, vertexCount, [&](size_t, size_t first, size_t last) {
        mesh.forEachVertexRange(first, last, [&](const aiMesh& part, size_t from, size_t to, size_t base) {
            unsigned char* const at = out + base * stride;
            for (size_t v = from; v < to; ++v) {
                std::memcpy(at + v * stride + positionOffset, &part.mVertices[v], 12);
                if (hasNormals) {
                    std::memcpy(at + v * stride + normalOffset, &part.mNormals[v], 12);
                }
                if (hasUVs) {
                    std::memcpy(at + v * stride + uvOffset, &part.mTextureCoords[0][v], 8);
                }
            }
        });
    });
    kxPointer<kxIndexBuffer> indices(kxIndexBuffer::createUnset(int(triangles * 3), pool));
    uint32_t* const index = indices->GetData();
    concurrent::MapRanges(pool, ranges, faceCount, [&](size_t r, size_t first, size_t last) {
        uint32_t* written = index + 3 * firstTriangle[r];
        mesh.forEachFaceRange(first, last, [&](const aiMesh& part, size_t from, size_t to, size_t base) {
            const uint32_t offset = uint32_t(base);
            for (size_t f = from; f < to; ++f) {
                const aiFace& face = part.mFaces[f];
                if (keptFace(face, part.mNumVertices)) {
                    for (int c = 0; c < 3; ++c) written[c] = face.mIndices[c] + offset;
                    written += 3;
                }
            }
        });
    });
    kxTriMesh* result = new kxTriMesh(vertices, indices);
    if (!hasNormals && computeNormals) {
        result->UpdateModelNormals(-2);
    }
    result->SetName(mesh.first().mName.C_Str());
    return result;
}

// A binary STL of at least this many facets is read in slices on the options' pool, each slice of at
// least kSliceFacets.
constexpr uint64_t kSliceFrom = 1u << 17;
constexpr uint64_t kSliceFacets = 1u << 15;

bool readAt(int fd, char* out, size_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, out, size, off_t(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        out += got, size -= size_t(got), offset += uint64_t(got);
    }
    return true;
}

// True when every slice was read and its scene has the first one's meshes, materials and top node.
bool slicesAlike(const std::vector<std::unique_ptr<Assimp::Importer>>& slices) {
    const aiScene* first = slices.front() != nullptr ? slices.front()->GetScene() : nullptr;
    if (first == nullptr || first->mRootNode == nullptr) {
        return false;
    }
    for (const std::unique_ptr<Assimp::Importer>& slice : slices) {
        const aiScene* scene = slice != nullptr ? slice->GetScene() : nullptr;
        if (scene == nullptr || scene->mRootNode == nullptr || scene->mNumMeshes != first->mNumMeshes ||
            scene->mNumMaterials != first->mNumMaterials ||
            scene->mRootNode->mNumChildren != first->mRootNode->mNumChildren) {
            return false;
        }
        for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
            const aiMesh* mesh = scene->mMeshes[m];
            const aiMesh* model = first->mMeshes[m];
            if (mesh == nullptr || model == nullptr || mesh->mMaterialIndex != model->mMaterialIndex ||
                (mesh->mNormals == nullptr) != (model->mNormals == nullptr)) {
                return false;
            }
        }
    }
    return true;
}

// A large binary STL (its size that of its facet count) read in slices of its facets on pool, each
// slice a binary STL of its own under the file's header: the importers in the file's order. Empty
// when the file is no such STL, when pool would not spread, or when a slice fails or differs in
// shape from the first; the file is then read whole.
std::vector<std::unique_ptr<Assimp::Importer>> readStlSlices(const std::string& path,
                                                             const meshdrivers::ModelFolder& folder,
                                                             unsigned flags, ConcurrentPool* pool) {
    std::vector<std::unique_ptr<Assimp::Importer>> slices;
    ConcurrentPool* const runner = pool != nullptr ? concurrent::SpreadingPool(pool) : nullptr;
    if (runner == nullptr || !folder.holdsPath(path)) {
        return slices;
    }
    const int fd = openRegularFile(path.c_str());
    if (fd < 0) {
        return slices;
    }
    const kxScopeGuard closer([fd] { ::close(fd); });
    struct stat status {};
    char header[84];
    if (::fstat(fd, &status) != 0 || !folder.holdsOpenFile(fd) || !readAt(fd, header, sizeof header, 0)) {
        return slices;
    }
    uint32_t facets = 0;
    std::memcpy(&facets, header + 80, 4);
    const uint64_t size = uint64_t(status.st_size);
    if (facets < kSliceFrom || size != 84 + 50 * uint64_t(facets) || size > UINT32_MAX) {
        return slices;
    }
    const size_t count = std::min(size_t(4 * runner->getThreadCount()), size_t(facets / kSliceFacets));
    slices.resize(count);
    std::atomic<bool> failed{false};
    const bool finished =
        concurrent::MapRanges(runner, count, facets, [&](size_t s, size_t first, size_t last) {
            std::vector<char> bytes(84 + 50 * (last - first));
            std::memcpy(bytes.data(), header, 80);
            const uint32_t sliceFacets = uint32_t(last - first);
            std::memcpy(bytes.data() + 80, &sliceFacets, 4);
            slices[s].reset(new Assimp::Importer());
            slices[s]->SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE,
                                          aiPrimitiveType_POINT | aiPrimitiveType_LINE);
            if (!readAt(fd, bytes.data() + 84, bytes.size() - 84, 84 + 50 * uint64_t(first)) ||
                slices[s]->ReadFileFromMemory(bytes.data(), bytes.size(), flags, "stl") == nullptr) {
                failed = true;
            }
        });
    if (!finished || failed || !slicesAlike(slices)) {
        slices.clear();
    }
    return slices;
}

kxGenericTransformation<float> placementOf(const aiMatrix4x4& m) {
    // Column vectors, row-major storage: the translation is a4, b4, c4.
    Wm4::Matrix4<float> h(m.a1, m.a2, m.a3, m.a4, m.b1, m.b2, m.b3, m.b4, m.c1, m.c2, m.c3, m.c4, m.d1, m.d2,
                          m.d3, m.d4);
    kxGenericTransformation<float> t;
    t.FromHomogeneousMatrix(h, false);
    return t;
}

void convertMetadata(const aiMetadata* source, kxVariant::kxVariantMapImpl& out) {
    if (source == nullptr) {
        return;
    }
    for (unsigned i = 0; i < source->mNumProperties; ++i) {
        const std::string key = source->mKeys[i].C_Str();
        const aiMetadataEntry& entry = source->mValues[i];
        if (entry.mData == nullptr) {
            continue;
        }
        switch (entry.mType) {
            case AI_BOOL:
                out[key] = *static_cast<const bool*>(entry.mData);
                break;
            case AI_INT32:
                out[key] = int64_t(*static_cast<const int32_t*>(entry.mData));
                break;
            case AI_UINT64:
                out[key] = *static_cast<const uint64_t*>(entry.mData);
                break;
            case AI_FLOAT:
                out[key] = double(*static_cast<const float*>(entry.mData));
                break;
            case AI_DOUBLE:
                out[key] = *static_cast<const double*>(entry.mData);
                break;
            case AI_AISTRING:
                out[key] = std::string(static_cast<const aiString*>(entry.mData)->C_Str());
                break;
            default:
                break;
        }
    }
}

std::string lowered(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The image of a material's texture reference: embedded in the file (compressed, by its format
// hint), or a file of the model's folder read through files. TGA by ReadTgaImage, other formats by
// the registered image drivers. Null, with the reason in error, when it cannot be read.
kxPointer<kxImage> textureImage(const aiScene& scene, ConfinedIOSystem& files, const std::string& modelPath,
                                const std::string& reference, std::string& error) {
    std::vector<char> bytes;
    std::string extension;
    if (const aiTexture* embedded = scene.GetEmbeddedTexture(reference.c_str())) {
        if (embedded->mHeight != 0) {
            error = "uncompressed embedded textures are not read";
            return kxPointer<kxImage>();
        }
        const char* data = reinterpret_cast<const char*>(embedded->pcData);
        bytes.assign(data, data + embedded->mWidth);
        extension = embedded->achFormatHint;
    } else {
        std::string relative = reference;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        const size_t slash = modelPath.rfind('/');
        const std::string path =
            (slash == std::string::npos ? std::string() : modelPath.substr(0, slash + 1)) + relative;
        std::unique_ptr<Assimp::IOStream> stream(files.Open(path.c_str(), "rb"));
        if (!stream) {
            error = "cannot open " + path + " (a regular file of the model's folder)";
            return kxPointer<kxImage>();
        }
        extension = lowered(relative.substr(relative.find_last_of('.') + 1));
        // A TGA file is read as far as its header's image goes; a file of another format longer than
        // the longest TGA read is no texture.
        const size_t size = stream->FileSize();
        size_t wanted = size;
        if (extension == "tga" && size >= 18) {
            bytes.resize(18);
            if (stream->Read(bytes.data(), 1, 18) != 18) {
                error = "cannot read " + path;
                return kxPointer<kxImage>();
            }
            wanted = size_t(
                std::min<uint64_t>(size, TgaBytesRead(reinterpret_cast<const unsigned char*>(bytes.data()))));
        } else if (size > kTgaMaxBytesRead) {
            error = path + " has " + std::to_string(size) + " bytes, more than the " +
                    std::to_string(kTgaMaxBytesRead) + " a texture file is read for";
            return kxPointer<kxImage>();
        }
        const size_t have = bytes.size();
        bytes.resize(std::max(wanted, have));
        if (bytes.size() > have &&
            stream->Read(bytes.data() + have, 1, bytes.size() - have) != bytes.size() - have) {
            error = "cannot read " + path;
            return kxPointer<kxImage>();
        }
    }
    extension = lowered(extension);
    kxPointer<kxImage> image;
    if (extension == "tga") {
        ReadTgaImage(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), image, error);
        return image;
    }
    kxIoDeviceByteContainerReadOnly device(bytes.data(), bytes.size());
    if (kxIoManager::msInstance == nullptr || !kxIoManager::msInstance->imageIOManager.loadImage(
                                                  image, device, extension, nullptr, LoadImageOptions())) {
        error = "no image driver reads it (." + extension + ")";
        image.reset();
    }
    return image;
}

// The diffuse map of each material that has one, as a texture state of one texture (linear, repeated).
std::vector<kxPointer<kxTextureState>> convertTextures(const aiScene& scene, ConfinedIOSystem& files,
                                                       const std::string& modelPath) {
    std::vector<kxPointer<kxTextureState>> textures(scene.mNumMaterials);
    for (unsigned i = 0; i < scene.mNumMaterials; ++i) {
        aiString reference;
        if (scene.mMaterials[i] == nullptr ||
            scene.mMaterials[i]->GetTexture(aiTextureType_DIFFUSE, 0, &reference) != aiReturn_SUCCESS ||
            reference.length == 0) {
            continue;
        }
        std::string error;
        kxPointer<kxImage> image = textureImage(scene, files, modelPath, reference.C_Str(), error);
        if (!image) {
            KX_LOG_WARNING(nullptr) << "Texture " << reference.C_Str() << " of " << modelPath
                                    << " not loaded: " << error;
            continue;
        }
        kxPointer<kxTexture> texture(new kxTexture(image.get()));
        texture->texType = 1;
        texture->filter = kxTexture::LINEAR;
        for (kxTexture::WrapType& wrap : texture->wraps) wrap = kxTexture::REPEAT;
        textures[i] = new kxTextureState();
        textures[i]->addTexture(texture.get());
    }
    return textures;
}

// The scene's meshes, each with the material of its diffuse colour (and, with textures, its
// material's texture state); with slices, each mesh put together from the slices' meshes in file
// order. vertexTotal receives their vertices.
std::vector<kxPointer<kxTriMesh>> convertMeshes(const aiScene& scene,
                                                const std::vector<std::unique_ptr<Assimp::Importer>>& slices,
                                                const std::vector<kxPointer<kxTextureState>>& textures,
                                                const LoadMeshOptions& options, uint64_t& vertexTotal,
                                                meshdrivers::MaterialCache& materials,
                                                std::mutex* materialsLock = nullptr) {
    std::vector<kxPointer<kxMaterialState>> materialOf(scene.mNumMaterials);
    std::unique_lock<std::mutex> held;
    if (materialsLock != nullptr) held = std::unique_lock<std::mutex>(*materialsLock);
    for (unsigned i = 0; i < scene.mNumMaterials; ++i) {
        aiColor4D diffuse;
        if (aiGetMaterialColor(scene.mMaterials[i], AI_MATKEY_COLOR_DIFFUSE, &diffuse) == aiReturn_SUCCESS) {
            materialOf[i] = materials.get(diffuse.r, diffuse.g, diffuse.b);
        }
    }
    if (held.owns_lock()) held.unlock();
    std::vector<kxPointer<kxTriMesh>> meshes(scene.mNumMeshes);
    vertexTotal = 0;
    for (unsigned i = 0; i < scene.mNumMeshes; ++i) {
        if (scene.mMeshes[i] == nullptr) {
            continue;
        }
        std::vector<const aiMesh*> parts{scene.mMeshes[i]};
        for (size_t s = 1; s < slices.size(); ++s) parts.push_back(slices[s]->GetScene()->mMeshes[i]);
        const MeshParts mesh(std::move(parts));
        vertexTotal += mesh.vertexCount();
        meshes[i] = convertMesh(mesh, options);
        if (meshes[i] && scene.mMeshes[i]->mMaterialIndex < scene.mNumMaterials) {
            meshes[i]->setMaterialState(materialOf[scene.mMeshes[i]->mMaterialIndex]);
            if (scene.mMeshes[i]->mMaterialIndex < textures.size() &&
                meshes[i]->getVBuffer()->GetAttributes().GetTCoordChannels(0) == 2) {
                meshes[i]->setTextureState(textures[scene.mMeshes[i]->mMaterialIndex].get());
            }
        }
    }
    return meshes;
}

// The node of one scene node: its name, placement and metadata, a copy of each of its meshes
// (recorded in uses, per mesh).
kxPointer<kxNode> convertNode(const aiNode& source, const std::vector<kxPointer<kxTriMesh>>& meshes,
                              const LoadMeshOptions& options, std::vector<std::vector<kxTriMesh*>>& uses) {
    kxPointer<kxNode> node(new kxNode());
    node->SetName(source.mName.C_Str());
    node->Local = placementOf(source.mTransformation);
    if (options.loadMetadata && source.mMetaData != nullptr) {
        kxPointer<kxInstanceDefId> definition(new kxInstanceDefId());
        convertMetadata(source.mMetaData, definition->metadata);
        meshdrivers::attachInstance(*node, definition);
    }
    for (unsigned m = 0; m < source.mNumMeshes; ++m) {
        const unsigned index = source.mMeshes[m];
        if (index < meshes.size() && meshes[index]) {
            const std::string name =
                meshes[index]->GetName().empty() ? node->GetName() : meshes[index]->GetName();
            kxTriMesh* copy = meshdrivers::shareTriMesh(*meshes[index], name);
            node->AttachChild(copy);
            uses[index].push_back(copy);
        }
    }
    return node;
}

// The node tree from the scene's root, without recursion, in root: uses receives the copies of
// each mesh in walk order. False with error on a node met again (a cyclic file) or past the budget.
bool convertNodes(const aiScene& scene, const std::vector<kxPointer<kxTriMesh>>& meshes,
                  const LoadMeshOptions& options, kxPointer<kxNode>& root,
                  std::vector<std::vector<kxTriMesh*>>& uses, std::string& error) {
    meshdrivers::SceneBudget budget;
    std::set<const aiNode*> seen;
    struct Pending {
        const aiNode* node;
        kxNode* parent;
        size_t depth;
    };
    std::vector<Pending> pending{{scene.mRootNode, nullptr, 0}};
    uses.assign(meshes.size(), {});
    while (!pending.empty()) {
        const Pending current = pending.back();
        pending.pop_back();
        if (!seen.insert(current.node).second) {
            error = "Node '" + std::string(current.node->mName.C_Str()) + "' is its own ancestor";
            return false;
        }
        if (!budget.takeNode(current.depth)) {
            error = budget.message();
            return false;
        }
        kxPointer<kxNode> node = convertNode(*current.node, meshes, options, uses);
        for (unsigned c = current.node->mNumChildren; c > 0; --c) {
            if (current.node->mChildren[c - 1] != nullptr) {
                pending.push_back({current.node->mChildren[c - 1], node.get(), current.depth + 1});
            }
        }
        if (current.parent != nullptr) {
            current.parent->AttachChild(node);
        } else {
            root = node;
        }
    }
    return true;
}

// A mesh used more than once (by several nodes, or twice by one) is one part: its copies are
// instances of one definition and carry the name of the first.
void shareMultipleUses(const std::vector<std::vector<kxTriMesh*>>& uses) {
    for (const std::vector<kxTriMesh*>& copies : uses) {
        if (copies.size() < 2) {
            continue;
        }
        kxPointer<kxInstanceDefId> definition(new kxInstanceDefId());
        for (kxTriMesh* copy : copies) {
            copy->SetName(copies.front()->GetName());
            meshdrivers::attachInstance(*copy, definition);
        }
    }
}

// The top node's own placement reaches no part (parts place their children only): a placed root
// (a Collada unit or up axis, a glTF scene of one placed node) goes under a top node of its own.
void keepRootPlacement(kxPointer<kxNode>& root, const std::string& path) {
    kxGenericTransformation<float> rootPlacement = root->Local;
    rootPlacement.recomputeIsIdentity();
    if (!rootPlacement.IsIdentity()) {
        kxPointer<kxNode> top(new kxNode());
        top->SetName(meshdrivers::baseName(path));
        top->AttachChild(root);
        root = top;
    }
}

// The file's metres per unit: the format's, or for FBX (centimetres) its scene's unit scale
// factor; 0 when unknown.
double metresPerUnitOf(const aiScene& scene, double formatMetres) {
    double metres = formatMetres;
    if (scene.mMetaData != nullptr) {
        double factor = 0.0;
        float single = 0.0f;
        if (!scene.mMetaData->Get("UnitScaleFactor", factor) &&
            scene.mMetaData->Get("UnitScaleFactor", single)) {
            factor = single;
        }
        if (factor > 0.0 && formatMetres == 0.01) {
            metres = factor * 0.01;  // FBX: centimetres per file unit
        }
    }
    return metres;
}

// An OBJ text of at least this many bytes is read in slices on the options' pool: four per thread,
// or more, of about kObjSliceBytes each, so that the importer's scenes in memory at once (one per
// thread) stay a small share of the converted meshes.
constexpr uint64_t kObjSliceFrom = 4u << 20;
constexpr uint64_t kObjSliceBytes = 4u << 20;

// The importer's files for one slice of a model: the model file itself is the slice's text.
class SliceIOSystem : public ConfinedIOSystem {
public:
    SliceIOSystem(const std::string& modelPath, const std::string& text)
        : ConfinedIOSystem(modelPath), mPath(modelPath), mText(text) {}

    bool Exists(const char* file) const override {
        return (file != nullptr && mPath == file) || ConfinedIOSystem::Exists(file);
    }
    Assimp::IOStream* Open(const char* file, const char* mode) override {
        if (file != nullptr && mPath == file) {
            mServed = true;
            return new Assimp::MemoryIOStream(reinterpret_cast<const uint8_t*>(mText.data()), mText.size());
        }
        return ConfinedIOSystem::Open(file, mode);
    }
    bool served() const { return mServed; }

private:
    std::string mPath;
    const std::string& mText;
    bool mServed = false;
};

size_t countNodes(const kxNode& node) {
    size_t count = 1;
    for (int i = 0; i < node.GetQuantity(); ++i) {
        if (const kxNode* child = DynamicCast<kxNode>(node.GetChild(i))) count += countNodes(*child);
    }
    return count;
}

// How a large OBJ file was read in slices.
enum class ObjSlicesRead { Sliced, Whole, Failed };

// A large OBJ text read in slices on the options' pool, each slice's scene converted into nodes as
// soon as it is read and released: the slices' top nodes put together under the first one, in the
// file's order. Whole when the file cannot be read so (it is then read whole, which reports what is
// wrong with it); Failed, with the reason in error, when it holds fewer bytes than it had when
// opened. The file is read with pread in windows of a MiB, once for the scan and once for the slices:
// a file that shrinks gives short reads (a mapping of it gives SIGBUS past its new end).
ObjSlicesRead readObjSlices(const std::string& path, const meshdrivers::ModelFolder& folder, unsigned flags,
                            const LoadMeshOptions& options, kxPointer<kxNode>& root, std::string& error) {
    ConcurrentPool* const runner =
        options.pool != nullptr ? concurrent::SpreadingPool(options.pool) : nullptr;
    if (runner == nullptr || options.loadTextures || !folder.holdsPath(path)) {
        return ObjSlicesRead::Whole;
    }
    const int fd = openRegularFile(path.c_str());
    if (fd < 0) {
        return ObjSlicesRead::Whole;
    }
    const kxScopeGuard closer([fd] { ::close(fd); });
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !folder.holdsOpenFile(fd) || uint64_t(status.st_size) < kObjSliceFrom) {
        return ObjSlicesRead::Whole;
    }
    const size_t size = size_t(status.st_size);
    const auto shrunk = [&] {
        error = "Fail to read '" + path + "' : the file shrank below its " + std::to_string(size) +
                " bytes, or failed, while it was read";
        return ObjSlicesRead::Failed;
    };
    if (meshdrivers::gObjSlicesReadHook != nullptr) meshdrivers::gObjSlicesReadHook(path, false);
    const meshdrivers::ObjReader reader = [fd](size_t offset, size_t length, char* into) {
        return readAt(fd, into, length, offset);
    };
    const meshdrivers::ObjPlan plan = meshdrivers::planObjSlices(
        reader, size, std::max(4 * size_t(runner->getThreadCount()), size_t(size / kObjSliceBytes)), runner);
    if (plan.unread) {
        return shrunk();
    }
    if (plan.slices.empty()) {
        return ObjSlicesRead::Whole;
    }
    if (meshdrivers::gObjSlicesReadHook != nullptr) meshdrivers::gObjSlicesReadHook(path, true);
    struct Slice {
        kxPointer<kxNode> root;
        bool ok = false;
    };
    std::vector<Slice> slices(plan.slices.size());
    meshdrivers::MaterialCache materials;
    std::mutex materialsLock;
    LoadMeshOptions sliceOptions = options;
    sliceOptions.pool = nullptr;
    std::atomic<bool> unread{false};
    const bool finished = concurrent::MapIndices(
        slices.size(),
        [&](size_t s) {
            if (unread) {
                return;
            }
            std::string sliceText;
            const meshdrivers::ObjSliceText built =
                meshdrivers::objSliceText(reader, size, plan, s, sliceText);
            if (built != meshdrivers::ObjSliceText::Built) {
                if (built == meshdrivers::ObjSliceText::Unread) unread = true;
                return;
            }
            Assimp::Importer importer;
            SliceIOSystem* files = new SliceIOSystem(path, sliceText);  // the importer owns it
            importer.SetIOHandler(files);
            importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE,
                                        aiPrimitiveType_POINT | aiPrimitiveType_LINE);
            const aiScene* scene = importer.ReadFile(path, flags);
            if (scene == nullptr || scene->mRootNode == nullptr || !files->served() || files->refusedAny()) {
                return;
            }
            std::string outside;
            if (findOutsideTexture(*scene, files->folder(), outside)) {
                return;
            }
            uint64_t vertices = 0;
            const std::vector<kxPointer<kxTriMesh>> meshes =
                convertMeshes(*scene, {}, {}, sliceOptions, vertices, materials, &materialsLock);
            std::vector<std::vector<kxTriMesh*>> uses;
            std::string unconverted;
            if (!convertNodes(*scene, meshes, sliceOptions, slices[s].root, uses, unconverted)) {
                return;
            }
            shareMultipleUses(uses);
            slices[s].ok = true;
        },
        runner);
    if (unread) {
        return shrunk();
    }
    size_t nodes = 0;
    for (const Slice& slice : slices) {
        if (!finished || !slice.ok || !slice.root) {
            return ObjSlicesRead::Whole;
        }
        nodes += countNodes(*slice.root);
    }
    if (nodes - (slices.size() - 1) > kMaxSceneNodes) {
        return ObjSlicesRead::Whole;
    }
    root = slices.front().root;
    for (size_t s = 1; s < slices.size(); ++s) {
        kxNode& top = *slices[s].root;
        while (top.GetQuantity() > 0) {
            kxPointer<kxSpatial> child(top.GetChild(0));
            top.DetachChild(child.get());
            root->AttachChild(child.get());
        }
    }
    return ObjSlicesRead::Sliced;
}

}  // namespace

kxAssimpMeshDriver::kxAssimpMeshDriver(std::initializer_list<const char*> extensions, double metresPerUnit,
                                       Slicing slicing)
    : mMetresPerUnit(metresPerUnit), mSlicing(slicing) {
    for (const char* extension : extensions) {
        mLoadExtensions.insert(extension);
        mSaveExtensions.insert(extension);
    }
}

kxAssimpMeshDriver::~kxAssimpMeshDriver() {
    if (mRelease.joinable()) {
        mRelease.join();
    }
}

bool kxAssimpMeshDriver::loadMeshes(std::vector<kxPointer<kxObject>>& objects, const std::string& path,
                                    kxIoDevice* device, const LoadMeshOptions& options) {
    if (mRelease.joinable()) {
        mRelease.join();
    }
    clearMessages();
    if (device != nullptr) {
        addMessage("Loading from a device is not supported");
        return false;
    }
    std::unique_ptr<Assimp::Importer> importer(new Assimp::Importer());
    ConfinedIOSystem* files = new ConfinedIOSystem(path);  // the importer owns it
    importer->SetIOHandler(files);
    importer->SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    const unsigned flags = aiProcess_Triangulate | aiProcess_SortByPType |
                           (options.generateMissingNormals ? unsigned(aiProcess_GenNormals) : 0u) |
                           (options.loadTextures ? unsigned(aiProcess_FlipUVs) : 0u);
    if (mSlicing == Slicing::ObjObjects) {
        kxPointer<kxNode> sliced;
        std::string error;
        const ObjSlicesRead read = readObjSlices(path, files->folder(), flags, options, sliced, error);
        if (read == ObjSlicesRead::Failed) {
            addMessage(error);
            return false;
        }
        if (read == ObjSlicesRead::Sliced) {
            keepRootPlacement(sliced, path);
            objects.emplace_back(sliced.get());
            return true;
        }
    }
    std::vector<std::unique_ptr<Assimp::Importer>> slices;
    if (mSlicing == Slicing::StlFacets) {
        slices = readStlSlices(path, files->folder(), flags, options.pool);
    }
    const aiScene* scene = slices.empty() ? importer->ReadFile(path, flags) : slices.front()->GetScene();
    if (files->refusedAny()) {
        refuseReference(files->firstRefused());
        return false;
    }
    if (scene == nullptr || scene->mRootNode == nullptr) {
        addMessage("Fail to read '" + path + "' : " + importer->GetErrorString());
        return false;
    }
    std::string texture;
    if (findOutsideTexture(*scene, files->folder(), texture)) {
        refuseReference(texture);
        return false;
    }
    // Meshes and materials first: nodes share them.
    uint64_t vertexTotal = 0;
    const std::vector<kxPointer<kxTextureState>> textures = options.loadTextures
                                                                ? convertTextures(*scene, *files, path)
                                                                : std::vector<kxPointer<kxTextureState>>();
    meshdrivers::MaterialCache materials;
    const std::vector<kxPointer<kxTriMesh>> meshes =
        convertMeshes(*scene, slices, textures, options, vertexTotal, materials);
    kxPointer<kxNode> root;
    std::vector<std::vector<kxTriMesh*>> uses;
    std::string error;
    if (!convertNodes(*scene, meshes, options, root, uses, error)) {
        addMessage(error);
        return false;
    }
    shareMultipleUses(uses);
    keepRootPlacement(root, path);
    const double metres = metresPerUnitOf(*scene, mMetresPerUnit);
    if (metres > 0.0) {
        root->setMetadata(new kxWorldUnitsMetaData(metres));
    }
    objects.emplace_back(root.get());
    if (vertexTotal >= 1000000) {
        // Its many blocks (one per face) take a while to free: nothing of the scene is read past here.
        mRelease = std::thread([held = std::move(importer), slices = std::move(slices)]() mutable {
            held.reset();
            slices.clear();
        });
    }
    return true;
}

}  // namespace kx
