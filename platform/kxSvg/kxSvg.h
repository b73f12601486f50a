#pragma once
// Start and stop of the SVG layer; counted, so only the first start and the last stop act. The first
// start prepares libxml2, registers "libxml" in the register of library versions and puts the plain
// SVG driver at the front of kxSvgIOManager's drivers; the last stop removes them again.

namespace kx {
namespace svg {

void initializeKxSvg();
void terminateKxSvg();

}  // namespace svg
}  // namespace kx
