/*
 * Rewrites the version 3 "high" geometry pack of a build as a single new pack file. Leftover
 * temporary files go first, then each old record is read, decoded, saved again through brotli and
 * added to the new pack under its key. Records are converted concurrently, with one mutex around
 * the old streams and another around the writer, while decoding and compression run outside both.
 * The new pack is written under a temporary name, and the old files are deleted only after it has
 * been finished, closed and renamed.
 */
#include "migration/from33to40/GeometryPackMigration.h"

#include <memory>

#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSceneGraph/kxFileStreamMeshDriver.h"
#include "kxSceneGraph/kxSpatial.h"
#include "kxSceneGraph/kxUniversalStreamMeshDriver.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/kxThread.h"
#include "migration/from33to40/CompressionLevel.h"
#include "migration/from33to40/GeometryPackReaderV3.h"
#include "migration/from33to40/MigrationFerrylock.h"
#include "migration/shared/GeometryPackWriter.h"
#include "skimwaveCore/SourceModelPsMetadata.h"

namespace tq::migration::ferrylock {

namespace {

constexpr int kBrotli = 260;
constexpr int kBrotliLevel = 9;
constexpr size_t kBrotliBuffer = 3145728;
// Raw sizes must stay below 2147483648 bytes, so the later cast to 32 bits loses nothing.
constexpr uint64_t kMaxRawSize = uint64_t(1) << 31;
constexpr uint64_t kBatchLimit = 16;
// Non-owning pointers to objects that live in migratePack or were passed to it, so no functor may
// be used after that call returns. The reader mutex guards streams and the writer mutex guards
// writer; keys is only read and needs no lock.
struct SharedState {
    GeometryPackStreamsV3* streams = nullptr;
    shared::GeometryPackWriter* writer = nullptr;
    const std::vector<kx::kxByteArrayLowFootprint>* keys = nullptr;
    kx::kxMutex* writerMutex = nullptr;
    kx::kxMutex* readerMutex = nullptr;
};

// The work item given to the concurrent map. Whatever changes during a conversion is a member of
// the copy itself, so copies on different threads meet only at the two mutexes.
class GeometryMigrationFunctor {
public:
    GeometryMigrationFunctor(const SharedState& state, CompressionLevel level)
        : mShared(state), mLevel(level) {}
    // A copy shares the pack state only: its compressor, drivers and buffers are its own.
    GeometryMigrationFunctor(const GeometryMigrationFunctor& other)
        : mShared(other.mShared), mLevel(other.mLevel) {}
    GeometryMigrationFunctor& operator=(const GeometryMigrationFunctor&) = delete;

    // One failed record cancels the whole run, since a pack with a missing geometry must not
    // replace the old one.
    void operator()(const uint32_t& buildId, kx::kxProgressNotifierInterface& cancel) {
        if (!migrateRecord(buildId)) cancel.cancel();
    }

    // Decodes one old record from input and writes its recompressed form to output. On success
    // value holds the byte count before compression, which the writer stores along with the data.
    bool migrateGeometry(kx::kxIoDevice& input, kx::kxIoDevice& output, uint32_t& value, std::string& error) {
        error.clear();
        // Built on first use rather than in the constructor, so copying a functor stays cheap.
        // Later records on the same copy reuse both objects.
        if (!mDrivers) {
            mDrivers = std::make_unique<StreamDriverSet>(StreamDriverSet::Decompressors);
            mDrivers->configureSaveChain(mLevel, kx::kxAesKey(), {});
            mCompressor =
                kx::kxIoDeviceCompressFactory::CreateCompressor(kBrotli, kBrotliLevel, kBrotliBuffer);
        }
        std::vector<kx::kxPointer<kx::kxObject>> objects;
        kx::kxImageCatalog images;
        // The source model metadata of the record must survive: metadata is loaded, not dropped.
        kx::LoadMeshOptions loadOptions;
        loadOptions.loadMetadata = true;
        if (!mDrivers->getDriver().loadMeshes(objects, input, nullptr, loadOptions, images)) {
            error = "failed to open file";
            return false;
        }
        // A record stands for exactly one geometry: zero or two objects are both refused, because
        // the pack has one key per record.
        if (objects.size() != 1) {
            error = "found " + std::to_string(objects.size()) + " geometries, expected 1";
            return false;
        }
        // The null test comes first, as the cast is made on the raw pointer of the object.
        if (!objects[0] || kx::DynamicCast<kx::kxSpatial>(objects[0].get()) == nullptr) {
            error = "object type mismatch";
            return false;
        }
        // From here on, what is written to the compressor ends up compressed in output.
        if (!mCompressor || !mCompressor->beginDelegation(&output, kx::kxIoDevice::Write)) {
            error = "fail to initialize compressor";
            return false;
        }
        kx::SaveMeshOptions saveOptions;
        // Needed along with loadMetadata above: leaving out either one would lose the source model
        // metadata.
        saveOptions.saveMetadata = true;
        if (!mSaver.saveMeshes(objects, *mCompressor, nullptr, saveOptions)) {
            KX_LOG_CRITICAL(nullptr) << "failed to stream the geometry file";
            // The next record starts on a new compressor.
            mCompressor =
                kx::kxIoDeviceCompressFactory::CreateCompressor(kBrotli, kBrotliLevel, kBrotliBuffer);
            return false;
        }
        // Ending the delegation completes the compressed data, so it must come before the caller
        // uses output.
        if (!mCompressor->endDelegation()) {
            error = "fail to finalize compressor";
            return false;
        }
        // Counts the bytes that went into the compressor, not the compressed size: 5000 bytes
        // squeezed to 900 give 5000.
        const uint64_t received = mCompressor->getUncompressedByteCount();
        if (received >= kMaxRawSize) {
            error = "a geometry buffer is too big";
            return false;
        }
        value = static_cast<uint32_t>(received);
        return true;
    }

private:
    // Runs one record through its three stages: read under the reader lock, convert without a
    // lock, add under the writer lock. The two locks are never held together, so they cannot
    // deadlock.
    bool migrateRecord(uint32_t buildId) {
        // Clearing a vector keeps its capacity, so the buffers are reused from record to record.
        mInput.clear();
        mOutput.clear();
        bool read = false;
        {
            // Reading moves the position of a stream that all copies share, so seek and read must
            // not interleave with those of another thread. The scope ends the lock before the slow
            // conversion starts.
            kx::kxMutexLocker lock(*mShared.readerMutex);
            // readEntry takes a signed key, so an id above INT32_MAX is refused before the cast
            // could turn it negative.
            read = buildId <= INT32_MAX && mShared.streams->readEntry(static_cast<int32_t>(buildId), mInput);
        }
        if (!read) {
            KX_LOG_CRITICAL(nullptr) << "Failed to get geometry data with source model build id " << buildId;
            return false;
        }
        kx::kxIoDeviceByteContainerReadOnly input(mInput.data(), mInput.size());
        // Writes through this device land in mOutput, which is handed to the writer below.
        kx::kxIoDeviceByteContainer<std::vector<char>> output(mOutput);
        uint32_t value = 0;
        std::string error;
        if (!migrateGeometry(input, output, value, error)) {
            KX_LOG_CRITICAL(nullptr) << "Error migrating geometry with source model build id " << buildId
                                     << ", reason : " << error;
            return false;
        }
        // Held until the function returns, because adding a geometry changes the shared writer.
        // Records arrive in the order the conversions end, not by build id, so each one is passed
        // with the key of its own id. The size test that follows protects the cast to 32 bits.
        kx::kxMutexLocker lock(*mShared.writerMutex);
        const auto& keys = *mShared.keys;
        // A build id without a key is refused like a key of the wrong size.
        if (buildId >= keys.size() || mOutput.size() > UINT32_MAX ||
            !mShared.writer->addGeometry(mOutput.data(), static_cast<uint32_t>(mOutput.size()), value,
                                         keys[buildId])) {
            KX_LOG_CRITICAL(nullptr) << "Fail to add geometry to pack";
            return false;
        }
        return true;
    }

    std::unique_ptr<kx::kxIoDeviceDelegable> mCompressor;  // brotli 9, made on the copy's first record
    kx::kxFileStreamMeshDriver mSaver;                     // writes the new record
    std::unique_ptr<StreamDriverSet> mDrivers;             // reads the old record, made with the compressor
    std::vector<char> mInput;                              // the old record
    std::vector<char> mOutput;                             // the new record's data
    SharedState mShared;                                   // the pack state all copies share
    CompressionLevel mLevel;                               // the build's, for the driver set's save chain
};

// The pattern matches the temporary name that migratePack gives to a pack in progress, so the two
// must change together.
std::vector<std::string> listLeftovers(const std::string& buildFolder) {
    std::vector<std::string> files;
    kx::kxDirUtils::GlobFileAndFolderUtf8(buildFolder, &files, nullptr, {"*.migtmp"},
                                          kx::kxDirUtils::GlobFolderOnly);
    return files;
}

}  // namespace

bool GeometryPackMigration::migrate(const std::string& buildFolder, const MigrationContext& context,
                                    CompressionLevel level,
                                    const std::vector<kx::kxByteArrayLowFootprint>& keys) {
    // The order counts: if a leftover cannot be removed, the second call is not made and the pack
    // stays untouched.
    return removeLeftovers(buildFolder) && migratePack("high", buildFolder, context, level, keys);
}

// Stops at the first file that cannot be removed. Finding no leftovers is a success.
bool GeometryPackMigration::removeLeftovers(const std::string& buildFolder) {
    for (const std::string& file : listLeftovers(buildFolder)) {
        if (!kx::kxDirUtils::RemoveFileUtf8(file)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to remove old leftover pack migration file";
            return false;
        }
    }
    return true;
}

// On a failure before the rename the old pack files are still in place, and the unfinished
// temporary file is left for removeLeftovers to delete on the next run.
bool GeometryPackMigration::migratePack(const std::string& packName, const std::string& buildFolder,
                                        const MigrationContext& context, CompressionLevel level,
                                        const std::vector<kx::kxByteArrayLowFootprint>& keys) {
    // The records carry the streaming core's metadata (the source model's); its classes must load.
    zq::RegisterStreamingCoreFactories();
    // Declared before the streams, which keep a pointer to it, so that it is destroyed after them.
    GeometryPackReaderV3 reader;
    if (!reader.open(buildFolder, packName)) return false;
    GeometryPackStreamsV3 streams;
    streams.openAll(reader);
    const std::string newPath = kx::kxDirUtils::JoinPath(buildFolder, "high.migtmp");
    const std::string finalPath = kx::kxDirUtils::JoinPath(buildFolder, "high.bin");
    kx::kxIoDeviceFileStream output(newPath, kx::kxIoDevice::Write, true);
    shared::GeometryPackWriter writer;
    // The key size is taken from index 1 because build ids start there. With fewer than two keys
    // the size is 0 and the migration is refused.
    const uint32_t keySize = keys.size() > 1 ? keys[1].size() : 0;
    if (!output.isOpen() || keySize == 0 || !writer.start(keySize, &output)) {
        KX_LOG_CRITICAL(nullptr) << "Failed to start packing new geometry files";
        return false;
    }

    const size_t count = reader.getEntries().size();
    std::vector<uint32_t> buildIds;
    // Entry 0 is not migrated: an index of 4 entries gives the ids 1, 2 and 3, and one of 0 or 1
    // entries gives none.
    for (size_t k = 1; k < count; ++k) buildIds.push_back(static_cast<uint32_t>(k));
    const uint32_t threads = context.parameters != nullptr ? context.parameters->workerCount : 0;
    std::unique_ptr<kx::ConcurrentPool> ownPool;
    // With a worker count of 0, or without parameters, no pool is made and the map receives a null
    // pool pointer.
    if (threads != 0) ownPool = std::make_unique<kx::ConcurrentPool>(static_cast<int>(threads));
    kx::kxProgressNotifierCancelSupportOnly notifier;
    // Links the caller's cancel to the run, next to the cancel that a failed record raises.
    notifier.setParentCancelInterface(context.cancel);
    kx::kxMutex writerMutex;
    kx::kxMutex readerMutex;
    // This functor is the prototype. It points at locals of this function, which is sound because
    // the map call below is made while they are alive.
    const GeometryMigrationFunctor functor(SharedState{&streams, &writer, &keys, &writerMutex, &readerMutex},
                                           level);
    bool completed = false;
    try {
        completed = kx::concurrent::Map(buildIds, functor, kBatchLimit, ownPool.get(), &notifier);
    } catch (const std::exception& e) {
        KX_LOG_CRITICAL(nullptr) << "Fail to migrate geometry: " << e.what();
        return false;
    }
    // No message is written here: a failed record has already logged its own, and a cancel from
    // the caller is not an error.
    if (!completed) return false;

    // The new pack is complete and on disk under its final name before any old file goes.
    if (!writer.finish() || !output.close()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to finalize geometry packing";
        return false;
    }
    std::string error;
    // Until this rename succeeds, the new data is known only by its temporary name.
    if (!kx::kxDirUtils::RenameFileUtf8(newPath, finalPath, error)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to rename new bin file";
        return false;
    }
    // The old files must be closed before they are deleted, since some platforms refuse to remove
    // an open file.
    streams.closeAll();
    // A failure here is reported although the new pack is already in place under its final name.
    if (!reader.removePackFiles()) {
        KX_LOG_CRITICAL(nullptr) << "Failed to remove old pack files";
        return false;
    }
    return true;
}

// The sourceModels list supplies the pack keys and is indexed by build id.
bool MigrationFerrylock::migrateGeometryPacks(const std::string& buildFolder, MigrationContext& context,
                                              CompressionLevel level,
                                              const std::vector<kx::kxByteArrayLowFootprint>& sourceModels) {
    GeometryPackMigration step;
    return step.migrate(buildFolder, context, level, sourceModels);
}

}  // namespace tq::migration::ferrylock
