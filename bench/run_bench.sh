#!/bin/sh
# Runs every benchmark against the programs of one build tree:
#   bench/run_bench.sh BUILD_DIR
# Environment: BENCH_RUNS (rounds of the main table, default 15),
# BENCH_LONG=0 to leave out the 1 GiB scaling and memory runs,
# BENCH_LIMIT (seconds one long-token run may take, default 120).
set -eu

build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")" && pwd)
bin=$build/bench
runs=${BENCH_RUNS:-15}
long=${BENCH_LONG:-1}
limit=${BENCH_LIMIT:-120}
tclsh=${TCLSH:-tclsh8.6}

# The corpus is made again only when the generator changed.
corpus() { # dir megabytes [--seed N]
    dir=$1 mb=$2
    shift 2
    mkdir -p "$dir"
    if [ ! -f "$dir/atom.xml" ] || [ "$bin/corpus_gen" -nt "$dir/atom.xml" ]; then
        "$bin/corpus_gen" "$@" "$dir" "$mb"
    fi
}
corpus "$bin/corpus" 32
# A second corpus of the same kinds from another seed, so that no figure
# rests on one draw of the generator.
corpus "$bin/corpus-seed2" 32 --seed 0x2eed5eed
corpus "$bin/corpus-small" 4
docs="text.xml markup.xml auction.xml markup16.xml dtd.xml atom.xml"
docs_of() { # dir: the documents of a corpus, one a line
    for d in $docs; do printf '%s\n' "$1/$d"; done
}

echo "== Engine and its peers against the floors (32 MB documents; the project's corpus)"
"$bin/bench_suite" $(docs_of "$bin/corpus") --runs "$runs"
echo
echo "== The same on the second corpus (another seed)"
"$bin/bench_suite" $(docs_of "$bin/corpus-seed2") --runs "$runs"

echo
echo "== Block forms: ours in 64 KiB pieces under each form the processor has, processes in turn"
sh "$src/forms.sh" "$build" "$(( (runs + 2) / 3 ))" $(docs_of "$bin/corpus")

echo
echo "== Instructions per byte (valgrind --tool=callgrind, 4 MB documents, 64 KiB pieces)"
if command -v valgrind >/dev/null 2>&1; then
    for d in markup.xml text.xml; do
        file=$bin/corpus-small/$d
        size=$(wc -c < "$file")
        line="$d:"
        for p in sprax libxml2; do
            out=$bin/callgrind.$p.${d%.xml}.out
            valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="bench_parse_$p" \
                "$bin/${p}_driver" "$file" --runs 1 --piece 65536 >/dev/null 2>&1 ||
                { echo "FAIL: the callgrind run of $p on $d failed"; exit 1; }
            ir=$(awk '/^totals:/ { print $2; exit }' "$out")
            line="$line $(awk -v ir="$ir" -v n="$size" -v p="$p" 'BEGIN { printf "%s %.1f Ir/byte,", p, ir / n }')"
            eval "ir_$p=$ir"
        done
        echo "$line $(awk -v a="$ir_sprax" -v b="$ir_libxml2" 'BEGIN { printf "ours/libxml2 %.2f", a / b }')"
    done
    # Namespace-aware: on the feed, and on the markup document, which has no
    # namespaces, against the plain mode.
    for d in atom.xml markup.xml; do
        file=$bin/corpus-small/$d
        size=$(wc -c < "$file")
        line="$d:"
        for p in sprax_ns sprax libxml2; do
            out=$bin/callgrind.$p.${d%.xml}.out
            valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="bench_parse_$p" \
                "$bin/${p}_driver" "$file" --runs 1 --piece 65536 >/dev/null 2>&1 ||
                { echo "FAIL: the callgrind run of $p on $d failed"; exit 1; }
            ir=$(awk '/^totals:/ { print $2; exit }' "$out")
            line="$line $(awk -v ir="$ir" -v n="$size" -v p="$p" 'BEGIN { printf "%s %.1f Ir/byte,", p, ir / n }')"
            eval "ir_$p=$ir"
        done
        echo "$line $(awk -v a="$ir_sprax_ns" -v b="$ir_libxml2" -v c="$ir_sprax" 'BEGIN { printf "ns/libxml2 %.2f, ns/plain %.2f", a / b, a / c }')"
    done
    if [ -x "$bin/xerces_ns_driver" ]; then
        # Xerces reads a document as one piece, so ours does too here.
        file=$bin/corpus-small/atom.xml
        size=$(wc -c < "$file")
        line="atom.xml, one piece:"
        for p in sprax_ns xerces_ns; do
            out=$bin/callgrind.$p.atom-1pc.out
            valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="bench_parse_$p" \
                "$bin/${p}_driver" "$file" --runs 1 --piece 0 >/dev/null 2>&1 ||
                { echo "FAIL: the callgrind run of $p on atom.xml failed"; exit 1; }
            ir=$(awk '/^totals:/ { print $2; exit }' "$out")
            line="$line $(awk -v ir="$ir" -v n="$size" -v p="$p" 'BEGIN { printf "%s %.1f Ir/byte,", p, ir / n }')"
            eval "ir_$p=$ir"
        done
        echo "$line $(awk -v a="$ir_sprax_ns" -v b="$ir_xerces_ns" 'BEGIN { printf "ns/xerces %.2f", a / b }')"
    fi
    # The fifth edition's name rules must cost nothing on these documents.
    for d in markup.xml text.xml; do
        file=$bin/corpus-small/$d
        size=$(wc -c < "$file")
        out=$bin/callgrind.sprax5.${d%.xml}.out
        valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect=bench_parse_sprax5 \
            "$bin/sprax5_driver" "$file" --runs 1 --piece 65536 >/dev/null 2>&1 ||
            { echo "FAIL: the callgrind run of sprax5 on $d failed"; exit 1; }
        ir5=$(awk '/^totals:/ { print $2; exit }' "$out")
        ir4=$(awk '/^totals:/ { print $2; exit }' "$bin/callgrind.sprax.${d%.xml}.out")
        awk -v d="$d:" -v a="$ir5" -v b="$ir4" -v n="$size" \
            'BEGIN { printf "%s fifth edition %.1f Ir/byte, fifth/fourth %.3f\n", d, a / n, a / b }'
    done
    echo "(profiles kept in $bin/callgrind.*.out; callgrind_annotate shows them)"
else
    echo "valgrind is not installed; skipped"
fi

if [ -x "$bin/xerces_ns_driver" ]; then
    echo
    echo "== Namespace-aware, one piece: ours against Xerces-C SAX2 (32 MB feed)"
    "$bin/sprax_ns_driver" "$bin/corpus/atom.xml" --runs "$runs" --piece 0 | grep best
    "$bin/xerces_ns_driver" "$bin/corpus/atom.xml" --runs "$runs" --piece 0 | grep best
fi

echo
echo "== Tcl level: vellox::parser with no-op procs against the callback floor"
TCLLIBPATH="$build $bin" "$tclsh" "$src/tcl_bench.tcl" "$bin/corpus/markup.xml" 7

echo
echo "== Trees: vellox::tree against the Tcl builder from callbacks and the engine alone"
TCLLIBPATH="$build" "$tclsh" "$src/tcl_tree_bench.tcl" "$bin/corpus/markup.xml" 5

echo
echo "== DocBook 4.5 with its external DTD through the system catalog, against xmllint"
TCLLIBPATH="$build" "$tclsh" "$src/docbook_bench.tcl" "$src/../tools/sprax" "$bin/docbook" 7 8

echo
echo "== Tcl level: a stop in the first callback against the whole parse"
TCLLIBPATH="$build" "$tclsh" "$src/tcl_stop.tcl" "$bin/corpus/markup.xml" 5

echo
echo "== Tcl level: whole text runs against fragments on the text-heavy document"
TCLLIBPATH="$build" "$tclsh" "$src/tcl_text.tcl" "$bin/corpus/text.xml" 5

echo
echo "== Tcl level: the pull reader against the callbacks for the same events"
TCLLIBPATH="$build" "$tclsh" "$src/tcl_reader.tcl" "$bin/corpus/markup.xml" 5

echo
echo "== Scaling: one long token in 64 KiB pieces"
"$bin/bench_scaling" tokens 64 --limit "$limit"

if [ "$long" != 0 ]; then
    echo
    echo "== Scaling: document size"
    "$bin/bench_scaling" sizes 1 16 256 1024
    echo
    echo "== Memory: 1 GiB document"
    "$bin/bench_scaling" memory 1024
    mkdir -p "$bin/big"
    "$bin/corpus_gen" "$bin/big" 1073.741824 markup.xml >/dev/null
    TCLLIBPATH="$build" "$tclsh" "$src/tcl_memory.tcl" "$bin/big/markup.xml"
    TCLLIBPATH="$build" "$tclsh" "$src/tcl_reader.tcl" -memory "$bin/big/markup.xml"
    rm -f "$bin/big/markup.xml"
    echo
    echo "== Records: -recordcommand counting the records of generated documents, each size in its own tclsh"
    TCLLIBPATH="$build" "$tclsh" "$src/tcl_records.tcl" 1 9
    TCLLIBPATH="$build" "$tclsh" "$src/tcl_records.tcl" 16 5
    TCLLIBPATH="$build" "$tclsh" "$src/tcl_records.tcl" 256 1
    TCLLIBPATH="$build" "$tclsh" "$src/tcl_records.tcl" 1024 1
fi
