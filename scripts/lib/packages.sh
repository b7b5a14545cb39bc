# shellcheck shell=bash
# Sourced by the scripts that install Debian packages.

# Runs a command as root: directly when already root, through sudo otherwise.
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# install_missing PACKAGE...: installs those of the packages that are not installed yet.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
