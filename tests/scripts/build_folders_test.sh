#!/usr/bin/env bash
# own_build_folder, as a user in a clone whose build folders root made:
# a folder of root's on the way to the build folder inside the clone
# (build/ itself) is refused and named, however the path is written;
# folders above the clone are not judged. Needs root to make folders of
# another user's; runs the check as nobody, in a folder of its own.
set -u
deps=$1
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
  echo "needs root and setpriv to make folders of another user's"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
chmod 755 "$tmp"
shared=$tmp/shared            # others may write it, as /tmp
clone="$shared/a clone"       # a blank in its path
mkdir -p "$clone/scripts"
chmod 1777 "$shared"
cp -- "$deps" "$clone/scripts/deps.sh"
chown -R 65534:65534 "$clone"

# name | root's folders | nobody's folders (in the clone, ";" between) |
# the path given | the folder refused ("" none), as the advice removes it
rows=(
  "build/ root's, its folder relative|build||build/test|build"
  "build/ root's, with ./|build||./build/test|build"
  "build/ root's, its folder absolute|build||$clone/build/fuzz|build"
  "a folder with a blank root's|my build||my build/tsan|my build"
  "its own folder root's|build/test|build|build/test|build/test"
  "its own folder holds root's|build/test/CMakeFiles|build;build/test|build/test|build/test"
  "all the user's|build/x|build;build/test|build/test|"
  "none yet||build|build/test|"
  "nothing made||||"
  "out of the clone, relative, in a shared folder|||../tsan|"
  "out of the clone, absolute, above it root's|||$tmp/elsewhere/tsan|"
)
failed=0
for row in "${rows[@]}"; do
  IFS='|' read -r name roots users path refused <<<"$row"
  rm -rf -- "$clone/build" "$clone/my build" "$shared/tsan"
  IFS=';' read -r -a made <<<"$users"
  for folder in ${made[@]+"${made[@]}"}; do
    mkdir -p -- "$clone/$folder" && chown 65534:65534 -- "$clone/$folder"
  done
  IFS=';' read -r -a made <<<"$roots"
  for folder in ${made[@]+"${made[@]}"}; do
    mkdir -p -- "$clone/$folder"
  done
  [ -n "$path" ] || path=build/test
  said=$(cd "$clone" && setpriv --reuid=65534 --regid=65534 --clear-groups -- \
    bash -c '. scripts/deps.sh && own_build_folder "$1"' own "$path" 2>&1)
  status=$?
  if [ -z "$refused" ]; then
    want="passes"
    [ "$status" -eq 0 ] && continue
  else
    want="refuses, to remove $(printf '%q' "$clone/$refused")"
    [ "$status" -ne 0 ] && grep -qxF "  rm -rf $(printf '%q' "$clone/$refused")" <<<"$said" && continue
  fi
  echo "FAILED: $name ($path): $want; exit $status:"
  echo "$said"
  failed=1
done
exit $failed
