#pragma once
// GPU load and delete requests of cube textures, reached through the builders that
// registerCubeTextureGPURequestBuilders registers with kxDynamicLoadingResource (once, at library
// start).
//
// The load reads the six face images (with their levels) in execute on a worker thread, then on the
// GL context's thread uploads them into one cube-map texture, the base level and every level below
// it down to the texture's maximum level, and binds the name to the texture with the GL renderer's
// release function. The delete releases the texture through the current hardware renderer and
// settles the faces' CPU data. Both always finish in one GPU call.

namespace kx {

void registerCubeTextureGPURequestBuilders();

}  // namespace kx
