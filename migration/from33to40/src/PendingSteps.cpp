// Steps whose migration is not built yet: each fails at its place with one CRITICAL line, so that a
// run stops there with the build folder holding the files of the steps before it.
#include "from33to40/MigrationFerrylock.h"
#include "kxSystem/kxLogObject.h"

namespace tq::migration::ferrylock {
namespace {

bool notAvailable(const char* what) {
    KX_LOG_CRITICAL(nullptr) << what << " is not available in this version of the plug-in";
    return false;
}

}  // namespace

bool MigrationFerrylock::migrateBuildDatabase(MigrationContext&, std::vector<kx::kxByteArrayLowFootprint>&,
                                              DocumentMigrationState&) {
    return notAvailable("Build database migration");
}

}  // namespace tq::migration::ferrylock
