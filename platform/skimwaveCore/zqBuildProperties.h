#pragma once
// The properties of a build as the directory sends them with a job's data session: a JSON object kept
// as a variant map, with typed reads of its members.

#include <cstdint>
#include <string>

#include "kxSystem/kxVariant.h"
#include "wm4/Wm4Vector3.h"

namespace zq {

class zqBuildProperties {
public:
    zqBuildProperties() = default;
    // Replaces the properties by a copy of map. Always true.
    bool initFromMap(const kx::kxVariant::kxVariantMapImpl& map);
    const kx::kxVariant::kxVariantMapImpl& getMap() const { return mProperties; }
    // A member by "/" path; null when missing.
    const kx::kxVariant* find(const std::string& path) const { return mProperties.findPath(path.c_str()); }
    // A text member, or fallback when missing or not a text.
    std::string getText(const std::string& path, const std::string& fallback = std::string()) const;
    int64_t getInteger(const std::string& path, int64_t fallback = 0) const;

    // "buildid", "projectid", "geometrypoolid"; empty when missing.
    std::string getBuildId() const { return getText("buildid"); }
    std::string getProjectId() const { return getText("projectid"); }
    std::string getGeometryPoolId() const { return getText("geometrypoolid"); }
    // zqUnit code of "unit"; millimetres when missing.
    uint32_t getBuildUnit() const;
    // zq::NormalFormat of "normalformat"; 4 (leave as stored) when missing or unknown.
    uint32_t getNormalFormat() const;
    // "modelframe"'s "up" and "front" (lists of three numbers); (0, 0, 1) and (1, 0, 0) when missing,
    // not three finite numbers or zero.
    Wm4::Vector3<float> getModelFrameUp() const;
    Wm4::Vector3<float> getModelFrameFront() const;

private:
    kx::kxVariant::kxVariantMapImpl mProperties;  // the object as received
};

}  // namespace zq
