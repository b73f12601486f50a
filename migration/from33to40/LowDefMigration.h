#pragma once
// Low-definition models: "ld.zqgeom" (the old streaming-geometry format, read by
// GeometryFormatDriver) becomes "ld_static.bin.br" with the build's normal format, and
// "DynamicLowDef.bin.compressed" becomes "ld_dynamic.bin.br" holding the same bytes under brotli.
// Each step removes its old file once the new one is complete; an absent old file is no failure. A
// failing step keeps its old file and may leave a partial new one beside it (the next run replaces
// it). Zero source models give one empty root node. Failures are one CRITICAL line each: "Fail to
// open " and the old path, "Fail to open output file " and the new path, "Fail to initialize
// compressor", "Fail to initialize decompressor", "Fail to load ld.zqgeom", "Fail to retrieve normal
// format from build properties", "Fail to convert ld normal format", "Fail to save ld_static.bin.br",
// "Fail to finalize decompressor", "Fail to finalize compressor", "Fail to remove " and the path.

#include <cstdint>
#include <string>
#include <vector>

#include "base/kxIoDevice.h"
#include "kxSceneGraph/kxCoreMeshDriver.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxObject.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSystem/kxProgressNotifier.h"
#include "migrationCore/MigrationModuleInterface.h"

namespace tq::migration::ferrylock {

// Mesh driver of the streaming-geometry files of file version 3 (extension "zqgeom"); it cannot
// write them. Every count only grows buffers with the bytes that arrive; a short read, an index at or
// past its mesh's vertex count or a cancellation fails the load.
class GeometryFormatDriver : public kx::kxCoreMeshDriver {
public:
    GeometryFormatDriver() { mLoadExtensions.insert("zqgeom"); }

    // Stores the new root in root; zero source models leave root untouched and succeed. On failure
    // root is untouched and error tells why.
    bool readGeometryStream(kx::kxIoDevice& device, kx::kxProgressNotifierInterface* notifier,
                            kx::kxPointer<kx::kxNode>& root, std::string* error = nullptr) const;
    // Appends the root (null for zero source models) to objects.
    bool loadMeshes(std::vector<kx::kxPointer<kx::kxObject>>& objects, kx::kxIoDevice& device,
                    kx::kxProgressNotifierInterface* notifier);
    // The manager's form: device must be given (a path alone is refused); the reason of a failure
    // is the last message.
    bool loadMeshes(std::vector<kx::kxPointer<kx::kxObject>>& objects, const std::string& path,
                    kx::kxIoDevice* device, const kx::LoadMeshOptions& options) override;
};

bool migrateStaticLowDef(const std::vector<std::string>& files, const MigrationContext& context);
bool migrateDynamicLowDef(const std::vector<std::string>& files, const MigrationContext& context);
// inputPath decompressed with the build's level, written brotli 5 to outputPath.
bool recompressFile(const std::string& inputPath, const std::string& outputPath,
                    const MigrationContext& context);

}  // namespace tq::migration::ferrylock
