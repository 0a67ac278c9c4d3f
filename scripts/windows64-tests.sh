#!/usr/bin/env bash
# The Windows build and tests for 64-bit Windows, under 64-bit Wine.
exec "$(dirname "$0")/windows-tests.sh" mingw64
