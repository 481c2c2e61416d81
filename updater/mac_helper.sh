#!/bin/bash
# Swaps a running bundle's Contents for a staged bundle's once the program has
# ended. Arguments: pid, bundle, new bundle, restart ("1" or "0"), log file,
# and, for tests only, how many half-second waits to give the program
# (default 120, that is 60 seconds); the program passes the first five.
pid="$1"
bundle="$2"
new_app="$3"
restart="$4"
log_file="$5"
waits="${6:-120}"

note() {
    printf '%s update-helper: %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$1" >> "$log_file"
}

for ((i = 0; i < waits; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
done
if kill -0 "$pid" 2>/dev/null; then
    note "app still running — not updating"
    exit 1
fi

old="$bundle/Contents.old.$$"
if ! mv "$bundle/Contents" "$old"; then
    note "cannot move old Contents"
    exit 1
fi

if mv "$new_app/Contents" "$bundle/Contents"; then
    rm -rf "$old"
    touch "$bundle"
    /System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/lsregister -f "$bundle" >/dev/null 2>&1
    rm -rf "$(dirname "$(dirname "$new_app")")"
    note "updated $bundle"
else
    rm -rf "$bundle/Contents"
    mv "$old" "$bundle/Contents"
    note "swap failed — old version restored"
    exit 1
fi

if [ "$restart" = "1" ]; then
    open "$bundle"
fi
exit 0
