#!/usr/bin/env bash
# Usage: check_hardening.sh LIBRARY FORTIFY [BUILD_DIR TARGET]
# SPDX-License-Identifier: MIT
#
# Reads the hardening back from the built LIBRARY:
#   - RELRO: a GNU_RELRO segment;
#   - BIND_NOW: every binding resolved at load time (the NOW flag);
#   - stack protector: the library calls __stack_chk_fail, so some of its
#     functions carry a canary (-fstack-protector-strong);
#   - -fcf-protection: every exported function starts with an endbr
#     instruction. (The x86 feature note that asks the loader to enforce it
#     is shown when present: the linker drops it when any start file lacks
#     it, as Debian 12's crti.o does.)
#   - _FORTIFY_SOURCE, when FORTIFY is ON: it leaves a mark in the code only
#     where a buffer's size is known at a call (a __*_chk import), so the
#     library's compile commands (BUILD_DIR's build.ninja, for TARGET) must
#     define it too; the checked imports are listed.
set -euo pipefail
library=$1
fortify=$2
build=${3:-}
target=${4:-}

fail() {
    echo "FAILED: $*"
    exit 1
}

readelf -lW "$library" | grep -q 'GNU_RELRO' || fail "no GNU_RELRO segment (RELRO)"
echo "RELRO: a GNU_RELRO segment"
readelf -dW "$library" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
    fail "no BIND_NOW / NOW flag"
echo "BIND_NOW: $(readelf -dW "$library" | grep -E '\(FLAGS(_1)?\)' | sed 's/^ *//' | tr -s ' ' | paste -sd ';')"

readelf --dyn-syms -W "$library" | awk '$7 == "UND" {print $8}' | grep -q '^__stack_chk_fail\(@\|$\)' ||
    fail "no call to __stack_chk_fail (built without -fstack-protector-strong?)"
echo "stack protector: calls __stack_chk_fail"

case $(readelf -hW "$library" | sed -n 's/^ *Machine: *//p') in
    *X86-64* | *80386*)
        # Exported functions by address (aliases such as C1 and C2
        # constructors share one), then the first instruction at each.
        mapfile -t exported < <(readelf --dyn-syms -W "$library" |
            awk '$4 == "FUNC" && $7 != "UND" {sub(/@.*/, "", $8); print $2, $8}' | sort -u)
        [ ${#exported[@]} -gt 0 ] || fail "no exported function found"
        firsts=$(objdump -d --no-show-raw-insn "$library" | awk '
            /^[0-9a-f]+ <.*>:$/ { address = $1; want = 1; next }
            want && /^ *[0-9a-f]+:/ { sub(/^ *[0-9a-f]+:[ \t]*/, ""); print address, $1; want = 0 }')
        missing=()
        for entry in "${exported[@]}"; do
            address=${entry%% *}
            first=$(awk -v a="$address" '$1 == a {print $2; exit}' <<<"$firsts")
            [[ $first == endbr* ]] || missing+=("${entry#* } (${first:-not found})")
        done
        [ ${#missing[@]} -eq 0 ] ||
            fail "exported functions without an endbr entry (-fcf-protection): ${missing[*]}"
        note=$(readelf -nW "$library" | sed -n 's/.*x86 feature: //p')
        echo "-fcf-protection: all ${#exported[@]} exported functions start with endbr${note:+; x86 feature note: $note}"
        ;;
esac

if [ "$fortify" = ON ]; then
    [ -n "$build" ] && [ -f "$build/build.ninja" ] || fail "no build.ninja to read the compile commands from"
    mapfile -t commands < <(ninja -C "$build" -t commands "$target" | grep -E ' -c [^ ]*zelk/[^ ]*\.cpp')
    [ ${#commands[@]} -gt 0 ] || fail "no compile command of the library found"
    for command in "${commands[@]}"; do
        [[ $command == *-D_FORTIFY_SOURCE=2* ]] || fail "compiled without _FORTIFY_SOURCE: $command"
    done
    checked=$(readelf --dyn-syms -W "$library" | awk '$7 == "UND" {sub(/@.*/, "", $8); print $8}' |
        grep -E '^__.*_chk$' | paste -sd ' ' || true)
    echo "_FORTIFY_SOURCE=2: in all ${#commands[@]} compile commands; checked calls: ${checked:-none in this code}"
else
    echo "_FORTIFY_SOURCE: not in this build (no optimiser, or sanitizers, or the flags given define it)"
fi
