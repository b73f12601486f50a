#pragma once
// SVG drivers and their manager.
//
// A driver loads and saves item trees for the file extensions it accepts (canLoad/canSave answer 2
// for "yes", 0 for "no"). Each load or save empties the driver's error list first and records one text
// per failing step; a driver object runs one load or save at a time.
//
// kxSvgIOManager::edit() is the process-wide manager. Its driver sequence is edited directly by the
// libraries that register drivers (they keep the ownership); nobody may load or save through the
// manager while the sequence is edited.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/kxIoDevice.h"
#include "kxSvg/kxSvgItems.h"
#include "kxSystem/kxDriverErrorList.h"
#include "kxSystem/kxProgressNotifier.h"

namespace kx {
namespace svg {

struct SaveOptions {
    std::string author;  // document author, empty for none
};

struct LoadOptions {
    // Longest SVG text read (once decompressed); a longer one is refused before it is all read.
    uint64_t maxTextBytes = uint64_t(512) << 20;
};

class kxCoreSvgIODriver {
public:
    kxCoreSvgIODriver() = default;
    kxCoreSvgIODriver(const kxCoreSvgIODriver&) = delete;
    kxCoreSvgIODriver& operator=(const kxCoreSvgIODriver&) = delete;
    virtual ~kxCoreSvgIODriver() = default;

    // deviceAndExtension: the device (may be null) and the lower-case extension without its dot.
    virtual int canLoad(const std::pair<kxIoDevice*, std::string>& deviceAndExtension,
                        const LoadOptions& options) const = 0;
    virtual int canSave(const std::string& extension, const SaveOptions& options) const = 0;

    // Opens path for reading and runs the device variant with its lower-case extension.
    virtual bool loadSvg(ItemInterfacePointer& item, const std::string& path,
                         kxProgressNotifierInterface* progress, const LoadOptions& options);
    // On success item holds the new tree; on failure it keeps its value. progress may be null.
    virtual bool loadSvg(ItemInterfacePointer& item, kxIoDevice& device, const std::string& extension,
                         kxProgressNotifierInterface* progress, const LoadOptions& options) = 0;
    // Creates (or empties) path and runs the device variant; a failed save may leave a partial file.
    virtual bool saveSvg(const ItemInterface& item, const std::string& path,
                         kxProgressNotifierInterface* progress, const SaveOptions& options);
    virtual bool saveSvg(const ItemInterface& item, kxIoDevice& device, const std::string& extension,
                         kxProgressNotifierInterface* progress, const SaveOptions& options) = 0;

    void addErrorMessage(const std::string& message) { mErrors.addErrorMessage(message); }
    void clearErrorMessages() { mErrors.clear(); }
    const kxDriverErrorList& getErrorList() const { return mErrors; }

private:
    kxDriverErrorList mErrors;  // texts of the last load or save
};

class kxSvgIOManager {
public:
    static kxSvgIOManager& edit();

    // Registered drivers, asked front to back; not owned.
    std::vector<kxCoreSvgIODriver*> drivers;

    kxCoreSvgIODriver* findLoader(kxIoDevice* device, const std::string& extension,
                                  const LoadOptions& options) const;
    kxCoreSvgIODriver* findSaver(const std::string& extension, const SaveOptions& options) const;

    // Load and save through the driver chosen by the path's lower-case extension. errors, when given,
    // receives the driver's texts joined by newlines, or "No svg driver for extension <ext>".
    bool load(ItemInterfacePointer& item, const std::string& path, kxProgressNotifierInterface* progress,
              const LoadOptions& options, std::string* errors = nullptr) const;
    bool save(const ItemInterface& item, const std::string& path, kxProgressNotifierInterface* progress,
              const SaveOptions& options, std::string* errors = nullptr) const;
    bool save(const ItemInterface& item, kxIoDevice& device, const std::string& extension,
              kxProgressNotifierInterface* progress, const SaveOptions& options,
              std::string* errors = nullptr) const;
    // The same saves; messages receives the driver's texts one by one (appended).
    bool saveSvg(const ItemInterface& item, const std::string& path, kxProgressNotifierInterface* progress,
                 const SaveOptions& options, std::vector<std::string>& messages) const;
    bool saveSvg(const ItemInterface& item, kxIoDevice& device, const std::string& extension,
                 kxProgressNotifierInterface* progress, const SaveOptions& options,
                 std::vector<std::string>& messages) const;
};

}  // namespace svg
}  // namespace kx
