#!/bin/sh
# Stand-in for mount over the disk model of storage_sim.py. Listing the mount table (no
# arguments) is asked once a second by the recorder, so it is answered here without starting
# Python: every "<device> <mount point> <fs type>" line of $KRV_ROOT/sim/mounts whose device is
# still plugged. Mounting goes to storage_sim.py.
if [ $# -eq 0 ]; then
    [ -f "$KRV_ROOT/sim/mounts" ] || exit 0
    while read -r dev mnt fs rest; do
        if [ -n "$fs" ] && [ -e "$KRV_ROOT$dev" ]; then
            echo "$dev on $mnt type $fs (rw,relatime)"
        fi
    done < "$KRV_ROOT/sim/mounts"
    exit 0
fi
STORAGE_SIM_TOOL=mount exec /usr/bin/python3 "$(dirname "$(readlink -f "$0")")/storage_sim.py" "$@"
