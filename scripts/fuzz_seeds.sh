#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets from valid inputs: update packages and parameters backups
# built by the tests' independent makers here, every other target's in fuzz_seeds.py.
# Usage: scripts/fuzz_seeds.sh SEED-FOLDER   (one subfolder per fuzz target)
set -euo pipefail
usage() {
  echo "usage: $0 SEED-FOLDER"
  echo "Makes the seed corpora of the fuzz targets from valid inputs, one subfolder of SEED-FOLDER per"
  echo "target (a relative folder is taken from the checkout's root; scripts/fuzz.sh calls it)."
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  -*) echo "$0: unknown option $1" >&2; usage >&2; exit 2 ;;
esac
if [ $# -ne 1 ]; then
  usage >&2
  exit 2
fi
cd "$(dirname "$0")/.."
out=$1
data=frameworklib/tests/data
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'Speed=12.5\r\nMode=2\r\n' >"$work/Motion.par"
printf 'Name=Cotton\r\n' >"$work/cotton.prf"
# Small once packed, several chunks of the extraction once inflated.
python3 -c 'import sys; sys.stdout.write("".join(f"line {i} of the tool\r\n" for i in range(3500)))' >"$work/tool.bin"
: >"$work/empty"

pkg=$out/update_package_fuzz
mkdir -p "$pkg"
python3 $data/make_update_package.py "$pkg/full.pkg" "Dryer package" 2.7.1 \
  7 'bin\tool.exe' "$work/tool.bin" 7 doc/readme.txt "$work/Motion.par" 7 empty.txt "$work/empty" \
  5 present.dll - 3 other.kind "$work/Motion.par"
python3 $data/make_update_package.py "$pkg/short-version.pkg" "Heads" 15 7 a.dll "$work/Motion.par"
python3 $data/make_update_package.py "$pkg/unsafe.pkg" "Unsafe" 1.0 7 ../outside.txt "$work/Motion.par" \
  7 ok.txt "$work/Motion.par"
python3 $data/make_update_package.py "$pkg/empty.pkg" "Nothing" 1.2.3.4

bak=$out/parameters_backup_fuzz
mkdir -p "$bak"
python3 $data/make_backup.py "$bak/full.bak" "Full backup" 1700000000 \
  '[TITLE]' Parameters - Parms/Motion.par Motion "$work/Motion.par" '[COLUMN]' '' - \
  '[TITLE]' 'Media Settings' - 'Media\cotton.prf' cotton "$work/cotton.prf"
python3 $data/make_backup.py "$bak/unsafe.bak" "Unsafe" 1700000000 ../Motion.par Motion "$work/Motion.par"
python3 $data/make_backup.py "$bak/empty.bak" "Empty" 0
cp $data/old_parameters.bin "$bak/old-format.bin"
# Every other target: valid inputs from the tests' makers and the formats. The pictures need the
# imaging module of Debian's python3-pil: the system's interpreter when another one comes first.
py=python3
python3 -c 'import PIL' 2>/dev/null || { [ -x /usr/bin/python3 ] && py=/usr/bin/python3; }
"$py" scripts/fuzz_seeds.py "$out"
