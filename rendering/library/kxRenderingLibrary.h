#pragma once
// Start and stop of libkxRendering. Calls nest (library counter "rendering"): only the first start
// and the stop that balances it act. Neither makes a GL call.
//
// Start registers the shader-metadata factory of scene streams and the GPU request builders of
// textures, index buffers and vertex buffers. Stop unregisters the factory; the builders stay.

namespace kx {

void initializeKxRendering();
void terminateKxRendering();

}  // namespace kx
