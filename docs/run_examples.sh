#!/usr/bin/env bash
# Runs the EXAMPLES of the png2anymap manual page, as the page prints them,
# in a scratch directory where the sample picture stands under every name
# the examples use, and scan16.png is a 16-bit gray image. Each example
# must succeed, and every file it writes must be of the kind its name says,
# in plain form where its command asks for it, with the wide maxval where
# -wide converts the 16-bit scan and with the named colour where
# -background flattens the sample's transparent corner; options are shown
# abbreviated at least once. The batch example is run a second time
# with a damaged file among the good ones: it must report the failure,
# name that file on standard error and leave no output for it only.
#   run_examples.sh PNG2ANYMAP MAKE_SAMPLE MAKE_WIDE_PNG PAGE WORK_DIR
set -euo pipefail
program=$1 make_sample=$2 make_wide=$3 page=$4 work=$5

fail() { echo "manual examples: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/bin" "$work/blocks" "$work/run/photos/2024"
ln -s "$program" "$work/bin/png2anymap"
run=$work/run
"$make_sample" "$run/sample.png"
for name in picture download logo photo; do
  cp "$run/sample.png" "$run/$name.png"
done
cp "$run/sample.png" "$run/photos/harbour.png"
cp "$run/sample.png" "$run/photos/2024/two words.png"
rm "$run/sample.png"
"$make_wide" "$run/scan16.png"

# Every .nf/.fi block of the EXAMPLES section is one example, unescaped
# the way man prints it.
awk -v dir="$work/blocks" '
  /^\.SH / { in_examples = ($0 ~ /^\.SH EXAMPLES/) }
  in_examples && /^\.nf/ { block++; file = sprintf("%s/%02d.sh", dir, block); next }
  in_examples && /^\.fi/ { file = ""; next }
  file != "" {
    gsub(/\\-/, "-"); gsub(/\\\(aq/, "\047"); gsub(/\\e/, "\\")
    print > file
  }' "$page"
blocks=("$work"/blocks/*.sh)
[ -e "${blocks[0]}" ] || fail "no examples found in $page"
if grep -n '\\[^[:space:]]' "${blocks[@]}"; then
  fail "an escape in the examples that this runner does not know"
fi

# The two rules of abbreviation each get one example: the converter's
# options down to two characters, the library's -version down to seven.
shortened() {
  local word option
  for word in $(cat "${blocks[@]}"); do
    word=${word,,}
    for option in $1; do
      [ ${#word} -ge "$2" ] && [ "$word" != "$option" ] &&
        [ "${option#"$word"}" != "$option" ] && return 0
    done
  done
  return 1
}
shortened "-verbose -gamma -alpha -mix -background -wide -plain -text" 2 ||
  fail "no example abbreviates an option of the converter"
shortened "-quiet -version" 6 || fail "no example abbreviates -quiet or -version"

# Whether a command line gives a converter option, in any of its
# abbreviations.
gives() {
  local word
  for word in $1; do
    word=${word,,}
    [ ${#word} -ge 2 ] && [ "${2#"$word"}" != "$2" ] && return 0
  done
  return 1
}

# The maxval of an anymap that has one (P2, P3, P5, P6).
maxval_of() {
  head -n 3 "$1" | tr -s ' \n' '\n\n' | sed -n 4p
}

# Each output's kind, by its name and by the command that wrote it: the
# line of the block that redirects into it.
check_outputs() {
  local block=$1 file magic want line
  while IFS= read -r -d '' file; do
    line=$(grep -F -- "> ${file#"$run"/}" "$block" || true)
    magic=$(head -c 2 "$file" | od -An -c | tr -d ' ')
    case $file in
      *.pbm) want='P4' ;;
      *.pgm) want='P5' ;;
      *.ppm) want='P6' ;;
      *.pam) want='P7' ;;
      *.pnm) want='P[456]' ;;
      *.jpg) want='377330' ;;
      *) fail "$block wrote $file, of no kind the runner knows" ;;
    esac
    if gives "$line" -plain; then
      want=${want/P4/P1} want=${want/P5/P2} want=${want/P6/P3}
    fi
    # shellcheck disable=SC2053
    [[ $magic == $want ]] || fail "$block: $file starts with '$magic', want $want"
    if gives "$line" -wide && [[ $line == *scan16.png* ]]; then
      [ "$(maxval_of "$file")" = 65535 ] ||
        fail "$block: $file has maxval $(maxval_of "$file"), want 65535"
    fi
    # The sample's top left pixel is fully transparent: it is the colour.
    if [[ $line =~ -background\ \'#([0-9a-fA-F]{6})\' ]]; then
      local hex=${BASH_REMATCH[1]} header pixel
      header=$(head -n 3 "$file" | wc -c)
      pixel=$(od -An -tx1 -j "$header" -N 3 "$file" | tr -d ' \n')
      [ "$pixel" = "${hex,,}" ] || fail "$block: $file starts with pixel $pixel, want $hex"
    fi
    wrote=1
  done < <(find "$run" -type f -newer "$block" ! -name '*.png' -print0)
}

# The pipeline example needs ImageMagick's convert; a convert that is
# something else (a stand-in, GraphicsMagick) cannot run it.
imagemagick=0
convert -version 2>/dev/null | grep -q '^Version: ImageMagick' && imagemagick=1

export PATH="$work/bin:$PATH"
batch=""
for block in "${blocks[@]}"; do
  if grep -q 'convert ' "$block" && [ "$imagemagick" -eq 0 ]; then
    echo "skipped (no ImageMagick convert): $(cat "$block")"
    continue
  fi
  grep -q xargs "$block" && batch=$block
  touch "$block"
  sleep 0.01
  echo "+ $(cat "$block")"
  (cd "$run" && sh -e "$block") || fail "$(basename "$block") failed: $(cat "$block")"
  wrote=0
  check_outputs "$block"
  [ "$wrote" -eq 1 ] || fail "$(basename "$block") wrote no file"
done

[ -n "$batch" ] || fail "no batch example (xargs) in $page"
for file in "$run/photos/harbour.pnm" "$run/photos/2024/two words.pnm"; do
  [ -s "$file" ] || fail "the batch example missed $file"
done
head -c 300 "$run/photos/harbour.png" > "$run/photos/2024/cut short.png"
find "$run/photos" -name '*.pnm' -delete
status=0
(cd "$run" && sh -e "$batch") 2> "$work/batch.err" || status=$?
[ "$status" -eq 123 ] || fail "batch with a damaged file: status $status, want 123"
grep -q 'setjmp returns error condition' "$work/batch.err" ||
  fail "batch with a damaged file printed no error: $(cat "$work/batch.err")"
# The tool's lines hold no file name; the example's own line must.
grep -qF 'photos/2024/cut short.png' "$work/batch.err" ||
  fail "batch with a damaged file did not name it: $(cat "$work/batch.err")"
if grep -E 'harbour|two words' "$work/batch.err"; then
  fail "batch with a damaged file named a good one"
fi
[ ! -e "$run/photos/2024/cut short.pnm" ] || fail "output of the damaged file was kept"
for file in "$run/photos/harbour.pnm" "$run/photos/2024/two words.pnm"; do
  [ -s "$file" ] || fail "the batch with a damaged file lost $file"
done

rm -rf "$work"
