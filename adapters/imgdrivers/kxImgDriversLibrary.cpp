/*
 * Starts and stops the JPEG, PNG and WebP drivers for the process. The counter lets nested start
 * and stop calls share one set of drivers. The driver objects belong to the static array here,
 * while the image manager's list holds plain pointers to them.
 */
#include <png.h>
#include <webp/decode.h>

#include <cstdio>

#include "kxImgDriverUtils.h"
#include "kxImgDrivers.h"
#include "kxJpegLibInclude.h"
#include "kxLibJpegTurboDriver.h"
#include "kxPNGDriver.h"
#include "kxSceneGraph/kxIoManager.h"
#include "kxSceneGraph/kxSceneGraph.h"
#include "kxSystem/kxLibInit.h"
#include "kxWebPDriver.h"

KX_DEFINE_LIBRARY_VERSION(kxImgDrivers::Version, 3, 0, 0, 1297, "3d96f40405c8d0b4", 2026, 2)

#define KX_IMG_STRINGIFY2(x) #x
#define KX_IMG_STRINGIFY(x) KX_IMG_STRINGIFY2(x)

namespace kx {

namespace {

impl::LibInitCounter sImgDriversInitCounter("img", true);
kxCoreImageIODriver* sImgDrivers[3] = {nullptr, nullptr, nullptr};  // JPEG, PNG, WebP while started
int32_t sImgDriverCount = 0;  // entries of sImgDrivers registered with the image driver list

// The version is packed with one byte per part: 0x010A02 gives "1.10.2".
std::string webpVersionText() {
    const int v = WebPGetDecoderVersion();
    return std::to_string((v >> 16) & 0xFF) + "." + std::to_string((v >> 8) & 0xFF) + "." +
           std::to_string(v & 0xFF);
}

}  // namespace

void initializeKxImgDrivers() {
    if (!sImgDriversInitCounter.incrementInitCounter()) {
        return;
    }
    // Has to come first: the driver list is reached through kxIoManager::msInstance, which is
    // dereferenced below without a check.
    initializeKxSceneGraph();
    sImgDrivers[0] = new kxLibJpegTurboDriver();
    sImgDrivers[1] = new kxPNGDriver();
    sImgDrivers[2] = new kxWebPDriver();
    std::vector<kxCoreImageIODriver*>& list = kxIoManager::msInstance->imageIOManager.imageDrivers;
    for (int slot : {2, 1, 0}) {
        kxIoManager::registerDriver(list, sImgDrivers[slot], true);
        ++sImgDriverCount;
    }
    // Two macro levels are needed so that LIBJPEG_TURBO_VERSION is expanded before it is quoted.
    // This is the version of the header compiled against, while the libpng and libwebp texts come
    // from calls into those libraries.
    impl::RegisterThirdPartyLibVersionInfo("libjpeg-turbo",
                                           KX_IMG_STRINGIFY(LIBJPEG_TURBO_VERSION) " (@build time)");
    impl::RegisterThirdPartyLibVersionInfo("libpng", png_get_libpng_ver(nullptr));
    impl::RegisterThirdPartyLibVersionInfo("libwebp", webpVersionText());
}

void terminateKxImgDrivers() {
    if (!sImgDriversInitCounter.decrementInitCounter()) {
        return;
    }
    impl::UnRegisterThirdPartyLibVersionInfo("libjpeg-turbo");
    impl::UnRegisterThirdPartyLibVersionInfo("libpng");
    impl::UnRegisterThirdPartyLibVersionInfo("libwebp");
    for (int32_t i = 0; i < sImgDriverCount && i < 3; ++i) {
        // A driver leaves the list before it is deleted, or the list would keep a dangling
        // pointer.
        if (kxIoManager::msInstance != nullptr) {
            kxIoManager::unregisterDriver(kxIoManager::msInstance->imageIOManager.imageDrivers,
                                          sImgDrivers[i]);
        }
        delete sImgDrivers[i];
        sImgDrivers[i] = nullptr;
    }
    sImgDriverCount = 0;
    terminateKxSceneGraph();
}

}  // namespace kx
