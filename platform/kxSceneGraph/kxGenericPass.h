#pragma once
// The pass framework: the per-frame rendering context, passes, meta passes (a pass running a
// sub-pipeline) and the pipeline that runs its passes in order on one context.
//
// Compilation: before its first run (and after a pass was added or another configuration chosen),
// the pipeline gives each pass of its active configuration the compile context in run order:
// inOutVariableResolution, then compilePass; a meta pass then declares its sub-pipeline's globals
// (declareGlobalVariableForSubPipeline) and its sub-pipeline compiles on the same context. A pass
// publishes addresses of its own members with DeclareOutputVariable; a later pass receives the
// address of the latest declaration of the same name and type text through ResolveInputVariable.
//
// A pipeline run gives each pass of the active configuration the context, then calls begin(flag),
// run() and end(flag, wait, check) with the pipeline's wait and check settings. Passes run on the
// thread of the GL context.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kxSceneGraph/kxObject.h"
#include "kxSceneGraph/kxPointer.h"

namespace kx {

class kxEngineInterface;
class kxGenericPass;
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

// What a pipeline compilation collects: the variables published so far, in declaration order, and
// one text per required input that no earlier pass published.
class kxPipelineCompileContext {
public:
    struct Variable {
        std::string name;
        std::string type;   // the type text both sides agree on, e.g. "kxFBODescriptor const*"
        void* address;      // owned by the declaring pass
        std::string owner;  // name of the declaring pass
    };
    std::vector<Variable> variables;
    std::vector<std::string> errors;
    const kxGenericPass* currentPass = nullptr;  // the pass being compiled, for the messages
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
    // Declares and resolves the pass's pipeline variables; the base does nothing. context is never
    // null when the pipeline calls it.
    virtual void inOutVariableResolution(kxPipelineCompileContext* context) { (void)context; }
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

    // The configuration every pipeline starts in: all its passes.
    static const char* const kStandardConfiguration;  // "standard"

    kxPipeline();
    ~kxPipeline() override;

    // Appends a pass (one reference held); null is ignored. The pipeline compiles again before its
    // next run.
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

    // Runs every pass of the active configuration in order on context, compiling first when needed;
    // false for a null context.
    bool run(kxGenericRenderingContext* context, bool flag);
    // Compiles on a fresh context (see the file comment); false when a required input is missing,
    // each one logged at CRITICAL level. The passes run all the same: missing inputs stay null.
    bool compile();
    // Compiles the active configuration's passes on context (a meta pass's sub-pipeline is compiled
    // this way, on its parent's context).
    void compile(kxPipelineCompileContext& context);
    bool isCompiled() const { return mCompiled; }
    // Errors of the last compile(): one text per missing input.
    const std::vector<std::string>& getCompileErrors() const { return mCompileErrors; }

    // Configurations: a name and the names of the passes that run in it, in pipeline order.
    // Defining "standard" again replaces the all-passes default.
    void setConfiguration(const std::string& name, const std::vector<std::string>& passNames);
    bool hasConfiguration(const std::string& name) const;
    // A copy of the active configuration's name.
    std::string getActiveConfiguration() const { return mActiveConfiguration; }
    // Makes name the active configuration; false (WARNING line, nothing changed) for an unknown one.
    // A change of configuration compiles again: at once with compileNow, else before the next run.
    bool activateConfiguration(const std::string& name, bool compileNow);
    // True when pass runs in the active configuration.
    bool isPassActive(const kxGenericPass* pass) const;

    // Publishes address under name and type (both non-empty) for the passes compiled after the
    // caller; false (and nothing published) for a null context or address or an empty name.
    static bool DeclareOutputVariable(const std::string& name, const std::string& type, void* address,
                                      kxPipelineCompileContext* context);
    // Fills *slot with the latest address published under name and type. A missing variable leaves
    // *slot null; unless optional it is a compile error (logged at CRITICAL level, the type text of a
    // variable of the same name quoted when only the type differs). False when *slot stays null.
    static bool ResolveInputVariable(const std::string& name, const std::string& type, void** slot,
                                     kxPipelineCompileContext* context, bool optional);
    template <class T>
    static bool ResolveInputVariable(const std::string& name, const std::string& type, T** slot,
                                     kxPipelineCompileContext* context, bool optional) {
        void* address = nullptr;
        const bool found = ResolveInputVariable(name, type, &address, context, optional);
        *slot = static_cast<T*>(address);
        return found;
    }

private:
    std::vector<kxPointer<kxGenericPass>> mPasses;  // in run order
    // Configuration name -> pass names; "standard" without an entry runs every pass.
    std::map<std::string, std::vector<std::string>> mConfigurations;
    std::string mActiveConfiguration;
    std::vector<std::string> mCompileErrors;
    bool mCompiled = false;
    bool mWait = false;
    bool mCheck = true;
};

}  // namespace kx
