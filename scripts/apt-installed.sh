# Sourced by the scripts that install Debian packages when they are missing
# (scripts/install-deps, .ci/arm.sh, .ci/windows.sh, viewer/test-under-wine.sh).
#
# installed PACKAGE[:ARCH]: dpkg has PACKAGE installed. A bare name is asked
# for this machine's architecture first: a package installed for a foreign
# architecture too is listed once per architecture, which dpkg-query cannot
# answer for the bare name.
installed() {
  local status
  status=$(dpkg-query -W -f='${Status}' "$1:$(dpkg --print-architecture)" 2>/dev/null ||
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null) || true
  [ "$status" = "install ok installed" ]
}
