#!/usr/bin/env bash
# Runs every png2anymap command that the README shows, as it shows it and
# in its order, in a scratch directory laid out like the source tree:
# build/png2anymap is the program under test and samples/sample.png the
# bundled picture. Each command must succeed, each file it writes must be
# of the kind its name says, and no command may overwrite the output of an
# earlier one. Options are shown abbreviated at least once.
#   run_readme_examples.sh PNG2ANYMAP README SAMPLE WORK_DIR
set -euo pipefail
program=$1 readme=$2 sample=$3 work=$4

fail() { echo "README examples: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/build" "$work/samples"
ln -s "$program" "$work/build/png2anymap"
cp "$sample" "$work/samples/sample.png"
cd "$work"

# The indented lines that run the program or make the directory the
# examples write into; for the quick start only its conversion, since the
# setup and the build are what produced the program.
mapfile -t commands < <(
  sed -n 's/^    //p' "$readme" |
    sed -n 's/^.*&& \(build\/png2anymap .*\)$/\1/p; t; /^build\/png2anymap /p; /^mkdir /p' |
    sed 's/ *#.*$//')
[ ${#commands[@]} -ge 5 ] || fail "found only ${#commands[@]} commands in $readme"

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
shortened "${commands[*]}" "-verbose -gamma -alpha -mix -text" 2 ||
  fail "no command abbreviates an option of the converter"
shortened "${commands[*]}" "-quiet -version" 6 ||
  fail "no command abbreviates -quiet or -version"

declare -A written_by
for command in "${commands[@]}"; do
  stamp=$(mktemp -p "$work")
  sleep 0.01
  if ! bash -c "$command" > stdout.txt 2> stderr.txt; then
    cat stderr.txt >&2
    fail "'$command' failed"
  fi
  wrote=0
  while IFS= read -r -d '' file; do
    magic=$(head -c 2 "$file")
    case $file in
      *.pbm) want=P4 ;;
      *.pgm) want=P5 ;;
      *.ppm) want=P6 ;;
      *) continue ;;
    esac
    [ "$magic" = "$want" ] || fail "'$command' wrote $file starting '$magic', want $want"
    [ -z "${written_by[$file]:-}" ] ||
      fail "'$command' overwrote $file, the output of '${written_by[$file]}'"
    written_by[$file]=$command
    wrote=1
  done < <(find . -type f -newer "$stamp" -print0)
  # A command without an output file reports on standard error.
  [ $wrote = 1 ] || [ -s stderr.txt ] || [[ $command == mkdir* ]] ||
    fail "'$command' wrote nothing and said nothing"
  rm -f "$stamp"
done
echo "README examples: ${#commands[@]} commands ran"
