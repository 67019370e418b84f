#!/usr/bin/env bash
# The demonstration under its older name: scripts/run.sh.
exec bash "$(dirname "${BASH_SOURCE[0]}")/run.sh" "$@"
