#pragma once
// A spatial drawn from a vertex buffer and an index buffer, with a model-space box bound.
//
// UpdateMS(updateNormals, updateTangentSpace, flags) refreshes what derives from the buffers: the
// model bound always, the normals and tangent space when asked and the geometry supports them.
// flags is passed on to the derived updates (-2: every vertex).

#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxMaterialState.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxRenderableSpatial.h"
#include "kxSceneGraph/kxTextureState.h"
#include "kxSceneGraph/kxVertexBuffer.h"

namespace kx {

class ConcurrentPool;

class kxBaseGeometry : public kxRenderableSpatial {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxBaseGeometry(kxVertexBuffer* vertexBuffer, kxIndexBuffer* indexBuffer);
    ~kxBaseGeometry() override;

    kxPointer<kxVertexBuffer> VBuffer;  // shared, may be null
    kxPointer<kxIndexBuffer> IBuffer;   // shared, may be null

    // Surface material, shared, may be null; not part of the stream record.
    kxPointer<kxMaterialState> MaterialState;
    // Texture maps, shared, may be null; not part of the stream record.
    kxPointer<kxTextureState> TextureState;

    kxVertexBuffer* getVBuffer() const { return VBuffer.get(); }
    kxMaterialState* getMaterialState() const { return MaterialState.get(); }
    void setMaterialState(kxMaterialState* material) { MaterialState = material; }
    kxTextureState* getTextureState() const { return TextureState.get(); }
    void setTextureState(kxTextureState* state) { TextureState = state; }
    kxIndexBuffer* getIBuffer() const { return IBuffer.get(); }

    // Primitive kind: 0 points, 1 lines, 2 line strip, 3 line loop, 4 triangles (default),
    // 5 triangle strip, 6 triangle fan. Not part of the stream record.
    int getObjectType() const { return mObjectType; }
    void setObjectType(int type) { mObjectType = type; }

    // A vertex buffer with positions and an index buffer.
    bool checkRenderable() const override;
    void getResources(std::vector<kxObject*>& resources) const override;

    virtual void UpdateMS(bool updateNormals, bool updateTangentSpace, int flags);
    // UpdateMS with the model bound computed in ranges of the vertices on pool (null: on the calling
    // thread): the same box.
    void UpdateMS(bool updateNormals, bool updateTangentSpace, int flags, ConcurrentPool* pool);
    virtual void UpdateModelNormals(int /*flags*/) {}
    virtual void UpdateModelTangentSpace(int /*flags*/) {}
    virtual void UpdateModelInvert() {}

    // Model-space box of the positions; empty (min > max) without vertices.
    const float* getModelBoundMin() const { return mBoundMin; }
    const float* getModelBoundMax() const { return mBoundMax; }

    // Record after the kxSpatial record: two presence bytes, then the vertex and the index buffer
    // as stream objects when present.
    virtual bool kxBaseGeometryLoad(kxBaseStream& stream);
    virtual bool kxBaseGeometrySave(kxBaseStream& stream) const;
    bool Load(kxBaseStream& stream) override { return kxSpatial::Load(stream) && kxBaseGeometryLoad(stream); }
    bool Save(kxBaseStream& stream) const override {
        return kxSpatial::Save(stream) && kxBaseGeometrySave(stream);
    }
    // Shares the buffers, the material and the texture state with a kxBaseGeometry target.
    bool Clone(kxRttiInterface*& target) const override;

private:
    int mObjectType = 4;
    float mBoundMin[3] = {1.0f, 1.0f, 1.0f};  // model box, refreshed by UpdateMS
    float mBoundMax[3] = {-1.0f, -1.0f, -1.0f};
};

}  // namespace kx
