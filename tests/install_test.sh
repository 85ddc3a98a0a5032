#!/usr/bin/env bash
# Installs the build as a package would (DESTDIR, prefix /usr) and checks what lands where:
# exactly the expected files, a desktop entry and metadata their validators accept, an icon
# theme that holds the icon the entry names, programs that run from any folder; then once more
# under another prefix.
# Usage: install_test.sh BUILD_DIR EXPECTED_LIST [EXPECTED_FILE...]
set -euo pipefail
build=$1
list=$2
shift 2
id=io.github.vitralis.Vitralis
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

DESTDIR="$work/root" cmake --install "$build" --prefix /usr >"$work/install.log" || {
  cat "$work/install.log" >&2
  exit 1
}
root=$work/root
(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$work/got"
{ cat "$list"; [ $# -eq 0 ] || printf "%s\n" "$@"; } | sort >"$work/want"
if ! diff -u "$work/want" "$work/got" >"$work/diff"; then
  fail "installed files differ from the expected list (- missing, + unexpected):"
  sed -n '3,$p' "$work/diff" | grep '^[-+]' >&2
fi

desktop=$root/usr/share/applications/$id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate refuses $id.desktop"
appstreamcli validate "$root/usr/share/metainfo/$id.metainfo.xml" >"$work/appstream.log" ||
  { cat "$work/appstream.log" >&2; fail "appstreamcli refuses the metadata"; }
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
[ -x "$root/usr/bin/$exec_name" ] || fail "Exec=$exec_name is no installed program"
for size in 16 22 24 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x$size/apps/$icon_name.png
  got=$(identify -format '%wx%h' "$png" 2>/dev/null || echo none)
  [ "$got" = "${size}x$size" ] || fail "icon $icon_name.png for ${size}x$size is $got"
done
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon_name.svg" ] || fail "no scalable $icon_name.svg"
grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$root/usr/share/metainfo/$id.metainfo.xml" ||
  fail "the metadata does not launch $id.desktop"
for page in "$root"/usr/share/man/man1/*.gz; do
  gzip -t "$page" || fail "$page is not gzip"
done

# Installed programs work from a folder that is neither the build's nor the sources'.
(cd "$work" && "$root/usr/bin/vitralis-cli" --version) >"$work/version" || fail "installed vitralis-cli does not start"
convert -size 8x6 xc:'#3060a0' "$work/in.png"
(cd "$work" && "$root/usr/bin/vitralis-cli" -qn 2 in.png out.png) || fail "installed vitralis-cli cannot make a patchwork"
[ "$(identify -format '%wx%h' "$work/out.png" 2>/dev/null)" = "200x150" ] || fail "installed vitralis-cli made no 200x150 result"
[ "$("$root/usr/bin/vitralis" --version)" = "$(sed 's/^vitralis-cli/vitralis/' "$work/version")" ] ||
  fail "vitralis and vitralis-cli name different versions"

# Another prefix moves everything with it.
DESTDIR="$work/opt" cmake --install "$build" --prefix /opt/vitralis >/dev/null
(cd "$work/opt" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$work/got-opt"
sed 's|^usr/|opt/vitralis/|' "$work/want" | sort >"$work/want-opt"
diff -u "$work/want-opt" "$work/got-opt" >/dev/null || fail "installing under /opt/vitralis puts files elsewhere"

[ $failed -eq 0 ] && echo "installed $(wc -l <"$work/got") files as expected"
exit $failed
