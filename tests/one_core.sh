#!/bin/sh
# Runs a program on one core: the first this process may use, which need not be 0.
first=$(taskset -pc $$ | sed 's/.*: *//; s/[,-].*//')
exec taskset -c "$first" "$@"
