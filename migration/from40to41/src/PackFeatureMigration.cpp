#include <algorithm>
#include <limits>
#include <memory>

#include "kxSystem/kxAsciiTableBuilder.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/kxSystemUtils.h"
#include "kxSystem/kxThread.h"
#include "migration/from40to41/GeometryFeatureMigration.h"
#include "migration/from40to41/GeometryPackReader.h"
#include "migration/from40to41/HighDefinitionPackMigration.h"
#include "migration/shared/GeometryPackWriter.h"

namespace tq::migration::ferrygate {
namespace {

using shared::GeometryPackWriter;

// What every worker shares; owned by the step's stack frame.
struct SharedPackState {
    GeometryPackReader* reader;
    GeometryPackWriter* writer;
    kx::kxMutex* readerMutex;  // held from a header read through its data read
    kx::kxMutex* writerMutex;  // held around each record added
    const GeometryRecordMigratorFactory* factory;
    zq::NormalFormat normalFormat;
    FeatureMigrationCounters* counters;
};

// One job: takes records from the shared reader until the pack ends or something fails. The pool
// makes one copy per worker; a copy makes its own migrator at its first record.
class PackMigrationJob {
public:
    explicit PackMigrationJob(const SharedPackState& state) : mState(state) {}
    PackMigrationJob(const PackMigrationJob& other) : mState(other.mState) {}

    bool operator()(const unsigned int&, kx::kxProgressNotifierInterface& notifier) {
        if (!run(notifier)) {
            notifier.cancel();  // no further job is handed out; the run reports the cancellation
            return false;
        }
        return true;
    }

private:
    bool run(kx::kxProgressNotifierInterface& notifier) {
        for (;;) {
            // A cancellation lets the worker end after the record it was on.
            if (notifier.shouldCancel()) return true;
            kx::kxByteArrayLowFootprint key;
            {
                kx::kxMutexLocker lock(*mState.readerMutex);
                GeometryPackReader& reader = *mState.reader;
                if (!reader.readNextHeader()) {
                    if (reader.isFinished()) return true;
                    KX_LOG_CRITICAL(nullptr) << "Fail to read geometry header";
                    return false;
                }
                key = reader.getKey();
                if (!reader.readData(&mData)) {
                    KX_LOG_CRITICAL(nullptr)
                        << "Fail to read geometry data (source model '" << sourceModelIdText(key) << "')";
                    return false;
                }
            }
            if (!mMigrator) {
                mMigrator = (*mState.factory)(mState.normalFormat, *mState.counters);
                if (!mMigrator) {
                    KX_LOG_CRITICAL(nullptr) << "Fail to create the geometry migration";
                    return false;
                }
            }
            uint32_t rawSize = 0;
            if (!mMigrator->migrateRecord(key, mData, rawSize, &notifier)) return false;
            kx::kxMutexLocker lock(*mState.writerMutex);
            if (mData.size() > std::numeric_limits<uint32_t>::max() ||
                !mState.writer->addGeometry(mData.data(), static_cast<uint32_t>(mData.size()), rawSize,
                                            key)) {
                KX_LOG_CRITICAL(nullptr)
                    << "Fail to add geometry to new pack (source model '" << sourceModelIdText(key) << "')";
                return false;
            }
        }
    }

    SharedPackState mState;
    std::unique_ptr<GeometryRecordMigrator> mMigrator;  // this worker's, made at its first record
    std::vector<char> mData;                            // the record in flight, reused
};

// The normal format of the build properties' "normalformat" ("xyz32" when absent).
zq::NormalFormat packNormalFormat(const MigrationContext& context) {
    std::string text = "xyz32";
    const kx::kxVariant::kxVariantMapImpl* properties =
        context.parameters != nullptr ? context.parameters->buildProperties : nullptr;
    if (properties != nullptr) {
        const auto found = properties->find("normalformat");
        if (found != properties->end()) {
            text = found->second.isString() ? *found->second.toStringPtr() : found->second.toString();
        }
    }
    return zq::NormalFormatFromString(text);
}

// The per-geometry migration of one worker.
class FeatureGeometryMigrator : public GeometryRecordMigrator {
public:
    FeatureGeometryMigrator(zq::NormalFormat normalFormat, FeatureMigrationCounters& counters)
        : mFunctor(normalFormat, &counters) {}
    bool migrateRecord(const kx::kxByteArrayLowFootprint& key, std::vector<char>& data, uint32_t& rawSize,
                       const kx::kxCancelInterfaceReadOnly* cancel) override {
        GeometryRecordHeader header;
        header.dataSize = static_cast<uint32_t>(data.size());
        header.key = key;
        return mFunctor.migrateGeometry(header, data, rawSize, cancel);
    }

private:
    GeometryMigrationFunctor mFunctor;
};

}  // namespace

GeometryRecordMigratorFactory FeatureGeometryMigratorFactory() {
    return [](zq::NormalFormat normalFormat,
              FeatureMigrationCounters& counters) -> std::unique_ptr<GeometryRecordMigrator> {
        return std::make_unique<FeatureGeometryMigrator>(normalFormat, counters);
    };
}

std::string FeatureMigrationReport(const FeatureMigrationCounters& counters) {
    kx::AsciiTableBuilder table;
    table.setTitle("Feature migration 4.0 -> 4.1");
    table << "Normal conversion errors"
          << "Cleanup errors"
          << "Feature computation errors"
          << "Errors (sum)"
          << "No features found"
          << "Total" << kx::AsciiTableBuilder::EndOfRow;
    const uint32_t normal = counters.normalConversionErrors, cleanup = counters.cleanupErrors,
                   feature = counters.featureComputationErrors;
    const uint32_t sum = normal + cleanup + feature;  // wraps, as the counters do
    table << normal << cleanup << feature << sum << counters.noFeaturesFound.load() << counters.total.load()
          << kx::AsciiTableBuilder::EndOfRow;
    return "Migrated " + std::to_string(counters.total.load()) + " sub-geometries:\n" + table.toString();
}

bool HighDefinitionPackMigration::migrate(const std::string& buildFolder, const MigrationContext& context) {
    return migrate(buildFolder, context, FeatureGeometryMigratorFactory());
}

bool HighDefinitionPackMigration::migrate(const std::string& buildFolder, const MigrationContext& context,
                                          const GeometryRecordMigratorFactory& factory,
                                          kx::ConcurrentPool* pool) {
    const std::string packPath = kx::kxDirUtils::JoinPath(buildFolder, "high.bin");
    const std::string oldPath = kx::kxDirUtils::JoinPath(buildFolder, "high.bin.old");
    const std::string newPath = kx::kxDirUtils::JoinPath(buildFolder, "high.bin.new");

    std::string error;
    if (!kx::kxDirUtils::RenameFileUtf8(packPath, oldPath, error)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to rename high.bin to high.bin.old";
        return false;
    }

    bool migrated = false;
    {
        kx::kxIoDeviceFileStream input(oldPath, kx::kxIoDevice::Read, true);
        kx::kxIoDeviceFileStream output;
        GeometryPackReader reader;
        GeometryPackWriter writer;
        // Every way out of this block closes both files before "high.bin" is put back.
        migrated = [&]() {
            if (!input.isOpen() || !reader.open(&input)) {
                KX_LOG_CRITICAL(nullptr) << "Fail to init pack reader";
                return false;
            }
            if (!output.open(newPath, kx::kxIoDevice::Write, true) ||
                !writer.start(reader.getKeySize(), &output)) {
                KX_LOG_CRITICAL(nullptr) << "Failed to start packing new geometry files";
                return false;
            }
            const zq::NormalFormat normalFormat = packNormalFormat(context);
            if (normalFormat == zq::NormalFormatInvalid) {
                KX_LOG_CRITICAL(nullptr) << "Fail to retrieve normal format from build properties";
                return false;
            }

            // One job per worker (the worker count, at most an ideal thread of the machine each),
            // each running until the pack ends, on the process-wide pool: at most that many run at
            // once, whatever the pool's size, and the feature computation of their records, which
            // spreads its passes over the process-wide pool, runs them on the worker's own thread
            // instead of waking the whole pool, one run after the other, for each pass over each
            // small mesh.
            const uint32_t workerCount = context.parameters != nullptr ? context.parameters->workerCount : 0;
            const uint32_t ideal =
                static_cast<uint32_t>(std::max(1, kx::kxSystemUtils::GetIdealThreadCount()));
            const int jobCount = static_cast<int>(workerCount != 0 ? std::min(workerCount, ideal) : ideal);
            const std::vector<unsigned int> jobs(static_cast<size_t>(jobCount), 0u);
            kx::kxProgressNotifierCancelSupportOnly notifier;
            notifier.setParentCancelInterface(context.cancel);
            FeatureMigrationCounters counters;
            kx::kxMutex readerMutex, writerMutex;
            const PackMigrationJob prototype(SharedPackState{&reader, &writer, &readerMutex, &writerMutex,
                                                             &factory, normalFormat, &counters});
            bool completed = false;
            try {
                completed = kx::concurrent::Map(jobs, prototype, 1, pool, &notifier);
            } catch (const std::exception& e) {
                KX_LOG_CRITICAL(nullptr) << "Fail to migrate geometry: " << e.what();
                return false;
            } catch (...) {
                KX_LOG_CRITICAL(nullptr) << "Fail to migrate geometry: unknown exception";
                return false;
            }
            // The failing record has logged its reason; a cancellation has none to log.
            if (!completed) return false;
            input.close();
            KX_LOG_INFO(nullptr) << FeatureMigrationReport(counters);
            if (!writer.finish()) {
                KX_LOG_CRITICAL(nullptr) << "Fail to finalize geometry packing";
                return false;
            }
            if (!output.close()) {
                KX_LOG_CRITICAL(nullptr) << "Fail to finalize geometry packing";
                return false;
            }
            reader.close();
            return true;
        }();
    }

    if (migrated && !kx::kxDirUtils::RenameFileUtf8(newPath, packPath, error)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to rename high.bin.new to high.bin";
        migrated = false;
    }
    if (!migrated) {
        // Back as it was found.
        kx::kxDirUtils::RemoveFileUtf8(newPath);
        if (!kx::kxDirUtils::RenameFileUtf8(oldPath, packPath, error)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to rename high.bin.old to high.bin";
        }
        return false;
    }
    if (!kx::kxDirUtils::RemoveFileUtf8(oldPath)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to remove high.bin.old";
        return false;
    }
    return true;
}

}  // namespace tq::migration::ferrygate
