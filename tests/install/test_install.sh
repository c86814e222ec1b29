#!/usr/bin/env bash
# cmake --install as a packager runs it: exactly the expected files, under a
# prefix and under DESTDIR staging, each checked by the tool distributions
# check it with.
source "$(dirname "$0")/lib.sh"

cmake --install "$BUILD" --prefix "$WORK/prefix" >/dev/null
DESTDIR="$WORK/stage" cmake --install "$BUILD" --prefix /usr/local >/dev/null
for root in "$WORK/prefix" "$WORK/stage/usr/local"; do
    got="$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)"
    [ "$got" = "$(expected_files)" ] || fail "installed files under $root:
$(diff <(expected_files) <(echo "$got") || true)"
done
[ "$(find "$WORK/stage" -mindepth 1 -maxdepth 1)" = "$WORK/stage/usr" ] || fail "DESTDIR staging wrote outside its prefix"
P="$WORK/prefix"

# The desktop entry: valid, and the lines the file managers act on.
entry="$P/share/applications/$APP_ID.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate"
for line in "Exec=vantrel %f" "Icon=$APP_ID" "Categories=Graphics;Viewer;" \
    "MimeType=image/bmp;image/gif;image/jpeg;image/x-tga;"; do
    grep -qxF -e "$line" "$entry" || fail "desktop entry lacks '$line'"
done

# AppStream: valid without the network, naming our entry and this version.
meta="$P/share/metainfo/$APP_ID.metainfo.xml"
appstreamcli validate --no-net "$meta" >"$WORK/as.log" 2>&1 || fail "appstreamcli: $(cat "$WORK/as.log")"
grep -qF "<launchable type=\"desktop-id\">$APP_ID.desktop</launchable>" "$meta" || fail "metainfo launchable"
grep -qF "<release version=\"$VERSION\"" "$meta" || fail "metainfo release is not $VERSION"
grep -qF "<project_license>MIT</project_license>" "$meta" || fail "metainfo licence is not MIT"

# One list of file types: the entry's and the record's are the same, and
# each is a type the shared MIME database defines (not only an alias).
entry_types="$(sed -n 's/^MimeType=//p' "$entry" | tr ';' '\n' | sed '/^$/d')"
record_types="$(sed -n 's|^ *<mediatype>\(.*\)</mediatype>$|\1|p' "$meta")"
[ -n "$entry_types" ] && [ "$entry_types" = "$record_types" ] ||
    fail "desktop entry types ($(echo $entry_types)) are not the AppStream record's ($(echo $record_types))"
for type in $entry_types; do
    grep -qF "<mime-type type=\"$type\">" /usr/share/mime/packages/freedesktop.org.xml ||
        fail "$type is no type of the shared MIME database"
done

# Manual pages: no warning from man, and the version in the header.
for page in vantrel vantrel-info; do
    file="$P/share/man/man1/$page.1"
    warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "man warnings for $page: $warnings"
    grep -q "^\.TH .*\"Vantrel Image Viewer $VERSION\"" "$file" || fail "$page.1 does not carry version $VERSION"
done

# The installed programs run, and tell the same version.
[ "$("$P/bin/vantrel-info" --version)" = "vantrel-info $VERSION" ] || fail "installed vantrel-info --version"

# Icons: each file its size; the SVG draws the same picture as the largest
# PNG (only the anti-aliased edges may differ).
for s in $ICON_SIZES; do
    [ "$(/usr/bin/identify -format '%wx%h' "$P/share/icons/hicolor/${s}x$s/apps/$APP_ID.png")" = "${s}x$s" ] ||
        fail "icon of $s px has the wrong size"
done
/usr/bin/convert -background none "$P/share/icons/hicolor/scalable/apps/$APP_ID.svg" -resize 256x256 "$WORK/svg.png"
# Each stands clear of its square: transparent corners and edge midpoints,
# an opaque drawing inside.
for icon in "$WORK/svg.png" "$P"/share/icons/hicolor/*/apps/"$APP_ID.png"; do
    alpha="$(/usr/bin/convert "$icon" -format '%[fx:p{0,0}.a] %[fx:p{w-1,h-1}.a] %[fx:p{w/2,0}.a] %[fx:p{0,h/2}.a] %[fx:p{w/2,h/2}.a] %[fx:p{w/8,h/8}.a]' info:)"
    [ "$alpha" = "0 0 0 0 1 1" ] || fail "icon $icon: alpha at corners, edges, centre and inside is $alpha, want 0 0 0 0 1 1"
done
# compare says 1 when the pictures differ and more when it failed; its count is
# the first number it prints (newer versions add the normalised one).
rc=0
out="$(/usr/bin/compare -metric AE -fuzz 25% "$WORK/svg.png" "$P/share/icons/hicolor/256x256/apps/$APP_ID.png" null: 2>&1)" || rc=$?
[ "$rc" -le 1 ] && [[ "$out" =~ ^[0-9]+ ]] || fail "compare could not compare the SVG and PNG icons (status $rc): $out"
differ="${BASH_REMATCH[0]}"
[ "$differ" -lt $((256 * 256 * 3 / 100)) ] || fail "the SVG icon differs from the PNG in $differ pixels"
echo "install tree: ok"
