/*
 * Runs an ordered list of rendering passes and connects their inputs to the outputs of other
 * passes. Compilation walks the active passes in order with a shared context, in which outputs are
 * declared and inputs looked up by name and type. Named configurations choose which passes are
 * active. Adding a pass or changing the active configuration marks the pipeline as uncompiled, and
 * the next run compiles it again.
 */
#include "kxSceneGraph/kxGenericPass.h"

#include <algorithm>

#include "kxSystem/kxLogObject.h"

namespace kx {

const kxRtti kxGenericPass::TYPE("kx.kxGenericPass", &kxObject::TYPE);
const kxRtti kxGenericMetaPass::TYPE("kx.kxGenericMetaPass", &kxGenericPass::TYPE);
const kxRtti kxPipeline::TYPE("kx.kxPipeline", &kxObject::TYPE);
const char* const kxPipeline::kStandardConfiguration = "standard";

kxGenericRenderingContext::~kxGenericRenderingContext() = default;

kxGenericPass::kxGenericPass(const std::string& name) { SetName(name); }
kxGenericPass::~kxGenericPass() = default;

std::string kxGenericPass::getStats() const { return GetName() + ": " + std::to_string(mRunCount) + " runs"; }

// Counts the runs reported by getStats().
void kxGenericPass::end(bool /*flag*/, bool /*wait*/, bool /*check*/) { ++mRunCount; }

kxGenericMetaPass::kxGenericMetaPass(const std::string& name) : kxGenericPass(name) {}
kxGenericMetaPass::~kxGenericMetaPass() = default;

void kxGenericMetaPass::setSubPipeline(kxPipeline* pipeline, bool flag) {
    mSubPipeline = pipeline;
    mSubPipelineFlag = flag;
}

kxPipeline::kxPipeline() : mActiveConfiguration(kStandardConfiguration) {}
kxPipeline::~kxPipeline() = default;

void kxPipeline::addPass(kxGenericPass* pass) {
    if (pass != nullptr) {
        mPasses.emplace_back(pass);
        mCompiled = false;
    }
}

bool kxPipeline::run(kxGenericRenderingContext* context, bool flag) {
    if (context == nullptr) {
        return false;
    }
    if (!mCompiled) {
        // Compile errors are kept in mCompileErrors and do not stop the run.
        compile();
    }
    for (const kxPointer<kxGenericPass>& pass : mPasses) {
        if (!isPassActive(pass.get())) {
            continue;
        }
        pass->setCurrentContext(context);
        pass->begin(flag);
        pass->run();
        pass->end(flag, mWait, mCheck);
    }
    return true;
}

bool kxPipeline::compile() {
    kxPipelineCompileContext context;
    // The context lives only for this compilation; just its error list is kept.
    compile(context);
    mCompileErrors = std::move(context.errors);
    return mCompileErrors.empty();
}

void kxPipeline::compile(kxPipelineCompileContext& context) {
    for (const kxPointer<kxGenericPass>& pass : mPasses) {
        if (!isPassActive(pass.get())) {
            continue;
        }
        // Has to be set before the pass resolves its variables, as declarations and error messages
        // take the pass name from it.
        context.currentPass = pass.get();
        pass->inOutVariableResolution(&context);
        pass->compilePass(context);
        kxGenericMetaPass* meta = DynamicCast<kxGenericMetaPass>(pass.get());
        if (meta != nullptr && meta->getSubPipeline() != nullptr) {
            meta->declareGlobalVariableForSubPipeline(meta->getSubPipeline(), context);
            // The sub-pipeline compiles into the same context: it sees variables declared so far,
            // later outer passes see its own, and its errors end up in the outer list. It resets
            // currentPass, which the next iteration sets again.
            meta->getSubPipeline()->compile(context);
        }
    }
    context.currentPass = nullptr;
    mCompiled = true;
}

void kxPipeline::setConfiguration(const std::string& name, const std::vector<std::string>& passNames) {
    mConfigurations[name] = passNames;
    if (name == mActiveConfiguration) {
        mCompiled = false;
    }
}

bool kxPipeline::hasConfiguration(const std::string& name) const {
    return name == kStandardConfiguration || mConfigurations.count(name) != 0;
}

bool kxPipeline::activateConfiguration(const std::string& name, bool compileNow) {
    if (!hasConfiguration(name)) {
        KX_LOG_WARNING("pipeline") << "Unknown pipeline configuration \"" << name << "\"; \""
                                   << mActiveConfiguration << "\" stays active";
        return false;
    }
    if (name != mActiveConfiguration) {
        mActiveConfiguration = name;
        mCompiled = false;
    }
    // A return value of true means the configuration is active, not that compilation was free of
    // errors.
    if (compileNow && !mCompiled) {
        compile();
    }
    return true;
}

bool kxPipeline::isPassActive(const kxGenericPass* pass) const {
    auto found = mConfigurations.find(mActiveConfiguration);
    // No stored list means no filter, so all passes are active until "standard" is given a list of
    // its own.
    if (found == mConfigurations.end()) {
        return true;  // "standard" by default
    }
    const std::vector<std::string>& names = found->second;
    // The list only filters; order still comes from addPass(). With passes A, B, C and the list
    // {C, A}, A runs before C.
    return pass != nullptr && std::find(names.begin(), names.end(), pass->GetName()) != names.end();
}

bool kxPipeline::DeclareOutputVariable(const std::string& name, const std::string& type, void* address,
                                       kxPipelineCompileContext* context) {
    if (context == nullptr || address == nullptr || name.empty()) {
        return false;
    }
    const std::string owner =
        context->currentPass != nullptr ? context->currentPass->GetName() : std::string();
    // Only the address is stored, so the variable has to stay in place for as long as passes use
    // it.
    context->variables.push_back({name, type, address, owner});
    return true;
}

bool kxPipeline::ResolveInputVariable(const std::string& name, const std::string& type, void** slot,
                                      kxPipelineCompileContext* context, bool optional) {
    if (slot == nullptr) {
        return false;
    }
    *slot = nullptr;
    if (context == nullptr) {
        return false;
    }
    const kxPipelineCompileContext::Variable* sameName = nullptr;
    // Searching backwards makes the latest matching declaration win: if two earlier passes declare
    // the same name and type, the input is bound to the second one.
    for (auto v = context->variables.rbegin(); v != context->variables.rend(); ++v) {
        if (v->name != name) {
            continue;
        }
        if (v->type == type) {
            *slot = v->address;
            return true;
        }
        // Remembers the latest declaration with the right name but another type, only to make the
        // error message more precise.
        if (sameName == nullptr) {
            sameName = &*v;
        }
    }
    // A missing optional input is neither logged nor recorded; the caller sees false and a null
    // slot.
    if (optional) {
        return false;
    }
    std::string message = "Pipeline input \"" + name + "\" of type \"" + type + "\"";
    if (context->currentPass != nullptr) {
        message += " of pass \"" + context->currentPass->GetName() + "\"";
    }
    message += sameName != nullptr
                   ? " is declared with type \"" + sameName->type + "\" by \"" + sameName->owner + "\""
                   : " is declared by no earlier pass";
    KX_LOG_CRITICAL("pipeline") << message;
    context->errors.push_back(message);
    return false;
}

}  // namespace kx
