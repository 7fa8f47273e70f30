#!/bin/sh
# make install-files (make install without its build step) into an empty
# staging directory, as a packager runs it, then make uninstall from it: every file lands under DESTDIR/PREFIX, the manual
# pages render, the packages load from there and the tool runs, and
# uninstalling leaves no file behind.
#
#   tests/install.sh SOURCE BUILD TCLSH
set -u
src=$1 build=$2 tclsh=$3
# Under tests/sanitize.sh a sanitizer runtime is preloaded for tclsh, which
# loads the sanitized packages; make, cmake and groff are better without it.
preload=${LD_PRELOAD:-}
unset LD_PRELOAD
tcl() { LD_PRELOAD=$preload "$@"; }
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=/usr/local
root=$stage$prefix
fail() { echo "install: $*"; exit 1; }

make -s -C "$src" install-files BUILD="$build" DESTDIR="$stage" PREFIX="$prefix" >"$stage.log" 2>&1 ||
  { cat "$stage.log"; rm -f "$stage.log"; fail "make install failed"; }
rm -f "$stage.log"
for f in bin/sprax lib/tcltk/vellox3.0/pkgIndex.tcl lib/tcltk/vellox3.0/libvellox30.so \
         lib/tcltk/sprax3.0/pkgIndex.tcl lib/tcltk/sprax3.0/libsprax30.so \
         include/vellox/vellox.h share/man/man1/sprax.1 share/man/mann/vellox.n \
         share/man/mann/xml::sprax.n; do
  [ -f "$root/$f" ] || fail "$prefix/$f was not installed"
done
outside=$(cd "$stage" && find . -type f ! -path ".$prefix/*")
[ -z "$outside" ] || fail "installed outside the prefix: $outside"

# Rendered with warnings on: a page that groff complains about fails.
for page in man1/sprax.1 mann/vellox.n mann/xml::sprax.n; do
  out=$(groff -man -Tutf8 -ww "$root/share/man/$page" 2>&1 >/dev/null) ||
    fail "$page does not render"
  [ -z "$out" ] || fail "$page: $out"
  groff -man -Tutf8 -P-cbu "$root/share/man/$page" 2>/dev/null | grep -q "^NAME" ||
    fail "$page has no NAME section"
done

loaded=$(echo 'puts [package require xml::sprax]; puts [info loaded]' |
         TCLLIBPATH=$root/lib/tcltk tcl "$tclsh") || fail "package require xml::sprax failed"
for lib in vellox3.0/libvellox30.so sprax3.0/libsprax30.so; do
  case $loaded in
    "3.0"*"$root/lib/tcltk/$lib"*) ;;
    *) fail "$lib did not load from the stage: $loaded" ;;
  esac
done
# The installed tool finds the packages beside its own bin directory.
out=$(env -u TCLLIBPATH LD_PRELOAD="$preload" "$tclsh" "$root/bin/sprax" check "$src/examples/sample.xml") ||
  fail "the installed tool failed: $out"

make -s -C "$src" uninstall BUILD="$build" DESTDIR="$stage" PREFIX="$prefix" >/dev/null 2>&1 ||
  fail "make uninstall failed"
left=$(cd "$stage" && find . ! -type d)
[ -z "$left" ] || fail "left after uninstall: $left"
for d in lib/tcltk/sprax3.0 lib/tcltk/vellox3.0 include/vellox; do
  [ ! -d "$root/$d" ] || fail "$prefix/$d left after uninstall"
done
echo "install: staged under DESTDIR=$stage PREFIX=$prefix, pages render, packages load, uninstall leaves nothing"
