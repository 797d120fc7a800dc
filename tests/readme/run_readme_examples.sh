#!/usr/bin/env bash
# Runs every png2anymap command that the README shows, as it shows it and
# in its order, in a scratch directory laid out like the source tree:
# build/png2anymap is the program under test, samples/sample.png the
# bundled picture and scan16.png the reader's own 16-bit gray scan. Each
# command must succeed, each file it writes must be of the kind its name
# says (in plain form where the command asks for it), and no command may
# overwrite the output of an earlier one. With -wide the scan keeps maxval
# 65535 and the sample gives the same bytes as without; -background
# '#rrggbb' puts its colour into the sample's transparent corner. Options
# are shown abbreviated at least once.
#   run_readme_examples.sh PNG2ANYMAP README SAMPLE MAKE_WIDE_PNG WORK_DIR
set -euo pipefail
program=$1 readme=$2 sample=$3 make_wide=$4 work=$5

fail() { echo "README examples: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/build" "$work/samples"
ln -s "$program" "$work/build/png2anymap"
cp "$sample" "$work/samples/sample.png"
"$make_wide" "$work/scan16.png"
cd "$work"

# The indented lines that run the program or make the directory the
# examples write into; for the quick start what follows its setup and
# build, which are what produced the program: from the first "&& mkdir" or
# "&& build/png2anymap" on. A comment starts at a blank, "#" and a blank,
# so a quoted colour such as '#ffffff' stays.
mapfile -t commands < <(
  sed -n 's/^    //p' "$readme" |
    sed -n 's/ && \(mkdir\|build\/png2anymap\) /\n\1 /; s/^[^\n]*\n//p; t
            /^build\/png2anymap /p; /^mkdir /p' |
    sed 's/  *# .*$//')
[ ${#commands[@]} -ge 5 ] || fail "found only ${#commands[@]} commands in $readme"

# The program's own run within a command, without a mkdir or an echo
# around it, whose options ("mkdir -p") are no options of the program's.
invocation_of() {
  local invocation=${1#"${1%%build/png2anymap*}"}
  echo "${invocation%% && *}"
}

# The two rules of abbreviation each get one example: the converter's
# options down to two characters, the library's -version down to seven.
shortened() {
  local word option
  for word in $1; do
    word=${word,,}
    for option in $2; do
      [ ${#word} -ge "$3" ] && [ "$word" != "$option" ] &&
        [ "${option#"$word"}" != "$option" ] && return 0
    done
  done
  return 1
}
invocations=()
for command in "${commands[@]}"; do
  [[ $command == *build/png2anymap* ]] && invocations+=("$(invocation_of "$command")")
done
shortened "${invocations[*]}" "-verbose -gamma -alpha -mix -background -wide -plain -text" 2 ||
  fail "no command abbreviates an option of the converter"
shortened "${invocations[*]}" "-quiet -version" 6 ||
  fail "no command abbreviates -quiet or -version"

# The command without the words that give an option, in any abbreviation.
without() {
  local word kept=()
  for word in $1; do
    [ ${#word} -ge 2 ] && [ "${2#"${word,,}"}" != "$2" ] && continue
    kept+=("$word")
  done
  echo "${kept[*]}"
}

# The maxval of an anymap that has one (P2, P3, P5, P6).
maxval_of() {
  head -n 3 "$1" | tr -s ' \n' '\n\n' | sed -n 4p
}

declare -A written_by
for command in "${commands[@]}"; do
  stamp=$(mktemp -p "$work")
  sleep 0.01
  if ! bash -c "$command" > stdout.txt 2> stderr.txt; then
    cat stderr.txt >&2
    fail "'$command' failed"
  fi
  wrote=0
  invocation=$(invocation_of "$command")
  # Listed before they are checked: the -wide check writes a file of its own.
  mapfile -d '' -t new_files < <(find . -type f -newer "$stamp" -print0)
  for file in "${new_files[@]}"; do
    magic=$(head -c 2 "$file")
    case $file in
      *.pbm) want=P4 ;;
      *.pgm) want=P5 ;;
      *.ppm) want=P6 ;;
      *.pam) want=P7 ;;
      *) continue ;;
    esac
    [ "$(without "$invocation" -plain)" = "$invocation" ] || want=P$((${want#P} - 3))
    [ "$magic" = "$want" ] || fail "'$command' wrote $file starting '$magic', want $want"
    if [ "$(without "$invocation" -wide)" != "$invocation" ]; then
      if [[ $command == *scan16.png* ]]; then
        [ "$(maxval_of "$file")" = 65535 ] ||
          fail "'$command' wrote $file with maxval $(maxval_of "$file"), want 65535"
      else
        narrow=$(without "$invocation" -wide | sed 's/ > [^ ]*/ > narrow.out/')
        bash -c "$narrow" 2> /dev/null || fail "'$narrow' failed"
        cmp -s narrow.out "$file" || fail "'$command' and '$narrow' differ"
        rm -f narrow.out
      fi
    fi
    # The sample's top left pixel is fully transparent: it is the colour.
    if [[ $command =~ -background\ \'#([0-9a-fA-F]{6})\' ]]; then
      hex=${BASH_REMATCH[1]}
      header=$(head -n 3 "$file" | wc -c)
      pixel=$(od -An -tx1 -j "$header" -N 3 "$file" | tr -d ' \n')
      [ "$pixel" = "${hex,,}" ] || fail "'$command' wrote $file starting with pixel $pixel, want $hex"
    fi
    [ -z "${written_by[$file]:-}" ] ||
      fail "'$command' overwrote $file, the output of '${written_by[$file]}'"
    written_by[$file]=$command
    wrote=1
  done
  # A command without an output file reports on standard error.
  [ $wrote = 1 ] || [ -s stderr.txt ] || [[ $command == mkdir* ]] ||
    fail "'$command' wrote nothing and said nothing"
  rm -f "$stamp"
done
echo "README examples: ${#commands[@]} commands ran"
