#pragma once
// Start and stop of the scene-graph library, counted: the first start starts the base system and
// creates kxIoManager::msInstance; the stop that balances it destroys the manager (drivers still
// registered are forgotten, not destroyed) and stops the base system.

namespace kx {

void initializeKxSceneGraph();
void terminateKxSceneGraph();

}  // namespace kx
