#!/bin/sh
# Runs a command in a network namespace of its own, which disappears with the command: only
# loopback, up, with multicast routed over it. Nothing the command sends can leave the machine.
# Without `src`, a looped-back multicast datagram would carry the source 0.0.0.0.
#
# Listing a GoogleTest program's cases sends nothing, so it runs as it is: gtest_discover_tests
# lists them through this wrapper while the project builds, and that needs no root. Anything
# else needs root for the namespace; without it the command is skipped with status 77, which
# ctest counts as a skip (SKIP_RETURN_CODE in tests/CMakeLists.txt).
for argument; do
  [ "$argument" = --gtest_list_tests ] && exec "$@"
done
if [ "$(id -u)" != 0 ]; then
  echo "skipped: needs root, to make a network namespace of its own" >&2
  exit 77
fi
exec unshare --net sh -c 'ip link set lo up && ip route add 224.0.0.0/4 dev lo src 127.0.0.1 && exec "$@"' in_private_netns "$@"
