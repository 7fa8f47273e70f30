#!/bin/sh
# Instructions per byte of the engine alone (callgrind, 4 MB documents,
# 64 KiB pieces) on the markup, text, auction, UTF-16 and DTD documents:
#   bench/ipb.sh BUILD_DIR [--edition 4|5]
# (a Release tree with the bench programs built; the edition whose name rules
# the engine follows, 4 by default)
# Counts are repeatable for one binary, so a change can be judged by them on
# a busy machine.
set -eu
build=$(cd "$1" && pwd)
bin=$build/bench
driver=sprax
if [ $# -ge 3 ] && [ "$2" = --edition ]; then
    case $3 in
        4) driver=sprax ;;
        5) driver=sprax5 ;;
        *) echo "usage: bench/ipb.sh BUILD_DIR [--edition 4|5]" >&2; exit 2 ;;
    esac
elif [ $# -ne 1 ]; then
    echo "usage: bench/ipb.sh BUILD_DIR [--edition 4|5]" >&2
    exit 2
fi
mkdir -p "$bin/corpus-small"
if [ ! -f "$bin/corpus-small/dtd.xml" ] || [ "$bin/corpus_gen" -nt "$bin/corpus-small/dtd.xml" ]; then
    "$bin/corpus_gen" "$bin/corpus-small" 4 >/dev/null
fi
for d in markup.xml text.xml auction.xml markup16.xml dtd.xml; do
    file=$bin/corpus-small/$d
    size=$(wc -c < "$file")
    out=$bin/callgrind.ipb.$driver.${d%.xml}.out
    valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect=bench_parse_$driver \
        "$bin/${driver}_driver" "$file" --runs 1 --piece 65536 >/dev/null 2>&1 ||
        { echo "FAIL: the callgrind run on $d failed"; exit 1; }
    ir=$(awk '/^totals:/ { print $2; exit }' "$out")
    awk -v d="$d" -v ir="$ir" -v n="$size" 'BEGIN { printf "%-13s %8.3f Ir/byte\n", d, ir / n }'
done
