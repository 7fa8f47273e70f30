#!/bin/sh
# Builds the fuzz targets with clang in a tree of their own and runs each of
# them for a while, all at once; exits non-zero when any target found a
# failure (its input is left under DIR/fuzz/artifacts).
#
#   fuzz/run.sh [--build DIR] [--time SECONDS] [TARGET...]
#
# DIR defaults to build-fuzz, SECONDS to $FUZZ_TIME or 600, the targets to
# all of them. The seed corpora are made once per tree, from fuzz/seeds and
# from the conformance suite fetched into the tree (tests/conformance/
# fetch.sh); what the fuzzers learn
# is kept in DIR/fuzz/corpus for the next run.
set -eu

src=$(cd "$(dirname "$0")/.." && pwd)
build=$src/build-fuzz
seconds=${FUZZ_TIME:-600}
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --time) seconds=$2; shift 2 ;;
    *) break ;;
  esac
done
targets=${*:-document split encodings entity delivery}
cxx=${FUZZ_CXX:-clang++-14}
cc=${FUZZ_CC:-clang-14}
jobs=$(nproc 2>/dev/null || echo 2)
out=$build/fuzz
mkdir -p "$out/logs" "$out/artifacts"

echo "fuzz: building in $build"
# A tree configured for another compiler cannot be switched in place.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^SPRAX_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
  -DSPRAX_FUZZ=ON -DSPRAX_SANITIZE=ON >"$out/logs/configure.log" 2>&1 ||
  { cat "$out/logs/configure.log"; exit 1; }
cmake --build "$build" --target fuzz_targets -j "$jobs" >"$out/logs/build.log" 2>&1 ||
  { tail -50 "$out/logs/build.log"; exit 1; }

# Seeds. The split and entity targets read a few control bytes first: the
# split seeds get several piece plans, the entity seeds the real context;
# the delivery target also gets the amplifying documents of
# fuzz/seeds/delivery, whose external entities follow them after NULs.
if [ ! -f "$out/seeds/.done" ]; then
  rm -rf "$out/seeds"
  for t in document split encodings entity delivery; do mkdir -p "$out/seeds/$t"; done
  docs="$src/fuzz/seeds/*.xml"
  sh "$src/tests/conformance/fetch.sh" "$out" >"$out/logs/suite.log" 2>&1 || true
  if [ -f "$out/xmlconf/xmlconf.xml" ]; then
    docs="$docs $(find "$out/xmlconf" -type f \( -name '*.xml' -o -name '*.ent' \) -size -16k | sort)"
  else
    echo "fuzz: no conformance suite ($(cat "$out/logs/suite.log")); hand-written seeds only"
  fi
  i=0
  for f in $docs; do
    i=$((i + 1))
    cp "$f" "$out/seeds/document/$i"
    # The encodings target writes its own declaration.
    sed '1s/^<?xml[^>]*?>//' "$f" >"$out/seeds/encodings/$i"
    case $((i % 4)) in
      0) plan='\001\001\001' ;;
      1) plan='\005\003\001\007\203' ;;
      2) plan='\003\002\200\017' ;;
      3) plan='\006\004\000\002\205\100' ;;
    esac
    { printf "$plan"; cat "$f"; } >"$out/seeds/split/$i"
    { printf '\001\000'; cat "$f"; } >"$out/seeds/entity/$i"
    cp "$f" "$out/seeds/delivery/$i"
  done
  # Documents that amplify, with the texts of their external entities.
  cp "$src"/fuzz/seeds/delivery/* "$out/seeds/delivery/"
  touch "$out/seeds/.done"
fi

echo "fuzz: running $targets for $seconds s each"
pids=""
for t in $targets; do
  mkdir -p "$out/corpus/$t"
  "$out/fuzz_$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=3072 -max_len=65536 \
    -dict="$src/fuzz/xml.dict" -artifact_prefix="$out/artifacts/$t-" -print_final_stats=1 \
    "$out/corpus/$t" "$out/seeds/$t" >"$out/logs/$t.log" 2>&1 &
  pids="$pids $t:$!"
done

status=0
for entry in $pids; do
  t=${entry%%:*}
  pid=${entry#*:}
  if wait "$pid"; then result=ok; else result=FAILED; status=1; fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/logs/$t.log" | tail -1)
  done_line=$(grep -E '^Done [0-9]+ runs' "$out/logs/$t.log" | tail -1 || true)
  corpus=$(find "$out/corpus/$t" -type f | wc -l)
  echo "fuzz_$t: $result, ${execs:-?} executions, corpus $corpus${done_line:+ ($done_line)}"
  if [ $result = FAILED ]; then
    grep -E 'sprax fuzz check failed|ERROR: |SUMMARY: |runtime error|Test unit written' \
      "$out/logs/$t.log" | head -20
  fi
done
exit $status
