#!/bin/sh
# Installs the workflow check's pinned npm packages into a folder of the build (npm ci, from the
# committed lock file; again only when the lock file changed) and runs the check there.
#   run_workflow_check.sh SOURCE_DIR FOLDER
set -eu
source_dir=$1
folder=$2
here="$source_dir/testing/workflow_check"
for program in node npm; do
  command -v "$program" >/dev/null ||
    { echo "$program is missing: run ./cmake/install-prerequisites.sh"; exit 1; }
done
mkdir -p "$folder"
if ! cmp -s "$here/package-lock.json" "$folder/package-lock.json" ||
  ! cmp -s "$here/package.json" "$folder/package.json" || [ ! -d "$folder/node_modules" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$folder/"
  npm ci --prefix "$folder" --no-audit --no-fund --ignore-scripts --loglevel=error
fi
# The scripts run from the folder, so that their imports resolve to its node_modules.
cp "$here/check_workflow.mjs" "$here/json_module_hook.mjs" "$folder/"
echo "node $(node --version), npm $(npm --version)"
exec node "$folder/check_workflow.mjs" "$source_dir"
