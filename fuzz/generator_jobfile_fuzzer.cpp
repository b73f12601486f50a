// Drives the build job-file reading: kx::json::Json2Variant::LoadFromString, then
// tq::server::BackendParametersParser::ValidateGeneratorJobFile and
// BackendParametersParser::parseBuildParameters on the "build/buildparameters" section (validated
// or not), over arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "generator/context/BackendParametersParser.h"
#include "gravik/kxJson2Variant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kx::kxVariant value;
    std::string error;
    // toMap() is dereferenced below, so a scalar or an array at the top level has to stop here.
    if (!kx::json::Json2Variant::LoadFromString(text, value, error) || !value.isMap()) {
        return 0;
    }
    // The verdict is dropped on purpose, so the parser below also meets maps that the check
    // refuses.
    tq::server::BackendParametersParser::ValidateGeneratorJobFile(*value.toMap(), error);
    const kx::kxVariant* section = value.toMap()->findPath("build/buildparameters", '/');
    tq::server::BuildParameters parameters;
    // Without a map at that path the whole document serves as the section:
    // {"build":{"buildparameters":3}} is passed as it stands.
    tq::server::BackendParametersParser::parseBuildParameters(
        parameters, section != nullptr && section->isMap() ? *section->toMap() : *value.toMap());
    return 0;
}
