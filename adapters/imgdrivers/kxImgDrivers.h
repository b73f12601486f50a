#pragma once
// libkxImgDrivers: JPEG, PNG and WebP file drivers for the image manager.
//
// initializeKxImgDrivers (counted) starts the scene graph, creates one driver of each kind and
// appends them to kxIoManager::msInstance->imageIOManager.imageDrivers in the order WebP, PNG, JPEG,
// and registers the codec versions ("libjpeg-turbo", "libpng", "libwebp"); the balancing
// terminateKxImgDrivers undoes it. Callers then load and save through kxImageIOManager.
//
// Files: kxImgDriversLibrary.cpp (start, stop, version, path variants), kxExifBlock.cpp (the EXIF
// block of JPEG and WebP files), kxJpegCodec.cpp + kxLibJpegTurboDriver.cpp, kxPngCodec.cpp +
// kxPNGDriver.cpp, kxWebPDriver.cpp.

#include "kxSystem/kxLibraryVersion.h"

namespace kxImgDrivers {
KX_DECLARE_LIBRARY_VERSION(Version);
}  // namespace kxImgDrivers

namespace kx {

void initializeKxImgDrivers();
void terminateKxImgDrivers();

}  // namespace kx
