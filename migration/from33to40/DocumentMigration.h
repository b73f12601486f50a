#pragma once
// The metadata document step and the effectivity step of the 3.3-to-4.0 migration
// (DocumentMigrationState.h: what they leave for the build database step).
//
// Files: the dump "data.cdb" (u32 version 3, u32 compression type, u32 project database 9 and 1,
// then the compressed documents: u32 size, JSON text) becomes the pack "metadata.docs" (u32 4, the
// target project database major and minor, then a brotli stream of the records of
// migrationShared/MetadataDocRecords.h and the end record), grouped by kind in reading order.
// Texts wait in chunk files "<pack>_<n>" of about 100 MiB between the reading and the writing pass;
// they are removed at the end of the step.
//
// Failures are logged at CRITICAL and answered false; a document whose "id" is empty fails the
// step ("Empty document id"): its record would read as the end record. Runs on the caller's thread.

#include <cstdint>
#include <string>

#include "kxSystem/kxVariant.h"
#include "migration/from33to40/DocumentMigrationState.h"

namespace tq::migration::ferrylock {

// Chunk size: a chunk is closed once its length passes this many bytes.
constexpr uint64_t kDocumentChunkLimit = 104857599;

// dumpPath "…/data.cdb" to packPath "…/metadata.docs"; the pack's database words are
// targetMajor.targetMinor (the module's "TQ_PROJECT_DB" target). chunkLimit is for tests only.
bool migrateMetadataDocuments(const std::string& dumpPath, const std::string& packPath, int targetMajor,
                              int targetMinor, DocumentMigrationState& state,
                              uint64_t chunkLimit = kDocumentChunkLimit);

// Links to the configurations their effectivities agree with (configurationIndices). False
// ("Fail to parse child effectivity") for an effectivity that is no map of readable values.
bool migrateEffectivities(DocumentMigrationState& state);

// Per key: a text, an integer or boolean (as text) or a list (its items' texts), sorted. False at
// the first other value (null, real, map); the keys done so far stay in out.
bool readEffectivityValues(const kx::kxVariant::kxVariantMapImpl& source, EffectivityValues& out);

// Recursively moves each map's "effectivity" into its "effectivities" list.
void renameEffectivityKeys(kx::kxVariant& value);

}  // namespace tq::migration::ferrylock
