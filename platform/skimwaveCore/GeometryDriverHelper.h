#pragma once
// Scene object files: one scene object (a node tree, a geometry, a buffer, ...) read from or written
// to an I/O device. The framing is kx::sceneobjectfile's (kxSceneGraph/kxSceneObjectFile.h), shared
// with kx::kxFileStreamMeshDriver, whose files may hold several objects; the files written here hold
// one.
//
// Byte layout (all integers little-endian):
//
//   offset  size  content
//   0       4     magic "ZQSO"
//   4       4     format version, u32 = 1
//   8       ...   the object as kx::kxBaseStream::SaveObject writes it:
//                   type name   i32 length + bytes (the name of the object's kxRtti record,
//                               e.g. "kx.kxNode"; it selects the registered stream factory)
//                   record      the object's Save: the base record of kxRttiInterface (u32 stream
//                               identifier), the kxObject name (i32 length + bytes), then each class's
//                               own fields from the root class down; member objects (children,
//                               buffers, metadata) are nested records of the same form, optional ones
//                               behind a presence byte (0 absent, 1 present)
//
// Records of the scene content classes, after the kxObject part:
//   kxSpatial       local and world transformation (15 f32: matrix row by row, translation, scale;
//                   3 bytes: identity, rotation-scale and uniform-scale flags), u32 metadata count,
//                   each metadata entry as a nested object
//   kxNode          kxSpatial, u32 child count, each child as a nested object
//   kxBaseGeometry  kxSpatial, optional vertex buffer, optional index buffer
//   kxGeometry, kxTriMesh   kxBaseGeometry
//   kxLine          kxBaseGeometry, strip byte, colour (3 f32), width (f32)
//   kxVertexBuffer  layout (17 i32, then 16 arrays of i32 count + i32 items), i32 vertex quantity,
//                   quantity × vertex size bytes
//   kxIndexBuffer   i32 index type (0: 16-bit, 1: 32-bit), i32 quantity, the indices
//   kxOutlineMetadata   optional index buffer
//   kxFeatureMetadata   u32 line count, u32 arc count, optional segment buffer, optional offset
//                   buffer, u32 edge-data size + bytes
//
//   kxCadAnnotationMetadata, kxCadCaptureMetaData and the annotation classes they hold: the records
//                   of kxAnnotation (their headers); a capture refers to its views and annotations
//                   by the identifiers of their base records, resolved once the whole object is read
//
// Compressed form (saveData on a device with compress set: the ".brreb" file of a source model is
// such a file; the annotation group stream of a build is a kx.kxNode carrying a
// kxCadAnnotationMetadata and, when it has captures, a kxCadCaptureMetaData, saved this way):
//
//   offset  size  content
//   0       4     magic "ZQSZ"
//   4       4     format version, u32 = 1
//   8       4     u32 byte count n of the scene object file
//   12      ...   one zlib (RFC 1950) stream that inflates to exactly n bytes: the scene object file
//                 above, from its magic "ZQSO" on
//
// Brotli file (saveData on a path with compressed set: "ld_static.bin.br", the static low-definition
// root node): the whole file is one brotli (RFC 7932) stream, quality 5, that decompresses to exactly
// the scene object file above; no header of its own. It is read as no more than 1032 bytes per byte
// of the file (the compressed form's own bound) and 4 GiB: a stream that would inflate past that is
// refused, never inflated beyond it.
//
// loadData on a device reads the plain and the compressed form (a compressed object of more than
// maxPlainBytes, by default kMaxPlainBytes, or of more than its stream's bytes can inflate to is
// refused before it is inflated); loadData on a path reads those and the
// brotli file; the stream factories of the objects must be registered (the scene
// content classes and the streaming core's records are registered here, the annotation classes by
// kxAnnotation when it is loaded).
//
// Readers validate every count against the bytes the device can still deliver; a corrupt or
// truncated file fails the load with a "Fail to ..." text and never allocates beyond it.
// One thread per call; the device is borrowed and only the calling thread writes to it (a compressed
// save of an object beyond 1 MiB deflates on threads of its own meanwhile: one, or as many as
// setDeflateThreads asks). An instance (with its last save's counts and scratch buffer) is used by
// one thread at a time.

#include <cstdint>
#include <string>

#include "base/kxCancelInterface.h"
#include "base/kxIoDevice.h"
#include "kxSceneGraph/kxObject.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxRtti.h"

namespace zq {

class GeometryDriverHelper {
public:
    static constexpr uint32_t kFormatVersion = 1;
    // The largest scene object file a compressed one may inflate to by default: the largest source
    // model the HTTP retriever downloads (kx::http::kMaxDeclaredReserveBytes).
    static constexpr uint64_t kMaxPlainBytes = uint64_t(256) << 20;

    // Reads one object. strict: bytes left after the object fail the load. cancel may be null and is
    // asked before and after reading. maxPlainBytes bounds the inflated size of the compressed form.
    // On failure object keeps what it held and errorText (may be null) receives the reason.
    static bool loadData(kx::kxIoDevice& device, kx::kxPointer<kx::kxObject>& object,
                         const kx::kxCancelInterfaceReadOnly* cancel, bool strict,
                         std::string* errorText = nullptr, uint64_t maxPlainBytes = kMaxPlainBytes);

    // Reads one object of type T (kx::kxNode for a scene node). False and object unchanged when the
    // load fails; false and object null when the object read is missing or not a T.
    template <class T>
    static bool loadData(kx::kxIoDevice& device, kx::kxPointer<T>& object,
                         const kx::kxCancelInterfaceReadOnly* cancel, bool strict,
                         std::string* errorText = nullptr, uint64_t maxPlainBytes = kMaxPlainBytes) {
        kx::kxPointer<kx::kxObject> loaded;
        if (!loadData(device, loaded, cancel, strict, errorText, maxPlainBytes)) {
            return false;
        }
        T* typed = kx::DynamicCast<T>(loaded.get());
        object = typed;
        if (typed == nullptr && errorText != nullptr) {
            *errorText = std::string("Fail to load data: the object is not a ") + T::TYPE.GetName();
        }
        return typed != nullptr;
    }

    // Writes the header and the object.
    static bool saveData(kx::kxIoDevice& device, const kx::kxObject& object,
                         std::string* errorText = nullptr);

    // The same through a file, as a brotli file when compressed is set. cancel may be null and is
    // asked before writing. A failed save may leave a partial file.
    static bool saveData(const std::string& utf8Path, const kx::kxObject& object,
                         const kx::kxCancelInterfaceReadOnly* cancel, bool compressed,
                         std::string* errorText = nullptr);
    // Reads a plain, compressed or brotli file (strict: nothing may follow the object); compressed,
    // the flag of the save, is not needed to tell them apart: a file that starts with neither magic
    // is read as brotli.
    static bool loadData(const std::string& utf8Path, kx::kxPointer<kx::kxObject>& object,
                         const kx::kxCancelInterfaceReadOnly* cancel, bool compressed,
                         std::string* errorText = nullptr);

    // Writes object in the plain form, or in the compressed form when compress is set. cancel may be
    // null and is asked before writing. False for a null object, a cancellation or a failed write or
    // compression (getLastError tells which; the device may hold part of the output).
    bool saveData(kx::kxIoDevice& device, const kx::kxPointer<kx::kxObject>& object,
                  const kx::kxCancelInterfaceReadOnly* cancel, bool compress);
    // Of the last saveData of this helper: the bytes written to the device and the bytes of the scene
    // object file before compression (the same number when not compressed); both 0 after a failure.
    void getLastSaveByteCount(uint64_t& writtenBytes, uint64_t& uncompressedBytes) const {
        writtenBytes = mLastWrittenBytes;
        uncompressedBytes = mLastUncompressedBytes;
    }
    const std::string& getLastError() const { return mLastError; }
    // Compressed saves of this helper: 0 (the default) deflates an object as one zlib call would, on
    // one thread; from 1, an object beyond one 1 MiB block is deflated block by block (see
    // kxDeflatePipe) on that many threads, its bytes the same for every count.
    void setDeflateThreads(int threads) { mDeflateThreads = threads; }

    static constexpr uint32_t kCompressedFormatVersion = 1;

private:
    bool saveObject(kx::kxIoDevice& device, const kx::kxObject& object,
                    const kx::kxCancelInterfaceReadOnly* cancel, bool compress);

    std::string mScratch;            // scene object file of the last plain save
    std::string mLastError;          // reason of the last failed save, empty after a success
    uint64_t mLastWrittenBytes = 0;  // of the last save
    uint64_t mLastUncompressedBytes = 0;
    int mDeflateThreads = 0;  // see setDeflateThreads
};

}  // namespace zq
