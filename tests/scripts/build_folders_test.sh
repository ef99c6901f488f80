#!/usr/bin/env bash
# own_build_folder, as a user in a clone whose build folders root made:
# a folder of root's on the way to the build folder inside the clone
# (build/ itself) is refused and named, however the path is written;
# folders above the clone are not judged. The clone itself and a folder
# holding it are refused with no removal offered, however they are
# reached; a build folder of another user's outside the clone gets no
# removal either, unless the user's own link in the clone leads there,
# which is named. Root is refused the clone and the folders above it too.
# Every refusal says where the build folder came from: the variable that
# set it, the default while it is not set, or the script's own.
# Needs root to make folders of another user's; runs the
# check as nobody, in a folder of its own.
set -u
deps=$1
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
  echo "needs root and setpriv to make folders of another user's"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
# A stop of the run ends the rows with this shell: its folder goes too.
trap 'exit 143' TERM
trap 'exit 129' HUP
trap 'exit 130' INT
chmod 755 "$tmp"
shared=$tmp/shared            # others may write it, as /tmp
clone="$shared/a clone"       # a blank in its path
mkdir -p "$clone/scripts"
chmod 1777 "$shared"
cp -- "$deps" "$clone/scripts/deps.sh"
chown -R 65534:65534 "$clone"

# name | root's folders | nobody's folders (in the clone, ";" between) |
# the path given | the folder refused ("" none), as the advice removes it
# (in the clone, or absolute) | a text said ("" none asked; a refusal with
# no folder to remove offers no removal) | nobody's links in the clone
# ("name>target", ";" between) | a folder bound on another in the check's
# own mount namespace ("folder>where") | "root" where root runs the check
# (who owns what is judged for a user alone) | how the path is given:
# "" in KXSNAP_FUZZ_BUILD, "default" as its default with the variable not
# set, "own" as a script's own folder, which no variable sets
rows=(
  "build/ root's, its folder relative|build||build/test|build|build belongs to another user, on the way to the build folder build/test (from KXSNAP_FUZZ_BUILD), left"
  "build/ root's, the script's own folder|build||build/test|build|build belongs to another user, on the way to the build folder build/test (this script's own), left||||own"
  "build/ root's, the default|build||build/fuzz|build|on the way to the build folder build/fuzz (the default; KXSNAP_FUZZ_BUILD is not set), left||||default"
  "build/ root's, with ./|build||./build/test|build"
  "build/ root's, its folder absolute|build||$clone/build/fuzz|build"
  "a folder with a blank root's|my build||my build/tsan|my build"
  "its own folder root's|build/test|build|build/test|build/test|build/test (from KXSNAP_FUZZ_BUILD) belongs to another user, left"
  "its own folder holds root's|build/test/CMakeFiles|build;build/test|build/test|build/test"
  "all the user's|build/x|build;build/test|build/test|"
  "none yet||build|build/test|"
  "nothing made||||"
  "out of the clone, relative, in a shared folder|||../tsan|"
  "out of the clone, absolute, above it root's|||$tmp/elsewhere/tsan|"
  "the clone itself|||.||the build folder . (from KXSNAP_FUZZ_BUILD) is this clone's own folder"
  "the script's own folder, a link to the clone|||build/test||the build folder build/test (this script's own) is this clone's own folder|build/test>..|||own"
  "the clone itself, as build/..||build|build/..||is this clone's own folder"
  "the folder above, as ..|||..||the build folder .. ($shared, from KXSNAP_FUZZ_BUILD) holds this clone"
  "the default, a link to the folder above|||build/fuzz||the build folder build/fuzz ($shared, the default; KXSNAP_FUZZ_BUILD is not set) holds this clone|build/fuzz>../..|||default"
  "the folder above, as build/../..||build|build/../..||holds this clone"
  "a folder above, absolute|||$tmp||the build folder $tmp (from KXSNAP_FUZZ_BUILD) holds this clone"
  "the root folder|||/||holds this clone"
  "the folder above, through a link of the user's|||up||holds this clone|up>.."
  "the folder above, bound elsewhere|||$tmp/bound||holds this clone||$shared>$tmp/bound"
  "out of the clone, root's|../tsan||../tsan||../tsan (from KXSNAP_FUZZ_BUILD) belongs to another user; it lies outside this clone"
  "out of the clone, holds root's, absolute|../tsan/x|../tsan|$shared/tsan||lies outside this clone"
  "build/ the user's link elsewhere, all the user's||build/test|build/test|||build>$tmp/linked"
  "build/ the user's link elsewhere, its folder root's|build/test||build/test|$tmp/linked/test|(build is your link to $tmp/linked)|build>$tmp/linked"
  "build/ the user's link elsewhere, a folder on the way root's|build/x||build/x/test|$tmp/linked/x|build/x belongs to another user (build is your link to $tmp/linked)|build>$tmp/linked"
  "build/ the user's link elsewhere, given absolute|build/fuzz||$clone/build/fuzz|$tmp/linked/fuzz|(build is your link to $tmp/linked)|build>$tmp/linked"
  "out of the clone through the user's link and ..|build/../tsan||build/../tsan||lies outside this clone|build>$tmp/linked"
  "build/ the user's link to a folder of root's|../tsan/test|../tsan|build/tsan/test||(build is your link to $shared); it lies outside|build>.."
  "as root, the clone itself|||.||the build folder . (from KXSNAP_FUZZ_BUILD) is this clone's own folder|||root"
  "as root, the clone itself, as build/..||build|build/..||is this clone's own folder|||root"
  "as root, the folder above, as ..|||..||holds this clone|||root"
  "as root, a folder above, absolute|||$tmp||holds this clone|||root"
  "as root, the root folder|||/||holds this clone|||root"
  "as root, the folder above, through a link|||up||holds this clone|up>..||root"
  "as root, a build folder of another user's||build;build/test|build/test|||||root"
)
mkdir "$tmp/bound"
# A bound folder is seen only by a mount namespace of the row's own.
bind_rows=1
unshare -m --propagation private true 2>/dev/null || bind_rows=0
failed=0
for row in "${rows[@]}"; do
  IFS='|' read -r name roots users path refused says links bound as given <<<"$row"
  rm -rf -- "$clone/build" "$clone/my build" "$clone/up" "$shared/tsan" "$tmp/tsan" "$tmp/linked"
  mkdir "$tmp/linked" && chown 65534:65534 "$tmp/linked"
  IFS=';' read -r -a made <<<"$links"
  for link in ${made[@]+"${made[@]}"}; do
    folder=$(dirname -- "$clone/${link%%>*}")
    [ -d "$folder" ] || { mkdir -- "$folder" && chown 65534:65534 -- "$folder"; }
    ln -s -- "${link#*>}" "$clone/${link%%>*}" && chown -h 65534:65534 -- "$clone/${link%%>*}"
  done
  IFS=';' read -r -a made <<<"$users"
  for folder in ${made[@]+"${made[@]}"}; do
    mkdir -p -- "$clone/$folder" && chown 65534:65534 -- "$clone/$folder"
  done
  IFS=';' read -r -a made <<<"$roots"
  for folder in ${made[@]+"${made[@]}"}; do
    mkdir -p -- "$clone/$folder"
  done
  [ -n "$path" ] || path=build/test
  case $given in
    own) check=(bash -c '. scripts/deps.sh && own_build_folder "$1"' own "$path") ;;
    default) check=(env -u KXSNAP_FUZZ_BUILD bash -c \
      '. scripts/deps.sh && own_build_folder "${KXSNAP_FUZZ_BUILD:-$1}" KXSNAP_FUZZ_BUILD' own "$path") ;;
    *) check=(env "KXSNAP_FUZZ_BUILD=$path" bash -c \
      '. scripts/deps.sh && own_build_folder "${KXSNAP_FUZZ_BUILD:-build/fuzz}" KXSNAP_FUZZ_BUILD') ;;
  esac
  [ "$as" = root ] || check=(setpriv --reuid=65534 --regid=65534 --clear-groups -- "${check[@]}")
  if [ -n "$bound" ]; then
    if ((!bind_rows)); then
      echo "left out: $name (no mount namespace of its own here)"
      continue
    fi
    check=(unshare -m --propagation private bash -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"'
      bind "${bound%%>*}" "${bound#*>}" "${check[@]}")
  fi
  said=$(cd "$clone" && "${check[@]}" 2>&1)
  status=$?
  if [ -z "$refused" ] && [ -z "$says" ]; then
    want="passes"
    [ "$status" -eq 0 ] && continue
  else
    case $refused in
      "") removal="" ;;
      /*) removal=$refused ;;
      *) removal=$clone/$refused ;;
    esac
    want="refuses, offering no removal"
    [ -z "$removal" ] || want="refuses, to remove $(printf '%q' "$removal")"
    [ -z "$says" ] || want+=", saying: $says"
    if [ "$status" -ne 0 ] && { [ -z "$says" ] || grep -qF -- "$says" <<<"$said"; }; then
      if [ -n "$removal" ]; then
        grep -qxF "  rm -rf $(printf '%q' "$removal")" <<<"$said" && continue
      else
        grep -q "rm -rf" <<<"$said" || continue
      fi
    fi
  fi
  echo "FAILED: $name ($path): $want; exit $status:"
  echo "$said"
  failed=1
done
exit $failed
