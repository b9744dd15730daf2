#!/usr/bin/env bash
# What a plain user does with the README, done as a plain user: a user
# without root, whose R user library does not exist yet, in a fresh login
# environment (when this script runs as root, the commands run as "nobody").
#
#   tools/check-user.sh install TARBALL HOME
#     runs the README's by-hand install commands (Install section) as
#     written, in HOME/quillot, with TARBALL (what `R CMD build .` made) in
#     place of its `R CMD build .` line; then checks that a new R session of
#     that user finds quillot in the user's library, and writes that
#     library's path to HOME/library-path.
#   tools/check-user.sh demo HOME
#     runs the setup commands of `make demo` and tools/demo.R as that user,
#     with a PATH that lacks the test toolchain (valgrind, clang, MinGW-w64,
#     tidy, qpdf, sudo), against the library installed above: the demo must
#     need only what installing needs.
set -uo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: tools/check-user.sh install TARBALL HOME | demo HOME" >&2; exit 2; }
mode=${1:-}
case "$mode" in
  install) [ $# -eq 3 ] || usage; tarball=$2; home=$3 ;;
  demo) [ $# -eq 2 ] || usage; home=$2 ;;
  *) usage ;;
esac

# As root, drop to "nobody"; R would otherwise install into a system
# library, which is what a plain user cannot do.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  command -v setpriv >/dev/null 2>&1 && id nobody >/dev/null 2>&1 ||
    { echo "user: as root, this needs setpriv and the user nobody, to run as a plain user"; exit 1; }
  as_user=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
fi
# A fresh login environment: nothing of make's R_LIBS or R_PROFILE_USER.
user_run() {
  ${as_user[@]+"${as_user[@]}"} env -i HOME="$home" PATH="$1" LANG="${LANG:-C.UTF-8}" \
    TMPDIR="$home/tmp" bash -c "$2"
}

if [ "$mode" = install ]; then
  mkdir -p "$home/quillot" "$home/tmp"
  cp "$tarball" "$home/quillot/"
  [ ${#as_user[@]} -eq 0 ] || chown -R nobody "$home"
  # The README's by-hand commands: the sh block of its Install section that
  # runs R CMD INSTALL.
  commands=$(awk '/^## / {install = ($0 == "## Install")}
    install && /^```sh$/ {block = ""; inside = 1; next}
    install && inside && /^```$/ {inside = 0; if (block ~ /R CMD INSTALL/) printf "%s", block; next}
    inside {block = block $0 "\n"}' README.md)
  if [ -z "$commands" ] || ! grep -q '^R CMD build \.' <<<"$commands"; then
    echo "user: the README's Install section has no sh block that runs R CMD build . and R CMD INSTALL"
    exit 1
  fi
  echo "user: as $(${as_user[@]+"${as_user[@]}"} id -un), with HOME=$home and no R user library, the README's commands:"
  sed 's/^/  /' <<<"$commands"
  if ! user_run "$PATH" "set -e; cd ~/quillot
$(grep -v '^R CMD build \.' <<<"$commands")" >"$home/install.log" 2>&1; then
    cat "$home/install.log"
    echo "user: the README's install commands FAILED for a plain user"
    exit 1
  fi
  user_run "$PATH" 'Rscript -e "
    suppressPackageStartupMessages(library(quillot))
    user <- normalizePath(Sys.getenv(\"R_LIBS_USER\"))
    lib <- dirname(normalizePath(find.package(\"quillot\")))
    if (lib != user) stop(\"quillot was found in \", lib, \", not in the user library \", user)
    cat(lib, \"\n\", sep = \"\", file = file.path(Sys.getenv(\"HOME\"), \"library-path\"))
  "' || { echo "user: a new R session FAILED to find quillot in the user's library"; exit 1; }
  echo "user: installed; a new R session finds quillot in $(cat "$home/library-path")"
  exit 0
fi

# demo: PATH without the test toolchain, each directory of it mirrored by
# symbolic links to all it holds but those tools.
[ -s "$home/library-path" ] || { echo "user: nothing installed in $home (run install first)"; exit 1; }
bin=$home/bin
rm -rf "$bin" "$home/demo" && mkdir -p "$bin" "$home/demo/tools"
IFS=: read -r -a dirs <<<"$PATH"
for d in "${dirs[@]}"; do
  [ -d "$d" ] && cp -s -n "$d"/* "$bin"/ 2>/dev/null
done
rm -f "$bin"/valgrind* "$bin"/clang* "$bin"/x86_64-w64-mingw32-* "$bin"/tidy "$bin"/qpdf "$bin"/sudo
cp Makefile "$home/demo/"
cp tools/setup.sh tools/demo.R "$home/demo/tools/"
[ ${#as_user[@]} -eq 0 ] || chown -R nobody "$home"
setup=$(cd "$home/demo" && make -n demo | grep 'tools/setup\.sh')
[ -n "$setup" ] || { echo "demo: make -n demo runs no tools/setup.sh"; exit 1; }
echo "demo: as a plain user, with a PATH without valgrind, clang, MinGW-w64, tidy, qpdf or sudo:"
echo "  $setup"
if ! user_run "$bin" "cd ~/demo && $setup && Rscript tools/demo.R" >"$home/demo.log" 2>&1; then
  cat "$home/demo.log"
  echo "demo: make demo needs more than installing needs, or FAILED"
  exit 1
fi
echo "demo: its setup asks only for what installing needs; tools/demo.R runs ($(grep -c . "$home/demo.log") lines of output)"
