/*
 * Defines the version record that the header declares for libkxRendering.
 */
#include "rendering/library/kxRenderingVersion.h"

KX_DEFINE_LIBRARY_VERSION(kxRendering::Version, 3, 0, 0, 1297, "3d96f40405c8d0b4", 2026, 2)
