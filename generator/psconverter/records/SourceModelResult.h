#pragma once

#include <string>
#include <vector>

#include "kxSystem/kxVariant.h"
#include "skimwaveCore/zqSourceModelBlobInfo.h"

// Outcome of one source model.
struct SourceModelResult {
    std::string error;    // empty on success
    std::string message;  // why the model is empty
    kx::kxVariant::kxVariantMapImpl statistics;
    std::vector<char> hdData;  // ".brreb" bytes when kept in memory
    std::string hdPath;        // ".brreb" file, empty when in memory
    std::vector<char> blobData;
    std::string blobPath;
    zq::SourceModelBlobInfo blobInfo;
    bool empty = false;

    bool succeeded() const { return error.empty(); }
};
