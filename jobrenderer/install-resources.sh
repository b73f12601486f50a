#!/bin/sh
# Installs the job renderer's shader catalogs into <resources folder>/shaders_catalog (default the
# tool's system folder /usr/share/vorlane-perlanth-cli/resources, the last place the plug-in looks; a
# folder of one's own is named to the plug-in by PERLANTH_RENDERER_RESOURCES).
#   install-resources.sh [resources folder]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
folder=${1:-/usr/share/vorlane-perlanth-cli/resources}
mkdir -p "$folder/shaders_catalog"
for catalog in zqGraphics.json SolverShaders.json; do
  # Through a file of its own, then renamed over the old one: installs running at the same time
  # (concurrent tests) never collide, and a reader never sees half a catalog.
  tmp=$(mktemp "$folder/shaders_catalog/.$catalog.XXXXXX")
  if ! { cp "$here/shaders/catalogs/$catalog" "$tmp" && chmod 0644 "$tmp" &&
         mv -f "$tmp" "$folder/shaders_catalog/$catalog"; }; then
    rm -f "$tmp"
    exit 1
  fi
done
echo "installed the shader catalogs into $folder/shaders_catalog"
