#pragma once
// Scene object files: scene objects (node trees, geometries, buffers, ...) on an I/O device, the
// framing that zq::GeometryDriverHelper and kx::kxFileStreamMeshDriver both read and write.
//
// Byte layout (all integers little-endian):
//
//   offset  size  content
//   0       4     magic "ZQSO"
//   4       4     format version, u32 = 1
//   8       ...   one or more objects, one after the other up to the end of the file, each as
//                 kx::kxBaseStream::SaveObject writes it (type name, then the object's record);
//                 the record layouts of the scene content classes are listed in
//                 skimwaveCore/GeometryDriverHelper.h
//
// Identifiers of the base records are resolved (PostLink) once every object of the file is read.
// The stream factories of the objects must be registered (RegisterSceneContentFactories for the scene
// content classes; other libraries register their own). Failures are "Fail to load data: ..." and
// "Fail to save data: ..." texts; a count is never trusted beyond the bytes the device still holds.

#include <cstdint>
#include <string>
#include <vector>

#include "base/kxIoDevice.h"
#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxObject.h"
#include "kxSceneGraph/kxPointer.h"

namespace kx {
namespace sceneobjectfile {

constexpr char kMagic[4] = {'Z', 'Q', 'S', 'O'};
constexpr uint32_t kFormatVersion = 1;

// The header, then each object. withMetadata false writes every spatial with an empty metadata list.
// False, with errorText (may be null) set, on a null object or a failed write; the device may hold
// part of the output.
bool write(kxIoDevice& device, const std::vector<const kxObject*>& objects, bool withMetadata,
           std::string* errorText);
// The objects alone, appended to a file that already has its header.
bool writeObjects(kxIoDevice& device, const std::vector<const kxObject*>& objects, bool withMetadata,
                  std::string* errorText);

// Reads the rest of a file whose 4 magic bytes the caller has read from stream: the version, then
// one object (untilEnd false: bytes after it stay unread) or every object up to the device's end
// (untilEnd true; the device must be random access, at least one object). Objects are appended to
// objects only when the whole read succeeds.
bool readAfterMagic(kxBaseStream& stream, const char magic[4], bool untilEnd,
                    std::vector<kxPointer<kxObject>>& objects, std::string* errorText);

}  // namespace sceneobjectfile
}  // namespace kx
