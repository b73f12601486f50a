#pragma once
// The pass framework: the per-frame rendering context, passes, meta passes (a pass running a
// sub-pipeline) and the pipeline that runs its passes in order on one context.
//
// A pipeline run gives each pass the context, then calls begin(flag), run() and end(flag, wait,
// check) with the pipeline's wait and check settings. Passes run on the thread of the GL context.

#include <cstdint>
#include <string>
#include <vector>

#include "kxSceneGraph/kxObject.h"
#include "kxSceneGraph/kxPointer.h"

namespace kx {

class kxEngineInterface;
class kxPipeline;

class kxGenericRenderingContext {
public:
    explicit kxGenericRenderingContext(kxEngineInterface& engine) : mEngine(&engine) {}
    kxGenericRenderingContext(const kxGenericRenderingContext&) = default;
    kxGenericRenderingContext& operator=(const kxGenericRenderingContext&) = default;
    virtual ~kxGenericRenderingContext();

    kxEngineInterface& getEngine() const { return *mEngine; }

private:
    kxEngineInterface* mEngine;  // not owned
};

// What a pipeline compilation collects from its passes (their declared variables).
class kxPipelineCompileContext {
public:
    std::vector<std::string> variables;
};

class kxGenericPass : public kxObject {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    explicit kxGenericPass(const std::string& name);
    ~kxGenericPass() override;

    // Counters of the pass: runs so far.
    virtual std::string getStats() const;
    virtual void setCurrentContext(kxGenericRenderingContext* context) { (void)context; }
    virtual void initializeImplementation() {}
    virtual void begin(bool flag) { (void)flag; }
    virtual void finalize() {}
    virtual void run() = 0;
    virtual void end(bool flag, bool wait, bool check);
    virtual void inOutVariableResolution() {}
    virtual void compilePass(kxPipelineCompileContext& context) { (void)context; }

    // The name of the pass's type record.
    const char* getTypeName() const { return GetType().GetName(); }
    uint64_t getRunCount() const { return mRunCount; }

private:
    friend class kxPipeline;
    uint64_t mRunCount = 0;  // ended runs
};

class kxGenericMetaPass : public kxGenericPass {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    explicit kxGenericMetaPass(const std::string& name);
    ~kxGenericMetaPass() override;

    // Takes a reference; the flag is kept for the subclasses.
    virtual void setSubPipeline(kxPipeline* pipeline, bool flag);
    virtual void declareGlobalVariableForSubPipeline(kxPipeline* pipeline,
                                                     kxPipelineCompileContext& context) {
        (void)pipeline;
        (void)context;
    }
    kxPipeline* getSubPipeline() const { return mSubPipeline.get(); }

protected:
    kxPointer<kxPipeline> mSubPipeline;  // may be empty
    bool mSubPipelineFlag = false;
};

class kxPipeline : public kxObject {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxPipeline();
    ~kxPipeline() override;

    // Appends a pass (one reference held); null is ignored.
    void addPass(kxGenericPass* pass);
    int getPassCount() const { return int(mPasses.size()); }
    kxGenericPass* getPass(int index) const {
        return index >= 0 && index < getPassCount() ? mPasses[size_t(index)].get() : nullptr;
    }
    // Flags given to every pass's end: wait for the GPU work, check for GL errors.
    void setEndFlags(bool wait, bool check) {
        mWait = wait;
        mCheck = check;
    }

    // Runs every pass in order on context; false for a null context.
    bool run(kxGenericRenderingContext* context, bool flag);
    // compilePass of every pass.
    void compile(kxPipelineCompileContext& context);

private:
    std::vector<kxPointer<kxGenericPass>> mPasses;  // in run order
    bool mWait = false;
    bool mCheck = true;
};

}  // namespace kx
