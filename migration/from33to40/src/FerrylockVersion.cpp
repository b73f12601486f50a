/*
 * Defines the version data of the library through one macro.
 */
#include "migration/from33to40/FerrylockVersion.h"

KX_DEFINE_LIBRARY_VERSION(Ferrylock::Version, 4, 1, 24, 7186, "9a016eff14406b1e", 2026, 2)
