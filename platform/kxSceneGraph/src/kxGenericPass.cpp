#include "kxSceneGraph/kxGenericPass.h"

namespace kx {

const kxRtti kxGenericPass::TYPE("kx.kxGenericPass", &kxObject::TYPE);
const kxRtti kxGenericMetaPass::TYPE("kx.kxGenericMetaPass", &kxGenericPass::TYPE);
const kxRtti kxPipeline::TYPE("kx.kxPipeline", &kxObject::TYPE);

kxGenericRenderingContext::~kxGenericRenderingContext() = default;

kxGenericPass::kxGenericPass(const std::string& name) { SetName(name); }
kxGenericPass::~kxGenericPass() = default;

std::string kxGenericPass::getStats() const { return GetName() + ": " + std::to_string(mRunCount) + " runs"; }

void kxGenericPass::end(bool /*flag*/, bool /*wait*/, bool /*check*/) { ++mRunCount; }

kxGenericMetaPass::kxGenericMetaPass(const std::string& name) : kxGenericPass(name) {}
kxGenericMetaPass::~kxGenericMetaPass() = default;

void kxGenericMetaPass::setSubPipeline(kxPipeline* pipeline, bool flag) {
    mSubPipeline = pipeline;
    mSubPipelineFlag = flag;
}

kxPipeline::kxPipeline() = default;
kxPipeline::~kxPipeline() = default;

void kxPipeline::addPass(kxGenericPass* pass) {
    if (pass != nullptr) {
        mPasses.emplace_back(pass);
    }
}

bool kxPipeline::run(kxGenericRenderingContext* context, bool flag) {
    if (context == nullptr) {
        return false;
    }
    for (const kxPointer<kxGenericPass>& pass : mPasses) {
        pass->setCurrentContext(context);
        pass->begin(flag);
        pass->run();
        pass->end(flag, mWait, mCheck);
    }
    return true;
}

void kxPipeline::compile(kxPipelineCompileContext& context) {
    for (const kxPointer<kxGenericPass>& pass : mPasses) {
        pass->compilePass(context);
    }
}

}  // namespace kx
