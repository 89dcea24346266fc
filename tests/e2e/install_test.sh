#!/usr/bin/env bash
# What a sysop installs, checked from the build tree:
#   install_test.sh install BUILD_DIR   cmake --install into a temporary prefix puts both
#                                       programs, both man pages and the guides there, and the
#                                       pages render and point to the guides
#   install_test.sh package BUILD_DIR   cpack -G DEB builds the package, which holds the same
#                                       files, depends on the libraries they link, runs when
#                                       unpacked, and passes lintian --pedantic without an
#                                       error or a warning
# Needs no root. Exits 77 (skipped) when a tool it cannot do without is missing.
set -euo pipefail
mode="$1"
build_dir="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

skip() {
  echo "SKIPPED: $*"
  exit 77
}

pages=(scribbler scribset)
# The guides, installed as the source has them, where the man pages say they are.
guides=(bbs-setup.md interbbs.md watch-protocol.md)
doc_dir=share/doc/scribbleboard

# The page must render without a warning and hold the sections a sysop looks for; the text
# is left in $work/NAME.txt.
check_page() {
  local page="$1" name="$2" text
  if command -v man > /dev/null; then
    text="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2> "$work/warnings")" ||
      fail "man -l $page failed"
  elif command -v groff > /dev/null; then
    text="$(groff -man -t -ww -Tutf8 "$page" 2> "$work/warnings")" || fail "groff $page failed"
  elif command -v mandoc > /dev/null; then
    mandoc -T lint "$page" > "$work/warnings" 2>&1 || fail "mandoc -T lint $page: $(cat "$work/warnings")"
    echo "rendering of $page skipped: no man or groff; mandoc lint passed"
    return
  else
    echo "rendering of $page skipped: no man, groff or mandoc"
    return
  fi
  [ ! -s "$work/warnings" ] || fail "$page renders with warnings: $(cat "$work/warnings")"
  text="$(printf '%s\n' "$text" | sed 's/.\x08//g')"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" "SEE ALSO"; do
    grep -q "^$section" <<< "$text" || fail "$page has no $section section"
  done
  grep -q "^ *$name - " <<< "$text" || fail "$page does not name $name"
  grep -q "/usr/$doc_dir/" <<< "$text" || fail "$page does not point to the guides in /usr/$doc_dir/"
  printf '%s\n' "$text" > "$work/$name.txt"
  echo "$page renders"
}

case "$mode" in
  install)
    command -v cmake > /dev/null || skip "cmake is not installed"
    prefix="$work/prefix"
    cmake --install "$build_dir" --prefix "$prefix" > "$work/install.log" ||
      fail "cmake --install: $(cat "$work/install.log")"
    for program in "${pages[@]}"; do
      [ -x "$prefix/bin/$program" ] || fail "$prefix/bin/$program was not installed"
      "$prefix/bin/$program" --version | grep -q "^$program (Scribbleboard) v 1.00$" ||
        fail "the installed $program does not run"
      wide="$("$prefix/bin/$program" --help | awk 'length($0) > 80')"
      [ -z "$wide" ] || fail "$program --help has lines past 80 columns: $wide"
      page="$prefix/share/man/man1/$program.1.gz"
      [ -f "$page" ] || fail "$page was not installed"
      check_page "$page" "$program"
    done
    # The door's page covers every drop file, the files, the sysop keys and the shell.
    if [ -f "$work/scribbler.txt" ]; then
      for text in DORINFOx.DEF DOOR.SYS INFO.BBS CALLINFO.BBS SFDOORS.DAT CHAIN.TXT PCBOARD.SYS \
        DOBBS.BAT DOOR32.SYS WALLS.DAT '*.WAL' TEMP.HLD Alt-C Alt-J Alt-H Alt-R Alt-X \
        Alt-minus Alt-equals SHELL --utf8 --check "SYSOP KEYS" ENVIRONMENT; do
        grep -q -F -- "$text" "$work/scribbler.txt" || fail "scribbler(1) does not mention $text"
      done
    fi
    for guide in "${guides[@]}"; do
      cmp -s "$prefix/$doc_dir/$guide" "$(dirname "$0")/../../docs/$guide" ||
        fail "$prefix/$doc_dir/$guide is not the guide docs/$guide"
    done
    echo "install: 2 programs, 2 man pages and ${#guides[@]} guides under the prefix"
    ;;
  package)
    command -v cpack > /dev/null || skip "cpack is not installed"
    command -v dpkg-deb > /dev/null || skip "dpkg-deb is not installed"
    cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/package" > "$work/cpack.log" 2>&1 ||
      fail "cpack -G DEB: $(cat "$work/cpack.log")"
    debs=("$work"/package/*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: $(cat "$work/cpack.log")"
    deb="${debs[0]}"
    [ "$(dpkg-deb -f "$deb" Package)" = scribbleboard ] || fail "the package is not named scribbleboard"
    maintainer="$(dpkg-deb -f "$deb" Maintainer)"
    grep -q -E '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' <<< "$maintainer" ||
      fail "the maintainer has no name and address: $maintainer"
    depends="$(dpkg-deb -f "$deb" Depends)"
    names="$(sed 's/ *([^)]*)//g; s/, */\n/g' <<< "$depends")"
    for library in libc6 libstdc++6 libncursesw6 libtinfo6 libtelnet2 libuuid1; do
      grep -q -x -F "$library" <<< "$names" || fail "Depends lacks $library: $depends"
    done
    listing="$(dpkg-deb -c "$deb")"
    for file in usr/bin/scribbler usr/bin/scribset usr/share/man/man1/scribbler.1.gz \
      usr/share/man/man1/scribset.1.gz usr/share/doc/scribbleboard/copyright \
      usr/share/doc/scribbleboard/changelog.gz "${guides[@]/#/usr/$doc_dir/}"; do
      grep -q -E " \./$file$" <<< "$listing" || fail "the package lacks /$file: $listing"
    done
    dpkg-deb -x "$deb" "$work/root"
    for program in "${pages[@]}"; do
      "$work/root/usr/bin/$program" --version | grep -q "v 1.00$" ||
        fail "$program from the package does not run"
    done
    if command -v lintian > /dev/null; then
      lintian --pedantic --fail-on error,warning "$deb" > "$work/lintian.log" 2>&1 ||
        fail "lintian --pedantic: $(cat "$work/lintian.log")"
    else
      echo "lintian skipped: not installed"
    fi
    echo "package: $(basename "$deb"), Depends: $depends"
    ;;
  *)
    fail "usage: install_test.sh install|package BUILD_DIR"
    ;;
esac
