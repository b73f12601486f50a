#include "migration/from33to40/DocumentMigration.h"

#include <algorithm>
#include <list>
#include <memory>

#include "gravik/kxJson2Variant.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"
#include "migration/from33to40/MigrationFerrylock.h"
#include "migration/shared/MetadataDocRecords.h"
#include "migration/shared/MigrationStepUtils.h"

namespace tq::migration::ferrylock {

namespace {

using kx::kxVariant;
using MapImpl = kx::kxVariant::kxVariantMapImpl;
using ListImpl = kx::kxVariant::kxVariantListImpl;
using shared::DocumentEntry;

constexpr uint32_t kDumpVersion = 3;
constexpr uint32_t kPackVersion = 4;
constexpr size_t kFilterBuffer = 26214400;
constexpr int kBrotli = 260;
constexpr int kBrotliLevel = 9;
// The decompressed dump goes to chunk files on disk: bounded so that a crafted body cannot fill it.
constexpr uint64_t kMaxDumpBytes = uint64_t(256) << 30;
// Largest piece a document text is read in: memory grows with the bytes that arrive.
constexpr size_t kReadStep = size_t(1) << 20;
const char* const kDefaultSettingsId = "com.vorlane:defaultsettings";

struct ModelFrame {
    float front[3] = {1.f, 0.f, 0.f};
    float up[3] = {0.f, 0.f, 1.f};
};

uint32_t decodeU32(const unsigned char* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// Appends count bytes of in to out in steps; false when the stream ends first.
bool readBounded(kx::kxIoDevice& in, std::string& out, uint64_t count) {
    out.clear();
    while (out.size() < count) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(count - out.size(), kReadStep));
        const size_t at = out.size();
        out.resize(at + step);
        const size_t got = in.readBytes(out.data() + at, step);
        if (got < step) {
            out.resize(at + got);
            return false;
        }
    }
    return true;
}

std::string chunkPath(const std::string& packPath, uint32_t chunk) {
    return packPath + "_" + std::to_string(chunk);
}

// "dir"/"up" of the frame orientation: a list as it is, another value through toList (none here).
const ListImpl* frameList(const MapImpl& orientation, const char* key) {
    const auto found = orientation.find(key);
    return found == orientation.end() ? nullptr : found->second.toList();
}

void projectDocumentRule(const std::string& id, MapImpl& document, ModelFrame& frame) {
    document.erase("version");
    if (id != kDefaultSettingsId) return;
    const auto settings = document.find("settings");
    if (settings == document.end() || !settings->second.isMap()) return;
    MapImpl& settingsMap = *settings->second.editMap();
    const auto orientation = settingsMap.find("frameorientation");
    if (orientation == settingsMap.end()) return;
    // A frame orientation that is no map carries no frame; it is removed all the same.
    if (const MapImpl* map = orientation->second.toMap()) {
        const ListImpl* dir = frameList(*map, "dir");
        const ListImpl* up = frameList(*map, "up");
        if (dir != nullptr && up != nullptr && dir->size() == 3 && up->size() == 3) {
            for (int i = 0; i < 3; ++i) {
                frame.front[i] = static_cast<float>((*dir)[i].toReal());
                frame.up[i] = static_cast<float>((*up)[i].toReal());
            }
        }
    }
    settingsMap.erase(orientation);
}

void metadataRule(MapImpl& document) {
    const auto metadata = document.find("metadata");
    if (metadata == document.end()) return;
    if (metadata->second.isNull()) {
        document.erase(metadata);
    } else {
        renameEffectivityKeys(metadata->second);
    }
}

bool linkEffectivityRule(const std::string& id, MapImpl& document, DocumentMigrationState& state) {
    const auto effectivity = document.find("effectivity");
    if (effectivity == document.end()) return true;
    if (effectivity->second.isMap()) {
        state.linkEffectivities[id].effectivities.push_back(effectivity->second);
    } else if (const ListImpl* list = effectivity->second.toList()) {
        ListImpl kept;
        for (const kxVariant& item : *list) {
            const MapImpl* map = item.toMap();
            if (map == nullptr) {
                KX_LOG_CRITICAL(nullptr) << "Unexpected effectivity";
                return false;
            }
            if (!map->empty()) kept.push_back(item);
        }
        if (!kept.empty()) state.linkEffectivities[id].effectivities = std::move(kept);
    } else {
        KX_LOG_CRITICAL(nullptr) << "Unexpected effectivity value in linkmd document";
        return false;
    }
    document.erase("effectivity");
    return true;
}

bool configurationRule(const std::string& id, const MapImpl& document, DocumentMigrationState& state) {
    ConfigurationRecord& record = state.configurations[id];
    record.document = document;
    record.index = static_cast<int32_t>(state.configurations.size());
    if (const kxVariant* effectivity = document.findPath("effectivity", '/');
        effectivity && effectivity->isMap()) {
        if (!readEffectivityValues(*effectivity->toMap(), record.effectivity)) return false;
    }
    if (const kxVariant* exclusion = document.findPath("exclusion", '/'); exclusion && exclusion->isMap()) {
        if (!readEffectivityValues(*exclusion->toMap(), record.exclusion)) return false;
    }
    return true;
}

// Kind of a "type" text; 0 for an unknown one.
uint8_t kindOf(const std::string& type) {
    static const std::pair<const char*, uint8_t> kKinds[] = {
        {"projectdocument", 1},
        {"attacheddocument", 2},
        {"partmetadata", 3},
        {"linkmetadata", 4},
        {"conf", 5},
        {"instancemetadata", 6},
    };
    for (const auto& [name, kind] : kKinds) {
        if (type == name) return kind;
    }
    return 0;
}

// One pass over the documents of the decompressed dump into the chunk files and the index.
class ReadingPass {
public:
    ReadingPass(const std::string& packPath, uint64_t chunkLimit, DocumentMigrationState& state,
                ModelFrame& frame)
        : mPackPath(packPath), mChunkLimit(chunkLimit), mState(state), mFrame(frame) {}

    bool openFirstChunk() {
        if (!mChunkFile.open(chunkPath(mPackPath, 0), kx::kxIoDevice::Write, true)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to open file " << chunkPath(mPackPath, 0);
            return false;
        }
        return true;
    }

    bool run(kx::kxIoDevice& documents) {
        while (!documents.atEnd()) {
            unsigned char sizeBytes[4];
            const size_t got = documents.readBytes(reinterpret_cast<char*>(sizeBytes), 4);
            if (got == 0) break;
            if (got < 4) {
                KX_LOG_CRITICAL(nullptr) << "Failed to read document size in input stream";
                return false;
            }
            const uint32_t size = decodeU32(sizeBytes);
            if (size == 0) {
                KX_LOG_CRITICAL(nullptr) << "Invalid document size";
                return false;
            }
            if (!readBounded(documents, mText, size)) {
                KX_LOG_CRITICAL(nullptr) << "Failed to read document of " << size << " bytes in input stream";
                return false;
            }
            if (!migrateDocument()) return false;
        }
        return true;
    }

    void closeChunk() { mChunkFile.close(); }
    uint32_t lastChunk() const { return mChunk; }
    std::list<DocumentEntry>& entries() { return mEntries; }

private:
    bool migrateDocument() {
        kxVariant parsed;
        std::string error;
        if (!kx::json::Json2Variant::LoadFromString(mText, parsed, error) || !parsed.isMap()) {
            KX_LOG_CRITICAL(nullptr) << "Json parsing error";
            return false;
        }
        MapImpl& document = *parsed.editMap();
        const auto idValue = document.find("id");
        if (idValue == document.end() || !idValue->second.isString()) {
            KX_LOG_CRITICAL(nullptr) << "id is missing";
            return false;
        }
        const std::string id = *idValue->second.toStringPtr();
        if (id.empty()) {
            KX_LOG_CRITICAL(nullptr) << "Empty document id";
            return false;
        }
        int64_t timestamp = 0;
        if (const auto ts = document.find("ts"); ts != document.end()) timestamp = ts->second.toInteger();
        const auto typeValue = document.find("type");
        const std::string type = typeValue == document.end() ? std::string() : typeValue->second.toString();
        const uint8_t kind = kindOf(type);
        switch (kind) {
            case 1:
                projectDocumentRule(id, document, mFrame);
                break;
            case 2:
                break;
            case 3:
            case 6:
                metadataRule(document);
                break;
            case 4:
                metadataRule(document);
                if (!linkEffectivityRule(id, document, mState)) return false;
                break;
            case 5:
                return configurationRule(id, document, mState);
            default:
                KX_LOG_CRITICAL(nullptr) << "Unexpected doc type " << mText;
                return false;
        }
        return appendText(id, kind, timestamp, document);
    }

    bool appendText(const std::string& id, uint8_t kind, int64_t timestamp, const MapImpl& document) {
        if (!kx::json::Json2Variant::Convert(document, mOut, false) || mOut.size() > UINT32_MAX) {
            KX_LOG_CRITICAL(nullptr) << "Json streaming error";
            return false;
        }
        if (mChunkFile.writeBytes(mOut.data(), mOut.size()) != mOut.size() || mChunkFile.hasDeviceError()) {
            KX_LOG_CRITICAL(nullptr) << "Write error";
            return false;
        }
        DocumentEntry entry;
        entry.id = id;
        entry.chunk = mChunk;
        entry.offset = mOffset;
        entry.size = static_cast<uint32_t>(mOut.size());
        entry.kind = kind;
        entry.timestamp = timestamp;
        mOffset += mOut.size();
        if (mOffset > mChunkLimit) {
            mChunkFile.close();
            ++mChunk;
            mOffset = 0;
            if (!mChunkFile.open(chunkPath(mPackPath, mChunk), kx::kxIoDevice::Write, true)) {
                KX_LOG_CRITICAL(nullptr) << "Fail to open " << chunkPath(mPackPath, mChunk);
                return false;
            }
        }
        mEntries.push_back(std::move(entry));
        return true;
    }

    const std::string& mPackPath;
    const uint64_t mChunkLimit;
    DocumentMigrationState& mState;
    ModelFrame& mFrame;
    kx::kxIoDeviceFileStream mChunkFile;  // the chunk being written
    uint32_t mChunk = 0;                  // its number
    uint64_t mOffset = 0;                 // bytes written to it
    std::string mText;                    // the document as read
    std::string mOut;                     // the document as written
    std::list<DocumentEntry> mEntries;    // one per written document, in reading order
};

// Copies the texts, grouped by kind, into the pack's records. The end record follows unless a chunk
// does not open.
bool writingPass(const std::string& packPath, uint32_t lastChunk, std::list<DocumentEntry>& entries,
                 kx::kxIoDeviceDelegable& compressor) {
    std::vector<std::unique_ptr<kx::kxIoDeviceFileStream>> chunks;
    for (uint32_t n = 0; n <= lastChunk; ++n) {
        auto chunk =
            std::make_unique<kx::kxIoDeviceFileStream>(chunkPath(packPath, n), kx::kxIoDevice::Read, false);
        if (!chunk->isOpen()) {
            KX_LOG_CRITICAL(nullptr) << "Fail to open " << chunkPath(packPath, n);
            compressor.endDelegation();
            return false;
        }
        chunks.push_back(std::move(chunk));
    }
    shared::sortDocumentEntries(entries);
    bool ok = true;
    shared::MetadataDocRecord record;
    std::string text;
    while (ok && !entries.empty()) {
        const DocumentEntry& entry = entries.front();
        if (entry.chunk >= chunks.size()) {
            KX_LOG_CRITICAL(nullptr) << "Fileid is >= to lUncompressedDocumentsFileOffset";
            ok = false;
            break;
        }
        kx::kxIoDeviceFileStream& chunk = *chunks[entry.chunk];
        if (!chunk.seek(static_cast<int64_t>(entry.offset), kx::kxIoDeviceRandomAccess::FromBegin) ||
            !readBounded(chunk, text, entry.size)) {
            KX_LOG_CRITICAL(nullptr) << "Failed to get document from input stream at id " << entry.chunk;
            ok = false;
            break;
        }
        record.id.assign(entry.id.begin(), entry.id.end());
        record.type = entry.kind;
        const uint64_t stamp = static_cast<uint64_t>(entry.timestamp);
        for (int i = 0; i < 8; ++i) record.timeStamp[i] = static_cast<char>((stamp >> (8 * i)) & 0xFF);
        record.data.assign(text.begin(), text.end());
        shared::WriteMetadataDocRecord(compressor, record);
        if (compressor.hasDeviceError()) {
            KX_LOG_CRITICAL(nullptr) << "Failed to write document in output stream at id " << entry.chunk
                                     << " " << compressor.getDeviceErrorMsg();
            ok = false;
            break;
        }
        entries.pop_front();
    }
    shared::WriteMetadataDocEndRecord(compressor);
    if (!compressor.endDelegation() && ok) {
        KX_LOG_CRITICAL(nullptr) << "DumpCouchDb : Fail to finalize compressor device";
        ok = false;
    }
    return ok;
}

}  // namespace

void renameEffectivityKeys(kxVariant& value) {
    if (MapImpl* map = value.editMap()) {
        const auto effectivity = map->find("effectivity");
        if (effectivity != map->end()) {
            kxVariant moved = std::move(effectivity->second);
            map->erase(effectivity);
            kxVariant& effectivities = (*map)["effectivities"];
            if (moved.isMap()) {
                effectivities.makeList().push_back(std::move(moved));
            } else {
                effectivities = std::move(moved);
            }
        }
        for (auto& entry : *map) renameEffectivityKeys(entry.second);
    } else if (ListImpl* list = value.editList()) {
        for (kxVariant& item : *list) renameEffectivityKeys(item);
    }
}

bool migrateMetadataDocuments(const std::string& dumpPath, const std::string& packPath, int targetMajor,
                              int targetMinor, DocumentMigrationState& state, uint64_t chunkLimit) {
    KX_LOG_DEBUG("migration") << "started migration of data.cdb to metadata.docs";
    kx::kxIoDeviceFileStream dump(dumpPath, kx::kxIoDevice::Read, false);
    if (!dump.isOpen()) return false;
    kx::kxIoDeviceFileStream pack(packPath, kx::kxIoDevice::Write, true);
    if (!pack.isOpen()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open output file " << packPath;
        return false;
    }
    unsigned char headerBytes[16] = {};
    dump.readBytes(reinterpret_cast<char*>(headerBytes), sizeof headerBytes);
    uint32_t header[4];
    for (int i = 0; i < 4; ++i) header[i] = decodeU32(headerBytes + 4 * i);
    if (header[0] != kDumpVersion) {
        KX_LOG_CRITICAL(nullptr) << "Invalid cdb dump version";
        return false;
    }
    if (header[2] != 9 || header[3] != 1) {
        KX_LOG_CRITICAL(nullptr) << "Invalid project db version";
        return false;
    }
    char packHeader[12];
    shared::EncodeU32(kPackVersion, packHeader);
    shared::EncodeU32(static_cast<uint32_t>(targetMajor), packHeader + 4);
    shared::EncodeU32(static_cast<uint32_t>(targetMinor), packHeader + 8);
    pack.writeBytes(packHeader, sizeof packHeader);

    auto decompressor = kx::kxIoDeviceCompressFactory::CreateDeCompressor(static_cast<int>(header[1]),
                                                                          kFilterBuffer, kMaxDumpBytes);
    if (!decompressor) {
        KX_LOG_CRITICAL(nullptr) << "DumpCouchDb : Fail to create decompressor device";
        return false;
    }
    if (!decompressor->beginDelegation(&dump, kx::kxIoDevice::Read)) {
        KX_LOG_CRITICAL(nullptr) << "DumpCouchDb : Fail to initialize decompressor device";
        return false;
    }
    auto compressor = kx::kxIoDeviceCompressFactory::CreateCompressor(kBrotli, kBrotliLevel, kFilterBuffer);
    if (!compressor) {
        KX_LOG_CRITICAL(nullptr) << "DumpCouchDb : Fail to create compressor device";
        return false;
    }
    if (!compressor->beginDelegation(&pack, kx::kxIoDevice::Write)) {
        KX_LOG_CRITICAL(nullptr) << "DumpCouchDb : Fail to initialize compressor device";
        return false;
    }
    ModelFrame frame;
    ReadingPass reading(packPath, chunkLimit, state, frame);
    if (!reading.openFirstChunk()) return false;

    bool ok = reading.run(*decompressor);
    if (!decompressor->endDelegation() && ok) {
        KX_LOG_CRITICAL(nullptr) << "Fail to finalize decompressor device "
                                 << decompressor->getDeviceErrorMsg();
        ok = false;
    }
    dump.close();
    reading.closeChunk();
    if (ok) {
        ok = writingPass(packPath, reading.lastChunk(), reading.entries(), *compressor);
    } else {
        compressor->endDelegation();
    }
    if (!pack.close()) ok = false;

    for (uint32_t n = 0; n <= reading.lastChunk(); ++n)
        kx::kxDirUtils::RemoveFileUtf8(chunkPath(packPath, n));
    ListImpl front;
    ListImpl up;
    for (int i = 0; i < 3; ++i) {
        front.push_back(kxVariant(static_cast<double>(frame.front[i])));
        up.push_back(kxVariant(static_cast<double>(frame.up[i])));
    }
    state.buildProperties.editAsTypePath<ListImpl>("modelframe/front", front, '/') = front;
    state.buildProperties.editAsTypePath<ListImpl>("modelframe/up", up, '/') = up;
    KX_LOG_DEBUG("migration") << "migration of metadata.docs done";
    return ok;
}

bool MigrationFerrylock::migrateMetadataDocuments(const std::string& dumpPath, const std::string& packPath,
                                                  DocumentMigrationState& state) const {
    const Version target = mTargetVersions.getVersion("TQ_PROJECT_DB");
    return ferrylock::migrateMetadataDocuments(dumpPath, packPath, target.getMajorAbs(), target.getMinorAbs(),
                                               state);
}

}  // namespace tq::migration::ferrylock
