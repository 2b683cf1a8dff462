# scripts/setup-lib.sh: what the set-up scripts (deps.sh, ia32.sh) share;
# they source it.

# refuse LINE...: the lines on standard error, the first after the script's
# name, then exit 1.
refuse() {
  printf 'scripts/%s: %s\n' "${0##*/}" "$1" >&2
  shift
  if (($#)); then printf '  %s\n' "$@" >&2; fi
  exit 1
}

# root_or_sudo LINE...: SUDO empty as root, "sudo" where sudo is installed;
# without either, refuses with LINE....
root_or_sudo() {
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || refuse "$@"
    SUDO=sudo
  fi
}
