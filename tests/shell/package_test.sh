#!/usr/bin/env bash
# Builds the Debian package from a finished build folder, unpacks it and checks what a desktop needs:
# the executable (which must start and find its libraries), the launcher entry, the icons, the
# software-centre metadata, and dependencies that this Debian system can satisfy. Then lintian, which
# must find no error and no warning (information tags are let through).
#
#   package_test.sh <cpack> <build-dir> <version>
set -u

readonly cpack=$1 build_dir=$2 version=$3
readonly app_id=com.quillbrookworks.soakwell
readonly ICON_SIZES=(16 32 48 64 128 256)
# Libraries the program cannot start without, and the plug-in that decodes the ambience recording.
readonly REQUIRED_DEPENDS=(libgtk-4-1 libwebkitgtk-6.0-4 libbrotli1 gstreamer1.0-plugins-good)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

for tool in dpkg-deb desktop-file-validate appstreamcli lintian; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh installs it)"
done

"$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  fail "cpack failed: $(tail -n 20 "$work/cpack.log")"
deb="$work/out/soakwell_${version}_$(dpkg --print-architecture).deb"
[[ -f $deb ]] || fail "no $(basename "$deb"); cpack wrote: $(ls "$work/out")"
echo "built $(basename "$deb"), $(stat -c %s "$deb") bytes"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == soakwell ]] || fail "package name $(field Package)"
[[ $(field Version) == "$version" ]] || fail "package version $(field Version) (expected $version)"
depends=$(field Depends)
echo "depends: $depends"
for package in "${REQUIRED_DEPENDS[@]}"; do
  grep -qE "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package"
done

# Every dependency must be installable here: one of its alternatives installed at a version that fits.
# (The machine that runs this test has every runtime library, since it built the program.)
IFS=',' read -ra clauses <<<"$depends"
for clause in "${clauses[@]}"; do
  satisfied=''
  IFS='|' read -ra alternatives <<<"$clause"
  for alternative in "${alternatives[@]}"; do
    read -r name op wanted <<<"$(sed -E 's/[()]//g' <<<"$alternative")"
    have=$(dpkg-query -W -f='${Status} ${Version}' "$name" 2>/dev/null | awk '/install ok installed/ { print $4 }')
    [[ -n $have ]] || continue
    if [[ -z ${op:-} ]] || dpkg --compare-versions "$have" "$op" "$wanted"; then
      satisfied=yes
      break
    fi
  done
  [[ -n $satisfied ]] || fail "dependency '${clause# }' is not satisfied on this system"
done

# The file list, exactly: nothing of the build (tests, tools) may ride along.
dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x failed"
expected=("usr/games/soakwell" "usr/share/applications/$app_id.desktop" "usr/share/metainfo/$app_id.metainfo.xml"
  "usr/share/icons/hicolor/scalable/apps/$app_id.svg" "usr/share/man/man6/soakwell.6.gz"
  "usr/share/doc/soakwell/copyright" "usr/share/doc/soakwell/changelog.gz")
for size in "${ICON_SIZES[@]}"; do expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"); done
actual=$(cd "$work/root" && find . -type f -printf '%P\n' | sort)
wanted_list=$(printf '%s\n' "${expected[@]}" | sort)
[[ $actual == "$wanted_list" ]] || fail "package files differ from the expected list:
$(diff <(echo "$wanted_list") <(echo "$actual"))"
echo "files:"
sed 's/^/  /' <<<"$actual"

# The executable: finds every library, and starts far enough to report the missing display.
exe="$work/root/usr/games/soakwell"
[[ -x $exe ]] || fail "usr/games/soakwell is not executable"
missing_libs=$(ldd "$exe" | grep 'not found')
[[ -z $missing_libs ]] || fail "libraries not found: $missing_libs"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  timeout 60 "$exe" >/dev/null 2>"$work/run.err" || status=$?
[[ $status -ne 0 && $status -ne 124 ]] && grep -q '^error while running SOAKWELL' "$work/run.err" ||
  fail "the packaged executable did not start as expected (status $status): $(head -n 3 "$work/run.err")"

# The launcher entry.
desktop="$work/root/usr/share/applications/$app_id.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejected the launcher entry"
key() { sed -n "s/^$1=//p" "$desktop"; }
[[ $(key Name) == SOAKWELL ]] || fail "launcher Name=$(key Name)"
[[ $(key Exec) == soakwell ]] || fail "launcher Exec=$(key Exec)"
# Exec names the program bare, so a directory of Debian's default PATH must hold it.
default_path=$(sed -n 's/^ENV_PATH[[:space:]]*PATH=//p' /etc/login.defs 2>/dev/null)
found=''
IFS=':' read -ra path_dirs <<<"${default_path:-/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games}"
for dir in "${path_dirs[@]}"; do [[ -x $work/root$dir/soakwell ]] && found=$dir; done
[[ -n $found ]] || fail "no directory of the default PATH (${path_dirs[*]}) holds the launcher's soakwell"
[[ $(key Icon) == "$app_id" ]] || fail "launcher Icon=$(key Icon)"
[[ $(key Categories) == *Game\;* ]] || fail "launcher Categories=$(key Categories) (expected Game)"

# Icons: real PNGs of their folder's size (width and height from the IHDR chunk), and the SVG source.
for size in "${ICON_SIZES[@]}"; do
  png="$work/root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  [[ $(od -An -tx1 -N8 "$png" | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "${size}x${size} icon is not a PNG"
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 "x" $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
  [[ $dims == "${size}x${size}" ]] || fail "${size}x${size} icon is $dims"
done
grep -q '<svg' "$work/root/usr/share/icons/hicolor/scalable/apps/$app_id.svg" || fail "the scalable icon is not SVG"

# Software-centre metadata, alone and together with the entry and icons it refers to.
metainfo="$work/root/usr/share/metainfo/$app_id.metainfo.xml"
appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli rejected the metadata"
appstreamcli validate-tree --no-net "$work/root" || fail "appstreamcli rejected the installed tree"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metadata has no release $version"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "the metadata does not launch $app_id.desktop"
grep -q '<screenshot type="default">' "$metainfo" || fail "the metadata has no default screenshot"
grep -q '<content_rating type="oars-1.1"' "$metainfo" || fail "the metadata has no OARS 1.1 content rating"

# The changelog's latest entry is this version, so that a version bump cannot leave it behind.
changelog_version=$(zcat "$work/root/usr/share/doc/soakwell/changelog.gz" | sed -n '1s/^soakwell (\([^)]*\)).*/\1/p')
[[ $changelog_version == "$version" ]] || fail "the changelog's latest entry is ${changelog_version:-missing}, not $version"

# Debian's own checks: policy, the control fields, the copyright file, the manual page, the binary.
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
lintian_status=$?
sed 's/^/  lintian: /' "$work/lintian.log" | grep -v 'running with root privileges'
((lintian_status == 0)) || fail "lintian found errors or warnings (status $lintian_status)"

echo "PASS: package"
