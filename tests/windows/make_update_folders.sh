#!/usr/bin/env bash
# Lays out the update folders of update_folder_win_test on the Linux side,
# where a symbolic link can be made: Wine shows each link as a reparse point,
# as Windows shows a junction or a folder link.
#   bash make_update_folders.sh DIR
set -euo pipefail
dir=$1
rm -rf "$dir"
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

# Cleanup: "1.0.6" is a link to a folder outside; the staged "1.0.5" holds a
# link to another folder outside.
mkdir -p "$dir/cleanup/data/updates/1.0.5" "$dir/cleanup/outside" "$dir/cleanup/inner-outside"
echo precious >"$dir/cleanup/outside/keep.txt"
echo precious >"$dir/cleanup/inner-outside/keep.txt"
echo '{}' >"$dir/cleanup/data/updates/1.0.5/ready.json"
ln -s "$dir/cleanup/outside" "$dir/cleanup/data/updates/1.0.6"
ln -s "$dir/cleanup/inner-outside" "$dir/cleanup/data/updates/1.0.5/link"

# Staging: the version folder "1.0.8" is a link to a folder outside.
mkdir -p "$dir/stage/data/updates" "$dir/stage/outside"
echo precious >"$dir/stage/outside/keep.txt"
ln -s "$dir/stage/outside" "$dir/stage/data/updates/1.0.8"
