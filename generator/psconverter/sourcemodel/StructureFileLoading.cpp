/*
 * Turns a job's file into part definitions and source models. loadStructureFile gets a local path
 * by download, by copy or in place, picks a driver by extension, loads a single root, prepares the
 * scene and then has the parts built from it. A step that fails adds to the shared errors list and
 * keeps the later ones from running, whereas warnings let the load go on. The scene is prepared in
 * a set order, as the bounds are wanted before transformations are repaired or scaled. Timings and
 * watcher stamps are taken along the way.
 */
#include "generator/psconverter/sourcemodel/StructureFileLoading.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "generator/psconverter/sourcemodel/NodeTyping.h"
#include "generator/psconverter/sourcemodel/PostLoadPreparation.h"
#include "kxMeshDrivers/kxAssimpMeshDrivers.h"
#include "kxMeshDrivers/kxMeshManager.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxSystemUtils.h"
#include "skimwaveCore/zqUnit.h"
#include "wendrel/HttpHelpers.h"
#include "wendrel/kxUrl.h"

namespace tq {
namespace server {
namespace structure {

namespace {

// Both the buffer's size and the most one read asks for, 1 MiB.
constexpr size_t kCopyBlock = 1048576;

// The watcher is optional: without one the call does nothing.
void stamp(kx::MemoryAndCpuWatcher* watcher, const char* label) {
    if (watcher != nullptr) {
        watcher->stampReference(label);
    }
}

// The clock starts when the object is created, so it must be declared before the work it times; it
// can be read more than once.
struct ElapsedMs {
    int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    int64_t operator()() const { return kx::kxSystemUtils::GetTimeBaseMs() - start; }
};

// Downloads file into localPath; false with the failure in errors.
bool download(const std::string& file, const std::string& localPath, kx::http::HttpConnectionPool* httpPool,
              std::list<std::string>& warnings, std::list<std::string>& errors) {
    kx::http::HttpUrl url(file);
    // Opened before the request because the body is written straight into it as it arrives.
    kx::kxIoDeviceFileStream device(localPath, kx::kxIoDevice::Write, true);
    if (!device.isOpen()) {
        errors.push_back("Fail to open tmp file");
        KX_LOG_CRITICAL(nullptr) << "Fail to open tmp file : " << localPath;
        return false;
    }
    // Has to come before the login from the environment is set, since after that the url does hold
    // credentials.
    if (url.hasCredentials()) {
        errors.push_back("File url should not contain credentials");
        KX_LOG_CRITICAL(nullptr) << "File url should not contain credentials, this is not safe. Use "
                                    "PSCONVERTER_HTTP_SOURCE_LOGIN & PSCONVERTER_HTTP_SOURCE_PWD.";
        return false;
    }
    const char* login = std::getenv("PSCONVERTER_HTTP_SOURCE_LOGIN");
    const char* password = std::getenv("PSCONVERTER_HTTP_SOURCE_PWD");
    // One variable alone is ignored, and the request then goes out without a login.
    if (login != nullptr && password != nullptr) {
        if (url.mayCarryCredentials()) {
            url.setCredentials(login, password);
        } else {
            // Only a warning: the request is still tried without the login, and a server that
            // needs it will answer with an error status.
            warnings.push_back("Source credentials are not sent over plain http to " + url.getHost());
        }
    }
    // No request is made without a connection pool; the 0 stands where the HTTP status would be.
    if (httpPool == nullptr) {
        errors.push_back("Fail to retrieve file from url, HTTP GET error 0");
        return false;
    }
    // Kept outside the block so that the connection is given up before the file is closed and
    // checked.
    bool fetched = false;
    {
        kx::http::HttpConnectionLocker connection(*httpPool, url);
        kx::http::HttpHeaders headers;
        kx::http::HttpResult result(&device, &headers);
        kx::http::HttpConnectionParameters parameters = httpPool->getDefaultConnectionParameters();
        parameters.tcpKeepAliveIdleSec = 120;  // the second setting
        fetched =
            kx::http::HttpHelpers::HttpGet(connection, url, &result, &parameters, nullptr, nullptr, 200);
        // Does not return at once: the file is still closed and checked below, so one failed
        // download can leave two errors.
        if (!fetched) {
            errors.push_back("Fail to retrieve file from url, HTTP GET error " +
                             std::to_string(result.getHttpStatus()));
        }
    }
    // A write may fail as late as the closing, so even a fetched file counts only after this test.
    if (!device.close() || device.hasDeviceError()) {
        errors.push_back("Error while writing tmp file");
        KX_LOG_CRITICAL(nullptr) << "Error while writing tmp file : " << localPath;
        return false;
    }
    return fetched;
}

void prepareScene(const ipc::Job& job, kx::kxSpatial* root, kx::kxCoreMeshDriver* driver,
                  std::list<std::string>& warnings, Wm4::Box3<float>& aabb, uint32_t& inputUnit,
                  kx::ConcurrentPool* pool) {
    // The cast gives null for any other driver, whose scene keeps its instance definitions here.
    if (dynamic_cast<kx::kxFBXMeshDriver*>(driver) != nullptr) {
        detachInstanceDefinitions(root, nullptr);
    }
    inputUnit = resolveInputUnit(root, job.inputUnit, warnings);
    // Starts inside out, so the first point sets both ends. A scene without points leaves max
    // below min, which the last test of this method detects.
    float min[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
    float max[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    // Taken before the repair and the scaling below, which would change the result.
    if (job.computeaabb) {
        computeWorldAabb(root, min, max, nullptr, pool);
    }
    if (!job.overrideColor.empty()) {
        uint8_t rgb[3];
        parseOverrideColor(job.overrideColor, rgb);
        // Channels go from 0 to 255 down to 0 to 1: 51 becomes 0.2.
        kx::kxPointer<kx::kxMaterialState> material(
            new kx::kxMaterialState(Wm4::ColorRGB(rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f)));
        applyMaterialStateToMeshes(root, material, nullptr);
    }
    if (job.fixInvalidXFormsMode != ipc::FixXFormsNever) {
        FixXFormFunctor fix;
        fix.mode = uint8_t(job.fixInvalidXFormsMode);
        fixInvalidXForms(root, fix, nullptr);
        fix.bakeMeshes(pool);
    }
    // Equal units need no work. The factor leads from the input to the output unit, so a file in
    // metres for an output in millimetres is scaled by 1000.
    if (inputUnit != job.outputUnit) {
        ApplyUnitScaleFunctor scale;
        scale.scale = float(zq::zqUnit::GetMulFactorToConvertUnit(inputUnit, job.outputUnit));
        applyUnitScaleToTranslations(root, scale, nullptr);
        scale.bakeMeshes(pool);
    }
    // aabb keeps the caller's value when the job did not ask for bounds or no point was found.
    if (job.computeaabb && max[0] >= min[0]) {
        // In the file's unit, with the transformations as loaded.
        const Wm4::Vector3<float> low(min[0], min[1], min[2]);
        // The box wants a centre and half extents: x from 2 to 10 gives a half extent of 4 and a
        // centre of 6.
        const Wm4::Vector3<float> half = (Wm4::Vector3<float>(max[0], max[1], max[2]) - low) * 0.5f;
        aabb = Wm4::Box3<float>(low + half, Wm4::Vector3<float>::UNIT_X, Wm4::Vector3<float>::UNIT_Y,
                                Wm4::Vector3<float>::UNIT_Z, half[0], half[1], half[2]);
    }
}

}  // namespace

// Characters other than a to z and 0 to 9 are dropped, not replaced, so "st-p" gives "stp". The
// result goes into temporary file names, where it can add neither a dot nor a folder separator. It
// may be empty.
std::string sanitizedExtension(const std::string& fileName) {
    const std::string extension = kx::kxDirUtils::ExtractFileExtension(fileName, true, 1);
    std::string kept;
    for (char c : extension) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            kept += c;
        }
    }
    return kept;
}

// Copies byteCount bytes from startIndex on, or everything up to the end of the file when
// byteCount is 0. On false, message holds the reason and the target may hold part of the data.
bool copyBeforeLoad(const std::string& source, const std::string& target, uint64_t startIndex,
                    uint64_t byteCount, std::string& message) {
    // Affects the wording of the messages only; the copy loop goes by byteCount.
    const bool whole = startIndex == 0 && byteCount == 0;
    kx::kxIoDeviceFileStream input(source, kx::kxIoDevice::Read, false);
    if (!input.isOpen()) {
        message =
            (whole ? "Failed to copy file to temporary folder " : "Fail to open source file : ") + source;
        return false;
    }
    kx::kxIoDeviceFileStream output(target, kx::kxIoDevice::Write, true);
    if (!output.isOpen()) {
        message = (whole ? "Failed to copy file to temporary folder " : "Fail to open tmp file : ") + target;
        return false;
    }
    // A start beyond the end is refused: the file system would accept the seek.
    const bool sized = input.seek(0, kx::kxIoDeviceRandomAccess::FromEnd);
    const int64_t size = input.getCurrentPos();
    // sized is tested first, so size is used only after a seek that worked. A start equal to the
    // size passes: with a byteCount of 0 it yields an empty target, with any other it fails below
    // for lack of data.
    if (!sized || startIndex > uint64_t(size) ||
        !input.seek(int64_t(startIndex), kx::kxIoDeviceRandomAccess::FromBegin) ||
        uint64_t(input.getCurrentPos()) != startIndex) {
        message = "Fail to seek source file to " + std::to_string(startIndex);
        return false;
    }
    std::vector<char> buffer(kCopyBlock, 0);
    uint64_t copied = 0;
    for (;;) {
        // The last block is cut to what is left: 2500000 bytes are read as 1048576, 1048576 and
        // 402848.
        const size_t wanted =
            byteCount == 0 ? kCopyBlock : size_t(std::min<uint64_t>(byteCount - copied, kCopyBlock));
        const size_t read = input.readBytes(buffer.data(), wanted);
        // Tested before the byte count, because a failed read could pass for the short one that
        // marks the end of the file.
        if (input.hasDeviceError()) {
            message = "Fail to read source file : " + input.getDeviceErrorMsg();
            return false;
        }
        if (read > 0 && output.writeBytes(buffer.data(), read) != read) {
            message = (whole ? "Failed to copy file to temporary folder " : "Fail to write tmp file : ") +
                      output.getDeviceErrorMsg();
            return false;
        }
        copied += read;
        // Without a count, a short read means the end of the file; with one, the last byte asked
        // for ends the loop. A file of exactly 1048576 bytes therefore takes a second read, which
        // returns 0.
        if (byteCount == 0 ? read < wanted : copied == byteCount) {
            break;
        }
        // Reached only with a byteCount: the file ended before it was met.
        if (read < wanted) {
            message = "Fail to copy requested bytes count, not enough data";
            return false;
        }
    }
    // The closing is checked as well, since bytes still held back may fail to be written only
    // then.
    if (!output.close()) {
        message = "Fail to write tmp file : " + output.getDeviceErrorMsg();
        return false;
    }
    return true;
}

namespace {

kx::LoadMeshOptions loadOptions(const ipc::Job& job, kx::ConcurrentPool* pool) {
    kx::LoadMeshOptions options;
    options.loadAnnotations = job.extractannot;
    options.loadMetadata = job.extractmetadata;
    options.loadHiddenObjects = job.extracthiddenobjects;
    // Any level other than 0 counts as a request; the number itself is not passed on here.
    options.geometryLevelRequested = job.geometryLevel != 0;
    // This option and the next are the same for every job.
    options.keepInstanceDefinitions = true;
    options.generateMissingNormals = true;
    options.pool = pool;
    return options;
}

// The job's file on the local disk: path, name and extension.
struct LocalFile {
    std::string path;
    // The source's own name, even when path leads to a temporary file; loadStructureFile may give
    // it to the root.
    std::string name;
    // Sanitized and without a dot; it decides which driver is chosen.
    std::string extension;
};

// The job's file downloaded into the temporary folder (an http or https URL), or copied there first
// when the job asks so, or read where it is. False with errors when it cannot be had.
bool fetchLocalFile(const ipc::Job& job, const std::string& token, kx::http::HttpConnectionPool* httpPool,
                    std::list<std::string>& warnings, std::list<std::string>& errors,
                    kx::kxVariant::kxVariantMapImpl& timings, LocalFile& file) {
    // rfind from position 0 matches only at the very start. The test is case-sensitive, so a
    // scheme in capitals is taken for a local path.
    if (job.file.rfind("http://", 0) == 0 || job.file.rfind("https://", 0) == 0) {
        const ElapsedMs elapsed;
        kx::http::HttpUrl url(job.file);
        if (!url.isValid()) {
            errors.push_back("Fail to parse file url");
            return false;
        }
        // The last segment supplies the name and with it the extension that the driver is chosen
        // by, so a URL without one cannot be loaded.
        if (url.getPathSegments().empty() || url.getPathSegments().back().empty()) {
            errors.push_back("Fail to extract file name from file url");
            return false;
        }
        file.name = url.getPathSegments().back();
        file.extension = sanitizedExtension(file.name);
        // Only the extension comes from the URL; the token makes up the rest of the local name.
        file.path = kx::kxDirUtils::JoinPath(job.tempFolder, token + "." + file.extension);
        const bool fetched = download(job.file, file.path, httpPool, warnings, errors);
        // Recorded for a failed download too.
        timings["0-z http GET"] = elapsed();
        return fetched;
    }
    file.path = job.file;
    std::string folder;
    kx::kxDirUtils::SplitFolderFilename(job.file, folder, file.name);
    file.extension = sanitizedExtension(job.file);
    // Read in place: no copy is made and no timing entry added.
    if (!job.copyBeforeLoadFlag) return true;
    const ElapsedMs elapsed;
    const std::string target = kx::kxDirUtils::JoinPath(job.tempFolder, token + "." + file.extension);
    std::string message;
    const bool copied =
        copyBeforeLoad(job.file, target, job.copyBeforeLoadStartIdx, job.copyBeforeLoadByteCount, message);
    // Set even after a failed copy, but the false returned below keeps the path from being loaded.
    file.path = target;
    timings["0-z copy before load"] = elapsed();
    if (!copied) errors.push_back(message);
    return copied;
}

// The mesh driver of the extension, with the job's tessellation bounds when it is the CAD kit's
// (kit); null with errors when there is none.
kx::kxCoreMeshDriver* chooseDriver(const std::string& extension, const ipc::Job& job,
                                   std::list<std::string>& errors, kx::kxCtMeshDriver*& kit) {
    // Chosen with default options; the job's own options reach the driver later, in loadMeshes.
    kx::kxCoreMeshDriver* driver = kx::kxMeshManager::chooseLoadDriver(extension, kx::LoadMeshOptions());
    if (driver == nullptr) {
        errors.push_back("Driver missing for extension " + extension);
        return nullptr;
    }
    // Null for any other driver, which also tells loadRoot that there is no tessellation to read
    // back.
    kit = dynamic_cast<kx::kxCtMeshDriver*>(driver);
    if (kit != nullptr) {
        kx::kxCtMeshDriver::TesselationParameters minimum, maximum;
        minimum.sag = ipc::geometrySettingReal(job.geometrySettings, "tesselation/sag/min");
        minimum.angle = ipc::geometrySettingReal(job.geometrySettings, "tesselation/angle/min");
        maximum.sag = ipc::geometrySettingReal(job.geometrySettings, "tesselation/sag/max");
        maximum.angle = ipc::geometrySettingReal(job.geometrySettings, "tesselation/angle/max");
        // The bounds must be in place before loadRoot has this same driver load the file.
        kit->setTesselationParameters(minimum, maximum);
    }
    return driver;
}

// Why the driver loaded no single root: the system's reason when the file cannot be read, the
// driver's last message, or what it returned. (The probe does not wait for a FIFO's writer.)
std::string loadFailureReason(kx::kxCoreMeshDriver& driver, const LocalFile& file, size_t objectCount) {
    // O_CLOEXEC keeps the descriptor out of a program started meanwhile, and O_NOCTTY keeps a
    // terminal from becoming the controlling one of the process.
    const int probe = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (probe < 0) return "Cannot open " + file.path + " : " + std::strerror(errno);
    ::close(probe);
    // None or a single object falls through to the driver's last message, or to the general text
    // when it left none.
    if (objectCount > 1) return "The driver returned " + std::to_string(objectCount) + " root objects";
    if (!driver.getMessages().empty()) return driver.getMessages().back();
    return "The driver of extension '" + file.extension + "' could not read " + file.path;
}

// The file's one root spatial as driver loads it; its messages become warnings, its refusals
// errors. Null with errors when the load fails.
kx::kxPointer<kx::kxSpatial> loadRoot(kx::kxCoreMeshDriver& driver, kx::kxCtMeshDriver* kit,
                                      const LocalFile& file, const kx::LoadMeshOptions& options,
                                      std::list<std::string>& warnings, std::list<std::string>& errors,
                                      kx::kxVariant::kxVariantMapImpl& timings,
                                      kx::kxCtMeshDriver::TesselationParameters& tessellation,
                                      kx::MemoryAndCpuWatcher* watcher) {
    const ElapsedMs loadElapsed;
    std::vector<kx::kxPointer<kx::kxObject>> objects;
    const bool loaded = driver.loadMeshes(objects, file.path, nullptr, options);
    stamp(watcher, "File loaded");
    // Done before the outcome is tested, so that a failed load passes on its messages as well.
    for (const std::string& message : driver.getMessages()) {
        warnings.push_back(message);
    }
    if (kit != nullptr) {
        // The values the load really used, known only after it has run.
        tessellation = kit->getLastUsedTesselationParameters();
    }
    stamp(watcher, "loadMeshes done");
    timings["1- load"] = loadElapsed();
    // Exactly one root is accepted: none or two fail the load even when the driver reports
    // success.
    if (!loaded || objects.size() != 1) {
        errors.push_back("Error while loading file");
        for (const std::string& reference : driver.getRefusedReferences()) {
            errors.push_back(kx::kxCoreMeshDriver::refusalMessage(reference));
        }
        // Refused references explain the failure themselves, so the file is probed for a reason
        // only when there are none.
        if (driver.getRefusedReferences().empty())
            errors.push_back(loadFailureReason(driver, file, objects.size()));
        return nullptr;
    }
    // The root keeps its own reference, so it outlives the list of objects. An object that is not
    // a spatial gives null, which the caller treats like a failed load.
    kx::kxPointer<kx::kxSpatial> root(kx::DynamicCast<kx::kxSpatial>(objects[0].get()));
    if (!root) errors.push_back("Unexpected object returned by the driver");
    return root;
}

}  // namespace

bool loadStructureFile(const ipc::Job& job, const std::string& token, std::string& rootId, PsPartMap& parts,
                       SourceModelMap& sourceModels, std::list<std::string>& warnings,
                       std::list<std::string>& errors, Wm4::Box3<float>& aabb, uint32_t& inputUnit,
                       kx::kxVariant::kxVariantMapImpl& timings,
                       kx::kxCtMeshDriver::TesselationParameters& tessellation, kx::ConcurrentPool* pool,
                       kx::http::HttpConnectionPool* httpPool, kx::MemoryAndCpuWatcher* watcher) {
    // Reset first, so that an early failure or a driver without tessellation does not leave the
    // caller with values of an earlier load.
    tessellation = kx::kxCtMeshDriver::TesselationParameters();
    const kx::LoadMeshOptions options = loadOptions(job, pool);
    LocalFile file;
    bool result = false;
    kx::kxCtMeshDriver* kit = nullptr;
    kx::kxCoreMeshDriver* driver = nullptr;
    // The driver is looked up only after a successful fetch, since file.extension is filled in
    // there.
    if (fetchLocalFile(job, token, httpPool, warnings, errors, timings, file) &&
        (driver = chooseDriver(file.extension, job, errors, kit)) != nullptr) {
        kx::kxPointer<kx::kxSpatial> root =
            loadRoot(*driver, kit, file, options, warnings, errors, timings, tessellation, watcher);
        if (root) {
            const ElapsedMs postElapsed;
            // A root named after the temporary file gets the source's name back: with the token
            // t1, a root called t1.stp is renamed to file.name. An empty token is excluded because
            // find would match it in any name.
            if (!token.empty() && root->GetName().find(token) != std::string::npos) {
                root->SetName(file.name);
            }
            // Must come before the parts are built, so that they are made from the repaired and
            // scaled scene.
            prepareScene(job, root, driver, warnings, aabb, inputUnit, pool);
            // Cleared only once a root is loaded; after an earlier failure the caller's value is
            // still there.
            rootId.clear();
            PartDefinitionBuildContext context;
            // The context points at the caller's own lists and maps, so the results are written in
            // place and not copied back afterwards.
            context.warnings = &warnings;
            context.errors = &errors;
            context.rootDocId = &rootId;
            context.partDefinitions = &parts;
            context.sourceModels = &sourceModels;
            context.extractLinkMetadata = job.extractlinkmetadata;
            result = buildPartDefinitions(context, root, nullptr);
            // Leaves result as it is: unknown spatials add one warning, however many there were.
            if (context.unknownSpatialFound) {
                warnings.push_back("Encounter unknown spatial");
            }
            stamp(watcher, "Post load done");
            timings["2- post-load"] = postElapsed();
            stamp(watcher, "Post load done");
        }
    }
    stamp(watcher, "Loading ressources released");
    // Gives a failure without a reason a general text. The test looks at the whole list, so an
    // entry the caller had put there before the call also holds this text back.
    if (!result && errors.empty()) {
        errors.push_back("Fail to load file : " + file.path);
    }
    return result;
}

}  // namespace structure
}  // namespace server
}  // namespace tq
