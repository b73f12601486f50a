#!/bin/sh
# Installs the job renderer's shader catalogs into <resources folder>/shaders_catalog, the folder the
# plug-in is given (the tool's: /usr/share/vorlane-perlanth-cli/resources).
#   install-resources.sh [resources folder]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
folder=${1:-/usr/share/vorlane-perlanth-cli/resources}
mkdir -p "$folder/shaders_catalog"
for catalog in zqGraphics.json SolverShaders.json; do
  install -m 0644 "$here/shaders/catalogs/$catalog" "$folder/shaders_catalog/$catalog"
done
echo "installed the shader catalogs into $folder/shaders_catalog"
