#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Writes the port's distfile, gen-entropy-table-VERSION.tar.gz, from a git
# ref with git archive, and rewrites distinfo (next to this script) for it.
#
# Usage: make-distfile.sh [REF]   (REF defaults to HEAD; give the release tag)
# The archive goes into $DISTDIR (default /usr/ports/distfiles), where the
# port's MASTER_SITES points.  VERSION is the one in gen-entropy-table.h at
# REF, and must equal the port's DISTVERSION.  TIMESTAMP is REF's commit
# time, so that the same ref and the same tools give the same distinfo.
set -eu
ref=${1:-HEAD}
distdir=${DISTDIR:-/usr/ports/distfiles}
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "make-distfile: $*" >&2; exit 1; }

top=$(git -C "$here" rev-parse --show-toplevel) || fail "not in a git clone"
commit=$(git -C "$top" rev-parse --verify --quiet "$ref^{commit}") || fail "no commit $ref"
version=$(git -C "$top" show "$commit:gen-entropy-table.h" |
  sed -n 's/^#define GEN_ENTROPY_TABLE_VERSION "\(.*\)"$/\1/p')
[ -n "$version" ] || fail "no GEN_ENTROPY_TABLE_VERSION in gen-entropy-table.h at $ref"
port_version=$(sed -n 's/^DISTVERSION=[[:space:]]*//p' "$here/Makefile")
[ "$version" = "$port_version" ] ||
  fail "$ref holds version $version, the port's DISTVERSION is $port_version"

name=gen-entropy-table-$version
file=$name.tar.gz
mkdir -p "$distdir"
# Written aside and moved into place, so that a failure leaves no partial file.
tmp=$distdir/.$file.$$
trap 'rm -f "$tmp.tar" "$tmp"' EXIT
trap 'exit 1' INT TERM
git -C "$top" archive --format=tar --prefix="$name/" -o "$tmp.tar" "$commit"
gzip -n -9 -c "$tmp.tar" >"$tmp"
mv "$tmp" "$distdir/$file"

if command -v sha256 >/dev/null 2>&1; then
  sum=$(sha256 -q "$distdir/$file")
elif command -v sha256sum >/dev/null 2>&1; then
  sum=$(sha256sum "$distdir/$file" | cut -d ' ' -f 1)
else
  fail "neither sha256 nor sha256sum found"
fi
size=$(wc -c <"$distdir/$file" | tr -d ' ')
stamp=$(git -C "$top" show -s --format=%ct "$commit")

printf 'TIMESTAMP = %s\nSHA256 (%s) = %s\nSIZE (%s) = %s\n' \
  "$stamp" "$file" "$sum" "$file" "$size" >"$here/distinfo"
echo "make-distfile: wrote $distdir/$file and $here/distinfo for $ref ($commit)"
