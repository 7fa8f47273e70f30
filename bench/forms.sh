#!/bin/sh
# Our engine under each form of the block scans that the processor has
# (SPRAX_ISA), on the documents given, in 64 KiB pieces: the form is fixed
# for a process, so the forms take turns a process at a time over ROUNDS
# rounds, and a drift of the machine's speed falls on all of them. Prints
# each form's best MB/s and its ratio to SSE2.
#   bench/forms.sh BUILD_DIR ROUNDS FILE...
set -eu
bin=$(cd "$1" && pwd)/bench
rounds=$2
shift 2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
forms=""
for f in sse2 avx2 avx512; do
    got=$(SPRAX_ISA=$f "$bin/sprax_driver" --form 2>/dev/null || true)
    [ "$got" = "$f" ] && forms="$forms $f"
done
r=0
while [ "$r" -lt "$rounds" ]; do
    for f in $forms; do
        for file in "$@"; do
            SPRAX_ISA=$f "$bin/sprax_driver" "$file" --runs 3 --piece 65536 |
                awk -v f="$f" -v d="$(basename "$file")" '/best/ { print f, d, $5 }' >> "$out"
        done
    done
    r=$((r + 1))
done
printf '%-14s' document
for f in $forms; do printf ' %9s' "$f"; done
for f in $forms; do [ "$f" = sse2 ] || printf ' %11s' "$f/sse2"; done
printf '\n'
awk -v forms="$forms" '
    { if (!(($1, $2) in best) || $3 > best[$1, $2]) best[$1, $2] = $3; docs[$2] = 1 }
    END {
        n = split(forms, f, " ")
        for (d in docs) {
            printf "%-14s", d
            for (i = 1; i <= n; ++i) printf " %9.1f", best[f[i], d]
            for (i = 2; i <= n; ++i) printf " %11.3f", best[f[i], d] / best["sse2", d]
            printf "\n"
        }
    }' "$out" | sort
