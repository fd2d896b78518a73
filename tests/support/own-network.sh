#!/bin/sh
# Runs a command in a network namespace of its own with only the loopback up, so nothing it starts
# reaches beyond 127.0.0.1 (OBS Studio and Chromium reach for the internet when they start). root
# may make one as it is (and ngircd can then drop to its own user); anyone else makes one inside a
# user namespace of their own.
set -e
if [ "$(id -u)" = 0 ]; then map=; else map=--map-root-user; fi
exec unshare --net $map sh -c 'ip link set lo up && exec "$@"' sh "$@"
