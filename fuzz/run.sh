#!/usr/bin/env bash
# Builds one fuzz target with AFL++ and ASan/UBSan, and fuzzes it on a few
# cores for a while, resuming an earlier run of the same target.
#   fuzz/run.sh png2anymap|anymap|inflate [MINUTES=25] [CORES=3]
# Output: build-fuzz/out-TARGET (queue, crashes, hangs), logs beside it.
# The inflater target runs in process under libFuzzer instead (clang):
# its corpus in build-fuzz/out-inflate/corpus, findings and logs beside it.
# Leak checks at every exit would cost three quarters of the speed, so the
# fuzzers run without them and the whole queue is replayed with them at the
# end; FUZZ_DETECT_LEAKS=1 checks every execution instead.
set -euo pipefail
target=${1:?usage: fuzz/run.sh png2anymap|anymap|inflate [MINUTES] [CORES]}
minutes=${2:-25}
cores=${3:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}

if [ "$target" = inflate ]; then
    # Every object instrumented for libFuzzer's coverage, the target alone
    # linked with its driver.
    CC=clang CXX=clang++ CXXFLAGS=-fsanitize=fuzzer-no-link CFLAGS=-fsanitize=fuzzer-no-link \
        cmake -S "$root" -B "$build/libfuzzer" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DANYMAP_SANITIZE=ON -DBUILD_TESTING=OFF -DPNG2ANYMAP_FUZZ=ON -DFUZZ_LIBFUZZER=ON >/dev/null
    cmake --build "$build/libfuzzer" -j4 --target fuzz_inflate >/dev/null
    out=$build/out-inflate
    mkdir -p "$out/corpus" "$out/findings"
    export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:malloc_limit_mb=${FUZZ_MALLOC_LIMIT_MB:-1024}"
    export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
    # Inputs of up to 64 KiB: enough for several blocks and the history
    # between them, and for streams that inflate beyond the output buffer.
    cd "$out"
    "$build/libfuzzer/fuzz/fuzz_inflate" -jobs="$cores" -workers="$cores" \
        -max_total_time=$((minutes * 60)) -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$out/findings/" -print_final_stats=1 \
        "$out/corpus" "$root/fuzz/corpus/inflate" >/dev/null 2>&1 || true
    grep -h "stat::number_of_executed_units\|stat::peak_rss_mb" fuzz-*.log || true
    ls "$out/findings"
    exit 0
fi

# afl-clang-fast, not afl-clang-lto: Debian's LTO mode miscompiles the
# library's SSSE3 and AVX2 row code (functions with a target attribute),
# and its binaries fault in rows_ssse3.cpp on inputs that the same code
# built by g++, by clang or by afl-clang-fast, all with the sanitizers,
# converts cleanly.
compiler=afl-clang-fast
CC=$compiler CXX=$compiler++ cmake -S "$root" -B "$build/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DANYMAP_SANITIZE=ON -DBUILD_TESTING=OFF -DPNG2ANYMAP_FUZZ=ON >/dev/null
cmake --build "$build/asan" -j4 --target "fuzz_$target" >/dev/null

out=$build/out-$target
mkdir -p "$out"
# Each instance is a process of its own: exits and fatal errors cost nothing
# but a fork. Failed allocations return null, as the C library's do, so a
# header that declares a huge image meets the converter's own check. One
# request above 1 GiB fails as on a small machine, so that a few instances
# side by side cannot take all memory between them; the robustness tests
# hold the converter to its memory bounds in the ordinary build.
export AFL_SKIP_CPUFREQ=1 AFL_NO_AFFINITY=1 AFL_NO_UI=1 AFL_AUTORESUME=1
export ASAN_OPTIONS="abort_on_error=1:symbolize=0:detect_leaks=${FUZZ_DETECT_LEAKS:-0}:allocator_may_return_null=1:malloc_limit_mb=${FUZZ_MALLOC_LIMIT_MB:-1024}"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
for i in $(seq 1 "$cores"); do
    role=-S
    name=worker$i
    if [ "$i" -eq 1 ]; then role=-M; name=main; fi
    afl-fuzz "$role" "$name" -i "$root/fuzz/corpus/$target" -o "$out" -m none -t 1000 \
        -V $((minutes * 60)) -x "$root/fuzz/$target.dict" \
        -- "$build/asan/fuzz/fuzz_$target" >"$out/$name.log" 2>&1 &
done
wait
afl-whatsup -s "$out" || true

# Every input the fuzzers kept, once more with leak checks and symbolized
# reports; any report is printed with the input that caused it.
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:malloc_limit_mb=${FUZZ_MALLOC_LIMIT_MB:-1024}"
reports=0
inputs=0
for input in "$out"/*/queue/id:* "$out"/*/crashes/id:*; do
    [ -f "$input" ] || continue
    inputs=$((inputs + 1))
    if ! timeout 20 "$build/asan/fuzz/fuzz_$target" <"$input" >/dev/null 2>"$out/replay.err"; then
        if grep -qE "Sanitizer|runtime error" "$out/replay.err"; then
            reports=$((reports + 1))
            echo "== $input"
            cat "$out/replay.err"
        fi
    fi
done
echo "replayed $inputs inputs with leak checks: $reports sanitizer reports"
