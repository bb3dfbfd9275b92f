#!/usr/bin/env bash
# Reads one delivered file, or one of the stand-in host's libraries, and checks
# what it shows a host: machine, exports, symbol versions, needed libraries and
# imports.  Prints what it finds and one "ok"/"FAIL" line per check; exits
# non-zero when any check fails.
#
#   check-deliverable.sh mexglx <Name> <file> <deliver dir>   a Linux module
#   check-deliverable.sh dll    <Name> <file> <deliver dir>   a Windows module
#   check-deliverable.sh hostlib <soname> <file> full|empty    a 32-bit libmx/libmex/libmat.so
set -uo pipefail
kind=$1 name=$2 file=$3 arg=${4:-}
failed=0
ok() { echo "ok   $name: $*"; }
bad() { echo "FAIL $name: $*"; failed=1; }
check() { local what=$1; shift; if "$@"; then ok "$what"; else bad "$what"; fi; }
same() { [ "$1" = "$2" ] || { echo "     got:  $(echo $1)"; echo "     want: $(echo $2)"; return 1; }; }
sorted() { printf '%s\n' "$@" | sort -u | sed '/^$/d'; }

# Names of the host operations, from the module-definition files of the
# Windows import libraries: the one list of what libmx and libmex offer.
def_names() { sed -n 's/^ \{4\}\([A-Za-z_][A-Za-z0-9_]*\)$/\1/p' "$1"; }

elf_machine() {
  readelf -h "$file" | grep -q 'Class: *ELF32' && readelf -h "$file" | grep -q 'Machine: *Intel 80386' \
    && readelf -h "$file" | grep -q 'Type: *DYN'
}
# Defined dynamic symbols as name@version, leaving out the symbols that only
# name a version definition.
elf_defined() {
  readelf --dyn-syms -W "$file" | awk 'NR > 3 && $7 != "UND" && $8 != "" && !($7 == "ABS" && $3 == 0 && $4 == "OBJECT") {print $8}'
}
elf_undefined() { readelf --dyn-syms -W "$file" | awk 'NR > 3 && $7 == "UND" && $8 != "" {print $5, $8}'; }
elf_needed() { readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
elf_verdefs() { readelf -V -W "$file" | awk '/Version definition/ {d = 1; next} /Version needs/ {d = 0} d && /Flags: none/ {print $NF}'; }
# Version needs as "file version".
elf_verneeds() {
  readelf -V -W "$file" | awk '/Version needs/ {n = 1; next} n && /File:/ {f = $5} n && /Name:/ {print f, $3}'
}
# Which file each version index of a needed version comes from.
elf_import_files() {
  readelf -V -W "$file" | awk '/Version needs/ {n = 1; next} n && /File:/ {f = $5} n && /Name:/ {print $NF, f}'
}

case $kind in
mexglx)
  check "32-bit x86 shared object" elf_machine
  check "exports exactly mexFunction and mexVersion, in version MEX" \
    same "$(sorted $(elf_defined))" "$(sorted mexFunction@@MEX mexVersion@@MEX)"
  check "defines the one version MEX" same "$(elf_verdefs)" "MEX"
  needed=$(sorted $(elf_needed))
  echo "     needs: $(echo $needed)"
  has_host() { for l in libmx.so libmex.so libmat.so; do grep -qx "$l" <<<"$needed" || return 1; done; }
  check "needs libmx.so, libmex.so and libmat.so" has_host
  check "needs nothing beyond the host's libraries, libc and libm" \
    bash -c '! grep -vxE "libmx.so|libmex.so|libmat.so|libc.so.6|libm.so.6" <<<"$1"' _ "$needed"
  if [ "$name" = Pannock ]; then check "needs the maths library" grep -qx libm.so.6 <<<"$needed"; fi
  # Every host operation it imports: from the right library, in version v7.0.
  mx_ops=$(def_names "$arg/libmx.def") mex_ops=$(def_names "$arg/libmex.def")
  declare -A file_of
  while read -r idx f; do file_of[$idx]=$f; done < <(elf_import_files)
  host_imports_ok() {
    local good=1 n=0 bind sym ver idx want
    while read -r bind sym; do
      case $sym in mx*|mex*) ;; *) continue ;; esac
      n=$((n + 1))
      ver=${sym#*@}; ver=${ver%% *}
      idx=$(readelf --dyn-syms -W "$file" | awk -v s="$sym" '$8 == s {gsub(/[()]/, "", $9); print $9; exit}')
      idx=${idx:-none}; base=${sym%%@*}
      if grep -qx "$base" <<<"$mx_ops"; then want=libmx.so
      elif grep -qx "$base" <<<"$mex_ops"; then want=libmex.so
      else echo "     $base is no host operation"; good=0; continue; fi
      if [ "$ver" != v7.0 ] || [ "${file_of[$idx]:-}" != "$want" ]; then
        echo "     $sym bound to ${file_of[$idx]:-?}, want $want v7.0"; good=0
      fi
    done < <(elf_undefined)
    echo "     host imports: $n"
    [ $good = 1 ] && [ $n -gt 0 ]
  }
  check "imports every host operation from libmx.so or libmex.so in version v7.0" host_imports_ok
  others_ok() {
    local good=1 bind sym
    while read -r bind sym; do
      case $sym in
        mx*|mex*) ;;
        *@GLIBC_*) ;;
        *@*) echo "     $sym"; good=0 ;;
        *) [ "$bind" = WEAK ] || { echo "     $sym unversioned"; good=0; } ;;
      esac
    done < <(elf_undefined)
    [ $good = 1 ]
  }
  check "imports nothing else but the C library's (no C++ runtime)" others_ok
  # The oldest C library a 32-bit host of this interface may bring.  Every
  # version the file asks of libc.so.6 / libm.so.6 must be at most GLIBC_2.1.3
  # (glibc 2.1.3, of 2000): no lower floor serves, since every shared object
  # gets __cxa_finalize@GLIBC_2.1.3 from the compiler's start files, and the
  # 32-bit Linux systems of this interface's era carry glibc 2.2 and 2.3.  The
  # C++ runtime and libgcc are linked in, so no GLIBCXX_, CXXABI_ or GCC_
  # version may be asked for at all.  deliver/glibc_floor.h binds the maths
  # functions that have newer versions to their first ones.
  glibc_floor=2.1.3
  version_floor_ok() {
    local good=1 lib ver syms
    while read -r lib ver; do
      case $ver in
        v7.0) [ "$lib" = libmx.so ] || [ "$lib" = libmex.so ] && continue ;;
        GLIBC_[0-9]*) printf '%s\n' "${ver#GLIBC_}" "$glibc_floor" | sort -V -C && continue ;;
      esac
      syms=$(elf_undefined | awk -v v="@$ver" '{n = index($2, v); if (n && n + length(v) - 1 == length($2)) print substr($2, 1, n - 1)}')
      echo "     $lib $ver: $(echo ${syms:-no symbol})"; good=0
    done < <(elf_verneeds)
    [ $good = 1 ]
  }
  check "asks for no symbol version above GLIBC_$glibc_floor (nor any GLIBCXX_, CXXABI_, GCC_)" version_floor_ok
  check "carries no library search path" bash -c '! readelf -d "$1" | grep -qE "RPATH|RUNPATH"' _ "$file"
  check "no executable stack, no text relocations" bash -c 'readelf -lW "$1" | grep -qE "GNU_STACK.* RW  " &&
    ! readelf -d "$1" | grep -q TEXTREL' _ "$file"
  ;;
dll)
  dump=$(i686-w64-mingw32-objdump -p "$file")
  check "32-bit x86 Windows DLL" bash -c 'i686-w64-mingw32-objdump -f "$1" | grep -q "file format pei-i386" &&
    grep -q "^Characteristics.*" <<<"$2" && grep -qi "DLL" <<<"$(grep -A12 "^Characteristics" <<<"$2")"' _ "$file" "$dump"
  exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {t = 1; next} t && /^\t\[/ {print $3} t && /^$/ {t = 0}' <<<"$dump" | sort -u)
  check "exports exactly _mexFunction" same "$exports" "_mexFunction"
  dlls=$(sed -n 's/^\tDLL Name: //p' <<<"$dump" | sort -u)
  echo "     imports from: $(echo $dlls)"
  check "imports from libmx.dll and libmex.dll" bash -c 'grep -qx libmx.dll <<<"$1" && grep -qx libmex.dll <<<"$1"' _ "$dlls"
  check "imports from nothing beyond them and the system's KERNEL32.dll, msvcrt.dll (no C++ runtime DLL)" \
    bash -c '! grep -vxE "libmx.dll|libmex.dll|KERNEL32.dll|msvcrt.dll" <<<"$1"' _ "$dlls"
  # name per imported function: "dll name"
  imports=$(awk '/DLL Name:/ {d = $3} /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ {print d, $3}' <<<"$dump")
  host_ok() {
    local good=1 d f
    while read -r d f; do
      case $d in
        libmx.dll) grep -qx "$f" <(def_names "$arg/libmx.def") || { echo "     $f not in libmx.def"; good=0; } ;;
        libmex.dll) grep -qx "$f" <(def_names "$arg/libmex.def") || { echo "     $f not in libmex.def"; good=0; } ;;
        *) case $f in mx*|mex*) echo "     $f from $d"; good=0 ;; esac ;;
      esac
    done <<<"$imports"
    [ $good = 1 ]
  }
  check "every host operation from libmx.dll or libmex.dll, as their .def files name it" host_ok
  ;;
hostlib)
  check "32-bit x86 shared object" elf_machine
  check "soname $name" same "$(readelf -d "$file" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')" "$name"
  check "defines version v7.0" same "$(elf_verdefs)" "v7.0"
  if [ "$arg" = empty ]; then
    check "defines no symbol (every operation binds to the host's own)" same "$(elf_defined | grep -v '^_init$\|^_fini$')" ""
  else
    check "defines its symbols in version v7.0" bash -c '! grep -v "@@v7.0$" <<<"$1" | grep -q .' _ "$(elf_defined)"
  fi
  ;;
*) echo "unknown kind $kind" >&2; exit 2 ;;
esac
exit $failed
