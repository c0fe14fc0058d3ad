#!/bin/sh
# Refuses, in one line, a Wine whose 64-bit loader would run without its preloader. Wine's
# loader execs the preloader that lies beside it when there is one; without it the loader's own
# heap lands at a random place above it and now and then covers the page Wine needs for the
# shared user data, and the new process then dies before it has started ("failed to map the
# shared user data", which CreateProcessW reports as ERROR_INTERNAL_ERROR). The preloader
# reserves that page before anything else is mapped.
loader=${WINELOADER:-/usr/lib/wine/wine64}
preloader="$(dirname "$loader")/wine64-preloader"
if [ ! -x "$preloader" ]; then
  echo "Wine's preloader $preloader is missing: install wine64-preloader" \
    "(./cmake/install-prerequisites.sh does)" >&2
  exit 1
fi
