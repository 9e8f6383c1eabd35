#!/bin/sh
# Remakes the metafile pictures of the tests from symbol.svg with Inkscape
# (Debian package inkscape): a red bar on the left, a blue bar on the right.
set -eu
cd "$(dirname "$0")"
inkscape symbol.svg --export-type=wmf --export-filename=symbol.wmf
inkscape symbol.svg --export-type=emf --export-filename=symbol.emf
