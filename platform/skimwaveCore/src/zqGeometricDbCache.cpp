/*
 * Writes the tables of a geometric database to three binary files and loads them back into arrays
 * indexed for fast lookup. writeGeometricDbFiles checks the rows and builds all three files in
 * memory before it touches the disk. Loading goes through materials, source models and geometries
 * in that order, as each step checks its references against the one before; indexInstances then
 * groups the geometries by source model. Placements can be changed by applyTransform and put back
 * by resetAllTransforms. Any load failure empties the whole cache and leaves only the error text.
 */
#include "skimwaveCore/zqGeometricDbCache.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "kxSystem/kxDirUtils.h"
#include "skimwaveCore/zqTransformManager.h"

namespace zq {

namespace {

constexpr uint32_t kVersion = 1;

// Bytes go out lowest first whatever the machine's own order: 0x01020304 is written as 04 03 02
// 01.
void putU32(std::string& out, uint32_t value) {
    const char bytes[4] = {char(value & 0xff), char((value >> 8) & 0xff), char((value >> 16) & 0xff),
                           char(value >> 24)};
    out.append(bytes, 4);
}

void putF32(std::string& out, float value) {
    // The bit pattern is copied, so the float comes back exactly as it was.
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    putU32(out, bits);
}

// Writes to "<path>.tmp" then renames, so that a reader never sees half a file.
bool writeWhole(const std::string& path, const std::string& bytes, std::string& error) {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        // Small content may still sit in the stream's buffer after write, so the flush is what
        // brings a full disk to light. The scope then closes the file before it is renamed.
        if (!out.flush()) {
            error = "Fail to write " + temp;
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "Fail to rename " + temp;
        return false;
    }
    return true;
}

bool allFinite(const float* values, size_t count) {
    return std::all_of(values, values + count, [](float v) { return std::isfinite(v); });
}

// Bounded little-endian reads over a file's bytes.
class Cursor {
public:
    // Only a reference is kept, so the string must outlive the cursor.
    explicit Cursor(const std::string& bytes) : mBytes(bytes) {}
    size_t left() const { return mBytes.size() - mPos; }
    // The read methods return false without moving when too few bytes are left.
    bool u32(uint32_t& value) {
        if (left() < 4) return false;
        // Unsigned bytes are needed here: a plain char of 0xff may be negative and would set the
        // upper bits of the result.
        const auto* p = reinterpret_cast<const unsigned char*>(mBytes.data() + mPos);
        value = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        mPos += 4;
        return true;
    }
    bool u8(uint8_t& value) {
        if (left() < 1) return false;
        value = uint8_t(mBytes[mPos++]);
        return true;
    }
    bool f32(float& value) {
        uint32_t bits;
        if (!u32(bits)) return false;
        std::memcpy(&value, &bits, 4);
        return true;
    }
    bool bytes(size_t n, std::string& out) {
        // Comparing n with what is left cannot overflow, as adding n to the position could.
        if (left() < n) return false;
        out.assign(mBytes, mPos, n);
        mPos += n;
        return true;
    }
    bool magic(const char* expected) {
        std::string text;
        return bytes(4, text) && text == expected;
    }

private:
    const std::string& mBytes;
    size_t mPos = 0;
};

}  // namespace

bool zqGeometricDbCache::writeGeometricDbFiles(const zqGeometricDbTables& tables,
                                               const std::string& folderUtf8, const std::string& extension,
                                               std::string& error) {
    // Source models by build id, with their material lists.
    std::map<uint32_t, const zqGeometricDbTables::SourceModel*> models;
    for (const zqGeometricDbTables::SourceModel& model : tables.sourceModels) {
        // Id 0 stands for no source model, and the key length is stored in one byte, hence the
        // limit of 255. emplace reports an id that is already present.
        if (model.buildId == 0 || model.key.size() > 255 || !models.emplace(model.buildId, &model).second) {
            error = "Invalid source model row " + std::to_string(model.buildId);
            return false;
        }
    }
    std::map<uint32_t, const std::vector<uint32_t>*> lists;
    for (const zqGeometricDbTables::SourceModelMaterials& row : tables.sourceModelsMaterials) {
        if (row.buildId == 0 || !lists.emplace(row.buildId, &row.materials).second) {
            error = "Invalid source model materials row " + std::to_string(row.buildId);
            return false;
        }
    }
    // Slots run from 0 to the largest build id, so a reader can index by id. Build ids 1 and 4
    // give 5 slots, with 0, 2 and 3 left empty; without models there is just slot 0.
    const uint32_t slots = models.empty() ? 1 : models.rbegin()->first + 1;

    // Materials by build id, each once.
    std::map<uint32_t, const std::string*> records;
    for (const zqGeometricDbTables::Material& material : tables.materials) {
        if (material.buildId == 0 || !records.emplace(material.buildId, &material.record).second) {
            error = "Invalid material row " + std::to_string(material.buildId);
            return false;
        }
    }
    std::string materials = "ZQMA", sourceModels = "ZQSM", geometries = "ZQGI";
    putU32(materials, kVersion);
    putU32(materials, uint32_t(records.size()));
    // The map iterates by ascending build id, so the file does not depend on the order of the
    // rows.
    for (const auto& [buildId, record] : records) {
        putU32(materials, buildId);
        putU32(materials, uint32_t(record->size()));
        materials += *record;
    }
    // Collects the material lists of all source models end to end; each slot refers to its part by
    // count and offset.
    std::vector<uint32_t> table;
    putU32(sourceModels, kVersion);
    putU32(sourceModels, slots);
    for (uint32_t id = 0; id < slots; ++id) {
        const auto model = models.find(id);
        const auto list = lists.find(id);
        // Stands in for a missing list. It needs a name because ids below is a reference that may
        // be bound to it.
        const std::vector<uint32_t> none;
        const std::vector<uint32_t>& ids = list == lists.end() ? none : *list->second;
        putU32(sourceModels, model == models.end() ? 0 : model->second->vertexCount);
        putU32(sourceModels, model == models.end() ? 0 : model->second->indexCount);
        putU32(sourceModels, uint32_t(ids.size()));
        // The offset is the table size before the list is appended. Lists of 2, 0 and 1 ids get
        // the offsets 0, 0 and 2; an empty list always gets 0.
        putU32(sourceModels, ids.empty() ? 0 : uint32_t(table.size()));
        table.insert(table.end(), ids.begin(), ids.end());
        const std::string key = model == models.end() ? std::string() : model->second->key;
        // One length byte comes before the key, and an empty slot has length 0.
        sourceModels += char(key.size());
        sourceModels += key;
    }
    // The table belongs to the materials file but is complete only after the loop over the slots,
    // so it follows the records.
    putU32(materials, uint32_t(table.size()));
    for (uint32_t id : table) putU32(materials, id);

    std::vector<const zqGeometricDbTables::Geometry*> byId;
    for (const zqGeometricDbTables::Geometry& geometry : tables.geometries) {
        // These are limits that loadGeometries enforces too, so a bad row is refused now and not
        // when the files are loaded.
        if (geometry.geomId == 0 || geometry.geomId >= kMaxGeometryIdLimit ||
            geometry.sourceModelBuildId == 0 || geometry.sourceModelBuildId >= slots ||
            !allFinite(geometry.xform, 12) || !allFinite(geometry.aabb, 6)) {
            error = "Invalid geometry row " + std::to_string(geometry.geomId);
            return false;
        }
        byId.push_back(&geometry);
    }
    // The loader demands strictly ascending ids. Sorting also makes equal ids neighbors, so one
    // pass finds them, and puts the largest last for the check after it.
    std::sort(byId.begin(), byId.end(), [](const auto* a, const auto* b) { return a->geomId < b->geomId; });
    for (size_t i = 1; i < byId.size(); ++i) {
        if (byId[i]->geomId == byId[i - 1]->geomId) {
            error = "Repeated geometry id " + std::to_string(byId[i]->geomId);
            return false;
        }
    }
    if (!byId.empty() && byId.back()->geomId > MaxGeometryIdFor(uint32_t(byId.size()))) {
        error = "Geometry id " + std::to_string(byId.back()->geomId) + " beyond the " +
                std::to_string(byId.size()) + " geometries";
        return false;
    }
    putU32(geometries, kVersion);
    putU32(geometries, uint32_t(byId.size()));
    for (const zqGeometricDbTables::Geometry* g : byId) {
        putU32(geometries, g->geomId);
        putU32(geometries, g->sourceModelBuildId);
        for (float v : g->xform) putF32(geometries, v);
        for (float v : g->aabb) putF32(geometries, v);
    }

    // Reached only when every table is valid, so bad input leaves the folder untouched.
    if (!kx::kxDirUtils::MkpathUtf8(folderUtf8)) {
        error = "Fail to create " + folderUtf8;
        return false;
    }
    // The files are replaced one after the other, and the first failure stops the chain, so those
    // after it keep their former content.
    return writeWhole(kx::kxDirUtils::JoinPath(folderUtf8, kMaterials + extension), materials, error) &&
           writeWhole(kx::kxDirUtils::JoinPath(folderUtf8, kSourceModels + extension), sourceModels, error) &&
           writeWhole(kx::kxDirUtils::JoinPath(folderUtf8, kGeometryInstances + extension), geometries,
                      error);
}

void zqGeometricDbCache::clear() {
    mValid = false;
    mMaterials.clear();
    mMaterialIds.clear();
    mSourceModels.clear();
    mGeometryIds.clear();
    mGeometries.clear();
    mLoadedGeometries.clear();
    mTransformStamp = 0;
    mDenseIndex.clear();
    mInstanceGeomIds.clear();
    mInstanceRuns.clear();
    mMaxInstances = 0;
    // A new object is made and the old one is not emptied, so whoever still shares the old one
    // keeps it unchanged.
    mInfo = std::make_shared<SourceModelInfoCache>();
}

bool zqGeometricDbCache::fail(const std::string& text) {
    // The message was built by the caller before this call, so it may quote records that are
    // cleared here. clear leaves mLastError alone, which is why the text can be set afterwards.
    clear();
    mLastError = text;
    return false;
}

bool zqGeometricDbCache::loadGeometricDbCache(const std::string& folderUtf8) {
    std::string bytes[3], error;
    const char* names[3] = {kMaterials, kSourceModels, kGeometryInstances};
    // All three files are read before any is parsed, so a missing file is reported first.
    for (int i = 0; i < 3; ++i) {
        const std::string path = kx::kxDirUtils::JoinPath(folderUtf8, std::string(names[i]) + ".bin");
        if (!kx::kxDirUtils::ReadFileUtf8(path, bytes[i], error)) return fail("Fail to open " + path);
    }
    return loadGeometricDbCacheFromData(bytes[0], bytes[1], bytes[2], folderUtf8 + "/");
}

bool zqGeometricDbCache::loadGeometricDbCacheFromData(const std::string& materials,
                                                      const std::string& sourceModels,
                                                      const std::string& geometryInstances,
                                                      const std::string& prefix) {
    clear();
    mLastError.clear();
    // The order matters: source models check their lists against mMaterialIds, and geometries
    // check their source model against mSourceModels.
    if (!loadMaterials(materials, prefix + kMaterials + ".bin") ||
        !loadSourceModels(sourceModels, prefix + kSourceModels + ".bin") ||
        !loadGeometries(geometryInstances, prefix + kGeometryInstances + ".bin"))
        return false;
    // Uses the source model ids of the geometries as indices without a test, which is allowed only
    // after loadGeometries has checked them.
    indexInstances();
    // Well-formed files without any geometry or source model still count as a failed load.
    mValid = getMaxGeometryId() != 0 && getMaxSourceModelId() != 0;
    if (!mValid) return fail("Empty geometric database " + prefix);
    return true;
}

bool zqGeometricDbCache::loadMaterials(const std::string& bytes, const std::string& path) {
    Cursor in(bytes);
    uint32_t version = 0, count = 0;
    if (!in.magic("ZQMA") || !in.u32(version) || version != kVersion)
        return fail("Invalid file header " + path);
    // A record takes at least 8 bytes, its build id and its size, so 80 bytes left allow a count
    // of at most 10. This keeps resize within what the file can really hold.
    if (!in.u32(count) || count > in.left() / 8) return fail("Truncated file " + path);
    mMaterials.resize(count);
    for (MaterialRecord& material : mMaterials) {
        uint32_t size = 0;
        if (!in.u32(material.buildId) || !in.u32(size) || !in.bytes(size, material.record))
            return fail("Truncated file " + path);
    }
    // Geometries name their materials by build id, and the renderers number the records in order:
    // records go by build id, whatever the order of the rows they were written from.
    std::stable_sort(mMaterials.begin(), mMaterials.end(),
                     [](const MaterialRecord& a, const MaterialRecord& b) { return a.buildId < b.buildId; });
    // After the sort a zero id comes first and equal ids stand side by side, so comparing
    // neighbors is enough.
    for (size_t i = 0; i < mMaterials.size(); ++i) {
        if (mMaterials[i].buildId == 0 || (i > 0 && mMaterials[i].buildId == mMaterials[i - 1].buildId))
            return fail("Material build id " + std::to_string(mMaterials[i].buildId) +
                        (mMaterials[i].buildId == 0 ? "" : " repeated") + " in " + path);
    }
    // Dividing what is left avoids the overflow that count * 4 could have. Once this holds, the
    // reads in the loop below cannot fail, so their results are ignored.
    if (!in.u32(count) || count > in.left() / 4) return fail("Truncated file " + path);
    mMaterialIds.resize(count);
    for (uint32_t& id : mMaterialIds) in.u32(id);
    if (in.left() != 0) return fail("Unexpected bytes after the data of " + path);
    return true;
}

bool zqGeometricDbCache::loadSourceModels(const std::string& bytes, const std::string& path) {
    Cursor in(bytes);
    uint32_t version = 0, count = 0;
    if (!in.magic("ZQSM") || !in.u32(version) || version != kVersion)
        return fail("Invalid file header " + path);
    // A slot takes at least 17 bytes: four 32-bit numbers and the length byte of its key.
    if (!in.u32(count) || count > in.left() / 17) return fail("Truncated file " + path);
    mSourceModels.resize(count);
    std::vector<kx::kxByteArrayLowFootprint> keys(count);
    for (uint32_t id = 0; id < count; ++id) {
        SourceModelRecord& model = mSourceModels[id];
        uint8_t length = 0;
        std::string key;
        if (!in.u32(model.vertexCount) || !in.u32(model.indexCount) || !in.u32(model.materialCount) ||
            !in.u32(model.materialOffset) || !in.u8(length) || !in.bytes(length, key))
            return fail("Truncated file " + path);
        // Added in 64 bits so that a huge offset cannot wrap around. This check is what lets
        // getSourceModelMaterialTable slice the table without one of its own.
        if (uint64_t(model.materialOffset) + model.materialCount > mMaterialIds.size())
            return fail("Material list of source model " + std::to_string(id) + " outside the table in " +
                        path);
        keys[id] = kx::kxByteArrayLowFootprint(key);
    }
    if (in.left() != 0) return fail("Unexpected bytes after the data of " + path);
    // The keys are in slot order, so a key's position is its source model build id.
    mInfo = std::make_shared<SourceModelInfoCache>(std::move(keys));
    return true;
}

bool zqGeometricDbCache::loadGeometries(const std::string& bytes, const std::string& path) {
    Cursor in(bytes);
    uint32_t version = 0, count = 0;
    if (!in.magic("ZQGI") || !in.u32(version) || version != kVersion)
        return fail("Invalid file header " + path);
    // The reads in the loop ignore their results and depend on this check: kGeometryRecordSize
    // must cover the 80 bytes taken per record, 2 ids and 18 floats of 4 bytes each.
    if (!in.u32(count) || count > in.left() / kGeometryRecordSize) return fail("Truncated file " + path);
    mGeometries.resize(count);
    mGeometryIds.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        GeometryRecord& g = mGeometries[i];
        in.u32(mGeometryIds[i]);
        in.u32(g.sourceModelBuildId);
        for (float& v : g.xform) in.f32(v);
        for (float& v : g.aabb) in.f32(v);
        // Strictly ascending ids are also unique, and the last one is the largest, which is used
        // below to size mDenseIndex.
        if (mGeometryIds[i] == 0 || (i > 0 && mGeometryIds[i] <= mGeometryIds[i - 1]))
            return fail("Geometry ids out of order at record " + std::to_string(i) + " in " + path);
        // Tables of every reader go by the largest id: it stays below the float channels' limit and
        // within a few entries per geometry.
        if (mGeometryIds[i] >= kMaxGeometryIdLimit)
            return fail("Geometry id " + std::to_string(mGeometryIds[i]) + " of 2^24 or more in " + path);
        if (mGeometryIds[i] > MaxGeometryIdFor(count))
            return fail("Geometry id " + std::to_string(mGeometryIds[i]) + " beyond the " +
                        std::to_string(count) + " geometries of " + path);
        // Slot 0 is the reserved one, so it is refused like an id past the end.
        if (g.sourceModelBuildId == 0 || g.sourceModelBuildId >= mSourceModels.size())
            return fail("Geometry " + std::to_string(mGeometryIds[i]) + " of an unknown source model in " +
                        path);
        // A NaN or an infinity would reach every reader's boxes and matrices unseen.
        const char* broken = !allFinite(g.xform, 12) ? "placement" : !allFinite(g.aabb, 6) ? "box" : nullptr;
        if (broken != nullptr)
            return fail("Geometry " + std::to_string(mGeometryIds[i]) + " with a " + broken +
                        " that is not finite in " + path);
    }
    if (in.left() != 0) return fail("Unexpected bytes after the data of " + path);
    const uint32_t largest = count == 0 ? 0 : mGeometryIds.back();
    // Maps a geometry id to its record position plus one, so that 0 can mean no such geometry. Ids
    // 2 and 5 give six entries, with 1 at index 2 and 2 at index 5.
    mDenseIndex.assign(size_t(largest) + 1, 0);
    for (uint32_t i = 0; i < count; ++i) mDenseIndex[mGeometryIds[i]] = i + 1;
    return true;
}

// Groups geometry ids by source model with a counting sort. If geometries 1, 2, 3 use models 2, 1,
// 2, the counts are 1 for model 1 and 2 for model 2, the starts are 0 and 1, and the ids become 2,
// 1, 3.
void zqGeometricDbCache::indexInstances() {
    std::vector<uint32_t> perModel(mSourceModels.size(), 0);
    for (const GeometryRecord& g : mGeometries) ++perModel[g.sourceModelBuildId];
    std::vector<uint32_t> start(mSourceModels.size(), 0);
    uint32_t total = 0;
    for (uint32_t id = 0; id < perModel.size(); ++id) {
        start[id] = total;
        total += perModel[id];
        mMaxInstances = std::max(mMaxInstances, perModel[id]);
        // The run must be recorded in this pass, because the loop below moves start forward.
        // Models without instances get no run, so the iterator never meets them.
        if (perModel[id] != 0) mInstanceRuns.push_back({id, start[id], perModel[id]});
    }
    mInstanceGeomIds.assign(total, 0);
    for (size_t i = 0; i < mGeometries.size(); ++i) {
        // Geometries are visited by ascending id, so the ids within each run ascend as well.
        mInstanceGeomIds[start[mGeometries[i].sourceModelBuildId]++] = mGeometryIds[i];
    }
}

// Returns null for 0, for a gap between ids and for an id past the largest. The pointer refers
// into mGeometries, so it does not survive a reload or resetAllTransforms.
const zqGeometricDbCache::GeometryRecord* zqGeometricDbCache::getGeometry(uint32_t geomId) const {
    return geomId < mDenseIndex.size() && mDenseIndex[geomId] != 0 ? &mGeometries[mDenseIndex[geomId] - 1]
                                                                   : nullptr;
}

const float* zqGeometricDbCache::getGeometryTransformation(uint32_t geomId) const {
    const GeometryRecord* g = getGeometry(geomId);
    return g != nullptr ? g->xform : nullptr;
}

// Six floats, the minimum corner followed by the maximum corner, or null for an unknown id. The
// values follow applyTransform.
const float* zqGeometricDbCache::getGeometryBox(uint32_t geomId) const {
    const GeometryRecord* g = getGeometry(geomId);
    return g != nullptr ? g->aabb : nullptr;
}

bool zqGeometricDbCache::getGeometryBounds(float lo[3], float hi[3]) const {
    bool found = false;
    for (int a = 0; a < 3; ++a) {
        // Starts inverted so that the first box replaces both corners. Without any geometry the
        // corners stay inverted and false is returned.
        lo[a] = 1e30f;
        hi[a] = -1e30f;
    }
    for (uint32_t g = 1; g <= getMaxGeometryId(); ++g) {
        const float* box = getGeometryBox(g);
        // Ids may have gaps, so a missing geometry within the range is normal.
        if (box == nullptr) continue;
        found = true;
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], box[a]);
            hi[a] = std::max(hi[a], box[3 + a]);
        }
    }
    return found;
}

bool zqGeometricDbCache::applyTransform(const std::vector<int32_t>& geometryIds,
                                        const kx::kxGenericTransformation<float>& transformation,
                                        std::string* error) {
    if (!transformation.IsFinite()) {
        if (error != nullptr) *error = "the transformation is not finite";
        return false;
    }
    // All ids are checked before any geometry is changed, so a bad id leaves every placement as it
    // was.
    for (const int32_t id : geometryIds) {
        if (id <= 0 || getGeometry(uint32_t(id)) == nullptr) {
            if (error != nullptr) *error = "geometry " + std::to_string(id) + " is not in the build";
            return false;
        }
    }
    // Comes after the checks, so an unknown id is an error even with an identity. Nothing changes
    // here, so the stamp stays the same.
    if (transformation.IsIdentity() || geometryIds.empty()) return true;
    // The first change saves the placements as loaded. Later changes find the copy present and
    // must not replace it, or resetAllTransforms would return to a changed state.
    if (mLoadedGeometries.empty()) mLoadedGeometries = mGeometries;
    for (const int32_t id : geometryIds) {
        // getGeometry gives a const record; its distance from the start of the array is the index
        // of the writable one.
        GeometryRecord& g = mGeometries[size_t(getGeometry(uint32_t(id)) - mGeometries.data())];
        transformPlacement(g.xform, transformation);
        // The new box is computed from the current box, so successive transformations build on
        // each other. An id given twice is moved twice.
        const kxBBox box = transformBox(
            kxBBox(g.aabb[0], g.aabb[1], g.aabb[2], g.aabb[3], g.aabb[4], g.aabb[5]), transformation);
        for (int a = 0; a < 3; ++a) {
            g.aabb[a] = box.min[a];
            g.aabb[3 + a] = box.max[a];
        }
    }
    // Goes up once per call that changed something, however many geometries it moved.
    ++mTransformStamp;
    return true;
}

bool zqGeometricDbCache::resetAllTransforms() {
    if (!mValid) return false;
    // An empty copy means that nothing has moved since the load, so this succeeds without touching
    // the stamp.
    if (mLoadedGeometries.empty()) return true;
    // Both arrays hold the same geometries in the same order, so mDenseIndex and the instance runs
    // stay valid after the swap. The moved placements are then freed.
    mGeometries.swap(mLoadedGeometries);
    mLoadedGeometries.clear();
    mLoadedGeometries.shrink_to_fit();
    ++mTransformStamp;
    return true;
}

zqGeometricDbCache::SourceModelRecord zqGeometricDbCache::getSourceModel(uint32_t sourceModelBuildId) const {
    // An id outside the table gives a default record, returned by value like the others.
    return sourceModelBuildId < mSourceModels.size() ? mSourceModels[sourceModelBuildId]
                                                     : SourceModelRecord();
}

std::vector<uint32_t> zqGeometricDbCache::getSourceModelMaterialTable(uint32_t sourceModelBuildId) const {
    const SourceModelRecord model = getSourceModel(sourceModelBuildId);
    // The offset and count were checked against the table on load, so the slice stays inside it.
    const auto first = mMaterialIds.begin() + model.materialOffset;
    return std::vector<uint32_t>(first, first + model.materialCount);
}

zqGeometricDbCache::SrcModelWithInstancesIterator::SrcModelWithInstancesIterator(const zqGeometricDbCache& db)
    : mDb(db) {
    // Fills in the first run, so the iterator is usable right after construction.
    fill();
}

uint32_t zqGeometricDbCache::SrcModelWithInstancesIterator::getSourceModelBuildId() const {
    // Returns 0 at the end, which no run can have, as geometries of source model 0 are refused on
    // load.
    return isNext() ? mDb.mInstanceRuns[mIndex].sourceModelBuildId : 0;
}

zqGeometricDbCache::SrcModelWithInstancesIterator&
zqGeometricDbCache::SrcModelWithInstancesIterator::operator++() {
    // Stepping at the end does nothing, so the index never passes it.
    if (isNext()) ++mIndex;
    fill();
    return *this;
}

void zqGeometricDbCache::SrcModelWithInstancesIterator::fill() {
    // Emptied first, so at the end no ids of the previous run remain.
    mInstances.clear();
    if (!isNext()) return;
    const InstanceRun& run = mDb.mInstanceRuns[mIndex];
    // Copies the ids of one run: first 1 and count 2 take positions 1 and 2 of mInstanceGeomIds.
    mInstances.assign(mDb.mInstanceGeomIds.begin() + run.first,
                      mDb.mInstanceGeomIds.begin() + run.first + run.count);
}

}  // namespace zq
