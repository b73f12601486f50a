#pragma once
// The part of a buffer whose CPU data may be released and loaded again from a resource file.
//
// A buffer starts with its CPU data loaded and no resource file. releaseCPUData (on the buffer)
// frees the data and keeps its layout and size; kxRendererInterface::LoadCPUData reads it back
// from the resource file, which holds the buffer as one object stream (kxBaseStream::SaveObject).

#include <string>

namespace kx {

class kxDynamicLoadingResource {
public:
    virtual ~kxDynamicLoadingResource() = default;

    bool isCPUDataLoaded() const { return mCPUDataLoaded; }
    // The file the data is loaded from; empty when there is none.
    const std::string& getResourceFilePath() const { return mResourceFilePath; }
    void setResourceFilePath(const std::string& path) { mResourceFilePath = path; }
    // target takes this resource's stream information (its resource file).
    void copyStreamInfo(kxDynamicLoadingResource& target) const {
        target.mResourceFilePath = mResourceFilePath;
    }

protected:
    void setCPUDataLoaded(bool loaded) { mCPUDataLoaded = loaded; }

private:
    std::string mResourceFilePath;  // where released data comes back from, empty when nowhere
    bool mCPUDataLoaded = true;     // the data array is present
};

}  // namespace kx
