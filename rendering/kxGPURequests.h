#pragma once
// GPU load and delete requests of index buffers, vertex buffers and textures, reached through the
// builders these functions register with kxDynamicLoadingResource (one call each at library start).
//
// A load runs its CPU half in execute (any thread), then its GPU half in processResource or
// mainthread_execute on the GL context's thread: buffers go up in chunks of at most
// kxDynamicLoadingResourceHandler::msMaxUploadSize bytes (false until the last chunk), and the GL
// name is bound to the resource with the GL renderer's release function. Buffers above 4 GiB are
// refused (RC_Refused). A texture request always has an image request: the builders refuse (null)
// what cannot have one.

namespace kx {

void registerIndexBufferGPURequestBuilders();
void registerVertexBufferGPURequestBuilders();
void registerTextureGPURequestBuilders();

}  // namespace kx
