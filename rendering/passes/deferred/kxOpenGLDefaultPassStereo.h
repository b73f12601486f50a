#pragma once
// A meta pass that renders its sub-pipeline once per eye of a stereo camera made from the frame's
// camera: the left eye into GL_BACK_LEFT, the right eye into GL_BACK_RIGHT, both in the sub-pipeline's
// "standard" configuration. Afterwards the frame's camera, the sub-pipeline's configuration and the
// draw buffer are the ones it found. The context must be quad-buffered for the right eye to show.
// GL context thread only.

#include <string>

#include "kxSceneGraph/kxStereoCamera.h"
#include "rendering/kxOpenGLPass.h"

namespace kx {

class kxOpenGLDefaultPassStereo : public kxOpenGLMetaPass {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    explicit kxOpenGLDefaultPassStereo(const std::string& name);
    ~kxOpenGLDefaultPassStereo() override;

    // For the client to set the eye separation.
    kxStereoCamera& getStereoCamera() { return stereoCamera; }

    void run() override;
    void inOutVariableResolution(kxPipelineCompileContext*) override {}
    void declareGlobalVariableForSubPipeline(kxPipeline*, kxPipelineCompileContext&) override {}

protected:
    // glDrawBuffer(buffer).
    virtual void selectDrawBuffer(unsigned buffer);

private:
    kxStereoCamera stereoCamera;
};

}  // namespace kx
