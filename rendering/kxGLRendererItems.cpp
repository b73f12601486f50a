// Drawing one geometry of a batch, the item callbacks that feed its uniforms, and the light
// batches.
#include <GL/glew.h>

#include "kxSceneGraph/kxGeometry.h"
#include "rendering/kxBatchContexts.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/shaders/kxShaderMgr.h"
#include "wm4/Wm4Math.h"

namespace kx {

// Draws up to three kinds of primitive for one geometry, one pass per index buffer: pass 0 the
// main buffer, pass 1 the second buffer as quads, and from pass 2 on the further buffers as quad
// strips. The vertex buffer must already be loaded and enabled, as drawBasicBatch does, because
// only index buffers are handled here. A null geometry returns before either callback runs.
void kxGLRenderer::drawGenericGeometryImplementation(kxOpenGLPassRenderingContext* context,
                                                     kxGeometry* geometry, unsigned& unit, kxItemCallback pre,
                                                     kxItemCallback post, kxBatchData* batchData) {
    if (geometry == nullptr) {
        return;
    }
    // The two fixed buffers are counted even when they are null, so pass numbers keep their
    // meaning. With three further buffers there are 5 passes, and pass 4 reads FurtherIBuffers[4 -
    // 2], the last one.
    const size_t passes = 2 + geometry->FurtherIBuffers.size();
    for (size_t pass = 0; pass < passes; ++pass) {
        kxIndexBuffer* indices = pass == 0   ? geometry->getIBuffer()
                                 : pass == 1 ? geometry->getSecondIBuffer()
                                             : geometry->FurtherIBuffers[pass - 2].get();
        // Runs before the null test on the index buffer, so a geometry without a main buffer still
        // gets its uniforms set for the quads and strips that follow. The test on pass 0 keeps it
        // to one call per geometry.
        if (pass == 0 && pre != nullptr) {
            pre(context, geometry, unit, batchData);
        }
        // An absent buffer has nothing to draw.
        if (indices == nullptr) {
            continue;
        }
        // The data has to be on the GPU before the buffer is enabled for the draw call below.
        loadGPUData(indices, true);
        enableIBuffer(indices);
        if (pass == 0) {
            drawGeometry(static_cast<kxBaseGeometry*>(geometry), 1);
        } else {
            drawGeometry(pass == 1 ? GL_QUADS : GL_QUAD_STRIP, geometry->getVBuffer(), indices, 1);
        }
    }
    // Called once after the last pass, even if no index buffer was present, so it pairs with pre
    // for a non-null geometry.
    if (post != nullptr) {
        post(context, geometry, unit, batchData);
    }
}

// Self-contained draw without callbacks: it loads, enables, draws and disables both buffers
// itself, so the caller has nothing to bind. Shader and uniforms must be set beforehand. A
// geometry lacking either buffer is skipped before any GL state changes.
void kxGLRenderer::drawBasicGeometry(kxBaseGeometry* geometry) {
    if (geometry == nullptr || geometry->getVBuffer() == nullptr || geometry->getIBuffer() == nullptr) {
        return;
    }
    loadGPUData(geometry->getVBuffer(), true);
    enableVBuffer(geometry->getVBuffer());
    loadGPUData(geometry->getIBuffer(), true);
    enableIBuffer(geometry->getIBuffer());
    drawGeometry(geometry, 1);
    disableVBuffer(geometry->getVBuffer());
    disableIBuffer();
}

// Binds each item's vertex buffer and leaves the index buffers and callbacks to
// drawGenericGeometryImplementation. Items that are not a kxGeometry, or have no vertex buffer,
// are passed over without their callbacks being called.
void kxGLRenderer::drawBasicBatch(const std::vector<kxRenderableSpatial*>& items,
                                  kxOpenGLPassRenderingContext* context, kxItemCallback pre,
                                  kxItemCallback post, kxBatchData* batchData) {
    // Remembers the buffer enabled most recently. Buffers are not disabled between items; the
    // clean-up after the loop happens once, and not at all if every item was skipped.
    kxVertexBuffer* last = nullptr;
    for (kxRenderableSpatial* item : items) {
        kxGeometry* geometry = DynamicCast<kxGeometry>(item);
        if (geometry == nullptr || geometry->getVBuffer() == nullptr) {
            continue;
        }
        last = geometry->getVBuffer();
        loadGPUData(last, true);
        enableVBuffer(last);
        // Restarts at 0 for each item, so texture units taken by one geometry don't add up over
        // the batch. The callbacks receive it by reference and may advance it.
        unsigned unit = 0;
        drawGenericGeometryImplementation(context, geometry, unit, pre, post, batchData);
    }
    if (last != nullptr) {
        disableVBuffer(last);
        disableIBuffer();
    }
}

void kxGLRenderer::drawKxGeometryImplementation(kxOpenGLPassRenderingContext* context, kxGeometry* geometry,
                                                unsigned& counter, kxItemCallback pre, kxItemCallback post,
                                                kxBatchData* batchData) {
    drawGenericGeometryImplementation(context, geometry, counter, pre, post, batchData);
}

// Unlike the generic path, this makes a single draw call for the base geometry and neither loads
// nor enables buffers, nor looks at the second or further index buffers. Both callbacks run even
// when instanceCount is 0, so state that post undoes stays balanced with pre.
void kxGLRenderer::drawInstancedKxGeometryImplementation(kxOpenGLPassRenderingContext* context,
                                                         kxGeometry* geometry, unsigned& counter,
                                                         kxItemCallback pre, kxItemCallback post,
                                                         kxBatchData* batchData, unsigned instanceCount) {
    if (geometry == nullptr) {
        return;
    }
    if (pre != nullptr) {
        pre(context, geometry, counter, batchData);
    }
    if (instanceCount > 0) {
        drawGeometry(static_cast<kxBaseGeometry*>(geometry), instanceCount);
    }
    if (post != nullptr) {
        post(context, geometry, counter, batchData);
    }
}

namespace {
// Tolerates a missing context or manager as well as a missing shader. A non-null result therefore
// also proves that context and its shaderManager are non-null, which callers below rely on when
// they use context without another test.
kxShader* currentOf(const kxOpenGLPassRenderingContext* context) {
    return context != nullptr && context->shaderManager != nullptr ? context->shaderManager->getCurrent()
                                                                   : nullptr;
}
kxShaderMgr* managerOf(const kxOpenGLPassRenderingContext* context) {
    return context != nullptr ? context->shaderManager : nullptr;
}
}  // namespace

// Sends the transform alone. Textures and material stay as they are and the texture unit is not
// touched, hence the unnamed parameter.
void kxGLRenderer::PreBasicPass(kxOpenGLPassRenderingContext* context, kxRenderableSpatial* item, unsigned&,
                                kxBatchData*) {
    SendTransMatrix(context, item, managerOf(context));
}

// Sets up textures, then material, then matrices and colour for one item. An item that is not a
// kxBaseGeometry passes null texture and material states on instead of being skipped, so its
// matrices are still sent.
void kxGLRenderer::PreClassicPass(kxOpenGLPassRenderingContext* context, kxRenderableSpatial* item,
                                  unsigned& unit, kxBatchData*) {
    kxShaderMgr* manager = managerOf(context);
    const kxBaseGeometry* base = DynamicCast<kxBaseGeometry>(item);
    EnableTextures(base != nullptr ? base->getTextureState() : nullptr, unit);
    SetMaterialToRenderer(manager, base != nullptr ? base->getMaterialState() : nullptr);
    SendMatricesAndColorToShader(context, manager, item);
    const kxGeometry* geometry = DynamicCast<kxGeometry>(item);
    kxShader* shader = currentOf(context);
    if (geometry != nullptr && shader != nullptr) {
        // Bits 4 to 19 of renderFlags name the cut planes this geometry ignores, and planes
        // outside the valid mask are always added. For example, renderFlags 0x50 gives 5; with a
        // valid mask of 0x7 the result is 0xFFFFFFF8 | 5 = 0xFFFFFFFD, so only plane bit 1 still
        // cuts.
        const uint32_t excluded = ((geometry->renderFlags >> 4) & 0xFFFFu) | ~sValidCutPlanesMask;
        // The cast keeps the bit pattern, so the shader has to read the value as flags; it is
        // negative whenever bit 31 is set.
        glUniform1i(shader->getUniformLocation("ExcludedCutPlaneFlags"), int32_t(excluded));
    }
}

// Counterpart of PreClassicPass that sends projection, view and combined matrices as separate
// uniforms. Anything that is not a kxBaseGeometry is left alone entirely.
void kxGLRenderer::PreClassicPassInstanced(kxOpenGLPassRenderingContext* context, kxRenderableSpatial* item,
                                           unsigned& unit, kxBatchData*) {
    kxBaseGeometry* base = DynamicCast<kxBaseGeometry>(item);
    if (base == nullptr) {
        return;
    }
    EnableTextures(base->getTextureState(), unit);
    SetMaterialToRenderer(managerOf(context), base->getMaterialState());
    kxShader* shader = currentOf(context);
    // Textures and material are already applied at this point; without a shader or camera only the
    // matrix uniforms are left out. The context needs no test of its own, since a non-null shader
    // implies it.
    if (shader == nullptr || context->camera == nullptr) {
        return;
    }
    const float* view = static_cast<const float*>(context->camera->getViewMatrix());
    const float* projection = static_cast<const float*>(context->camera->getProjectionMatrix());
    glUniformMatrix4fv(shader->getUniformLocation("ProjMatrix"), 1, GL_FALSE, projection);
    glUniformMatrix4fv(shader->getUniformLocation("ViewMatrix"), 1, GL_FALSE, view);
    float world[16];
    const kxGeometry* geometry = DynamicCast<kxGeometry>(item);
    // A kxGeometry supplies its 16 floats ready-made, while other base geometries have them built
    // from their world transformation. Both must follow the row-vector convention that the product
    // below expects.
    if (geometry != nullptr) {
        std::copy(geometry->getWorldMatrix(), geometry->getWorldMatrix() + 16, world);
    } else {
        GetRowVectorMatrix(base->getWorldTransformation(), world);
    }
    // Row vectors are multiplied from the left, so the order is world, view, projection. Such a
    // matrix stored by rows has the same memory layout as its column-vector transpose stored by
    // columns, which is why it is uploaded with GL_FALSE.
    const Wm4::Matrix4<float> product = Wm4::Matrix4<float>(world, true) * context->camera->getViewMatrix() *
                                        context->camera->getProjectionMatrix();
    glUniformMatrix4fv(shader->getUniformLocation("TransMatrix"), 1, GL_FALSE,
                       static_cast<const float*>(product));
}

// Adds the context's ambient colour to what PreClassicPass sends. The uniform name is spelled
// "Ambiant" and has to match the shader source exactly.
void kxGLRenderer::UberSiPass(kxOpenGLPassRenderingContext* context, kxRenderableSpatial* item,
                              unsigned& unit, kxBatchData* batchData) {
    if (kxShader* shader = currentOf(context)) {
        const Wm4::ColorRGB& ambient = context->ambientColor;
        glUniform3f(shader->getUniformLocation("Ambiant"), ambient[0], ambient[1], ambient[2]);
    }
    PreClassicPass(context, item, unit, batchData);
}

void kxGLRenderer::SubSendLightDataToTransparentShaderUber(kxOpenGLPassRenderingContext*,
                                                           kxRenderableSpatial*, unsigned&, kxBatchData*) {}

// Per-item callback for the transparent batches in drawUberLight. It sets the blend state again
// for each item, so it doesn't depend on what an earlier item or batch left behind.
void kxGLRenderer::SendLightDataToTransparentShaderUber(kxOpenGLPassRenderingContext* context,
                                                        kxRenderableSpatial* item, unsigned& unit,
                                                        kxBatchData* batchData) {
    SubSendLightDataToTransparentShaderUber(context, item, unit, batchData);
    glEnable(GL_BLEND);
    // Colour is blended by source alpha, but alpha accumulates as coverage: src * (1 - dst) + dst.
    // Source 0.5 over destination 0.5 gives 0.75, whereas reusing the colour factors would give
    // 0.5.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_ONE);
    PreClassicPass(context, item, unit, batchData);
}

// Used for the opaque batches: the same uniforms as the blended variant, with the blend state left
// as the caller set it.
void kxGLRenderer::SendLightDataToTransparentShaderUberNoOpacity(kxOpenGLPassRenderingContext* context,
                                                                 kxRenderableSpatial* item, unsigned& unit,
                                                                 kxBatchData* batchData) {
    SubSendLightDataToTransparentShaderUber(context, item, unit, batchData);
    PreClassicPass(context, item, unit, batchData);
}

namespace {
// The first three components of (v, w) * V.
void toView(const kxCamera* camera, const Wm4::Vector3<float>& v, float w, float* out) {
    // Without a camera the vector is passed through in its original space and w has no effect.
    if (camera == nullptr) {
        out[0] = v[0], out[1] = v[1], out[2] = v[2];
        return;
    }
    const Wm4::Matrix4<float>& view = camera->getViewMatrix();
    for (int c = 0; c < 3; ++c) {
        // Row 3 of the view matrix holds the translation. With w = 1 a position is moved along
        // with the camera; with w = 0 a direction is only rotated.
        out[c] = v[0] * view(0, c) + v[1] * view(1, c) + v[2] * view(2, c) + w * view(3, c);
    }
}

// Writes one light into slot i of the package's parallel arrays, in view space. The light must be
// non-null and i below kMaxLights; drawLightBatch ensures both. lightType is a single field for
// the whole package, so the light packed last determines it.
void packLight(UberLightDataPackage& package, int i, kxLight* light, const kxCamera* camera) {
    package.lights[i] = light;
    package.lightType = light->type;
    toView(camera, light->position, 1.0f, package.positions[i]);
    toView(camera, light->direction, 0.0f, package.directions[i]);
    for (int c = 0; c < 3; ++c) {
        package.diffuseColors[i][c] = light->diffuse[c];
        package.secondColors[i][c] = light->secondColor[c];
    }
    package.intensities[i] = light->intensity;
    package.percentages[i] = light->percentage / 100.0f;
    package.scalarsC[i] = light->scalarC;
    package.inverseScalarsD[i] = 1.0f / light->scalarD;
    const float toRadians = Wm4::Math<float>::DEG_TO_RAD;
    float* attenuation = package.attenuations[i];
    // Slots 0 and 3 of attenuation depend on the type: directional lights store the two values
    // unconverted, point lights convert them from degrees to radians, and spots store a falloff
    // factor in slot 0.
    if (light->type == kxLight::LT_DIRECTIONAL) {
        attenuation[0] = light->outerAngle;
        attenuation[3] = light->innerAngle;
    } else if (light->type == kxLight::LT_POINT) {
        attenuation[0] = light->outerAngle * toRadians;
        attenuation[3] = light->innerAngle * toRadians;
    } else if (light->type == kxLight::LT_SPOT) {
        // Storing the reciprocal of the cone's width lets a falloff be computed by multiplication.
        // Inner 30 and outer 45 degrees differ by about 0.262 radians, giving a factor of about
        // 3.82.
        attenuation[0] = 1.0f / (light->outerAngle * toRadians - light->innerAngle * toRadians);
        attenuation[3] = light->innerAngle * toRadians;
    }
    if (light->type >= kxLight::LT_DIRECTIONAL && light->type <= kxLight::LT_SPOT) {
        attenuation[1] = light->attenuationStart;
        attenuation[2] = light->attenuationEnd;
    }
    package.diffuseUsed[i] = light->diffuseUsed != 0 ? 1.0f : 0.0f;
    package.specularUsed[i] = light->specularUsed != 0 ? 1.0f : 0.0f;
    package.farAttenuations[i] = light->farAttenuation;
    package.thirdFlags[i] = light->thirdFlag != 0 ? 1.0f : 0.0f;
}
}  // namespace

// Packs lights from start onward into one package and draws both sets of batches with it. Returns
// how many lights were packed, not counting null entries, or -1 if start is out of range or only
// null entries remain.
int kxGLRenderer::drawLightBatch(const std::vector<kxLight*>& lights, int start,
                                 kxOpenGLPassRenderingContext* context, kxBatchContexts* opaqueContexts,
                                 kxBatchContexts* transparentContexts, unsigned spotPassId,
                                 unsigned directionalPassId, unsigned pointPassId, bool drawOpaque) {
    if (lights.empty() || start < 0 || size_t(start) >= lights.size()) {
        return -1;
    }
    UberLightDataPackage package;
    const kxCamera* camera = context != nullptr ? context->camera : nullptr;
    int packed = 0;
    int flagged = 0;
    for (size_t index = size_t(start); index < lights.size(); ++index) {
        kxLight* light = lights[index];
        if (light == nullptr) {
            continue;
        }
        packLight(package, packed, light, camera);
        ++packed;
        const bool third = light->thirdFlag != 0;
        flagged += third ? 1 : 0;
        // Three conditions end the batch, each after the current light has been packed: a flagged
        // point light, the eighth flagged light, or a full package. For unflagged point, flagged
        // point, point, the first call packs 2 and leaves the third. Since a flagged point light
        // stops at once, the limit of eight matters for the other types.
        if ((third && light->type == kxLight::LT_POINT) || (third && flagged == 8) ||
            packed == UberLightDataPackage::kMaxLights) {
            break;
        }
    }
    if (packed == 0) {
        return -1;
    }
    package.lightCount = packed;
    drawUberLight(kxLight::LightType(package.lightType), &package, context, opaqueContexts,
                  transparentContexts, spotPassId, directionalPassId, pointPassId, drawOpaque);
    return packed;
}

// Draws the opaque batches first, if asked, and then the transparent ones, so that the latter are
// tested against the depth just written. The package reaches the item callbacks through batchData,
// which lives on this stack frame for the duration of the draws.
void kxGLRenderer::drawUberLight(kxLight::LightType type, UberLightDataPackage* package,
                                 kxOpenGLPassRenderingContext* context, kxBatchContexts* opaqueContexts,
                                 kxBatchContexts* transparentContexts, unsigned spotPassId,
                                 unsigned directionalPassId, unsigned pointPassId, bool drawOpaque) {
    kxTransparencyPassBatchData batchData(package);
    kxShaderMgr* manager = managerOf(context);
    const bool lit = type == kxLight::LT_DIRECTIONAL || type == kxLight::LT_POINT || type == kxLight::LT_SPOT;
    // The spot pass is also the fallback for other types, but then lit is false and the id is not
    // used.
    const unsigned passId = type == kxLight::LT_DIRECTIONAL ? directionalPassId
                            : type == kxLight::LT_POINT     ? pointPassId
                                                            : spotPassId;
    auto drawAll = [&](kxBatchContexts* contexts, kxItemCallback callback) {
        if (contexts == nullptr) {
            return;
        }
        // Bounded by both count and the vector's size, so entries beyond count are ignored and a
        // count larger than the vector is harmless.
        for (uint64_t i = 0; i < contexts->count && i < contexts->contexts.size(); ++i) {
            kxBatchRenderContext* batch = contexts->contexts[size_t(i)];
            if (batch == nullptr) {
                continue;
            }
            // The batch's own shader is replaced only for this draw and put back afterwards, so
            // later passes find the batch unchanged.
            kxShader* own = batch->shader;
            if (lit && manager != nullptr && !batch->renderables.empty()) {
                // The first renderable selects the shader for the whole batch, so the items in a
                // batch have to be alike in whatever the shader choice depends on. An empty batch
                // keeps its own shader, as front() needs an element.
                batch->shader = manager->getItemBasedPassShader(passId, batch->renderables.front());
            }
            batch->draw(context, callback, nullptr, &batchData);
            batch->shader = own;
        }
    };
    if (drawOpaque) {
        glEnable(GL_DEPTH_TEST);
        // GL_LEQUAL lets surfaces at a depth already in the buffer pass, so geometry drawn before
        // at the same depth can be shaded again.
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_TRUE);
        drawAll(opaqueContexts, &kxGLRenderer::SendLightDataToTransparentShaderUberNoOpacity);
    }
    glEnable(GL_DEPTH_TEST);
    // Transparent items are tested against the depth buffer but don't write to it, so one
    // transparent surface can't hide another drawn after it.
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_LESS);
    if (lit) {
        drawAll(transparentContexts, &kxGLRenderer::SendLightDataToTransparentShaderUber);
    }
}

}  // namespace kx
