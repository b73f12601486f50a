/*
 * Defines the plug-in's version record through the KX_DEFINE_LIBRARY_VERSION macro.
 */
#include "migration/from40to41/FerrygateVersion.h"

KX_DEFINE_LIBRARY_VERSION(Ferrygate::Version, 4, 1, 24, 7186, "9a016eff14406b1e", 2026, 2)
