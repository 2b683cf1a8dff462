# scripts/setup-lib.sh: what the set-up scripts (deps.sh, ia32.sh) and the
# test command (test.sh) share; they source it.

# Where binfmt_misc is mounted.
readonly BINFMT=/proc/sys/fs/binfmt_misc

# refuse LINE...: the lines on standard error, the first after the script's
# name, then exit 1.
refuse() {
  printf 'scripts/%s: %s\n' "${0##*/}" "$1" >&2
  shift
  if (($#)); then printf '  %s\n' "$@" >&2; fi
  exit 1
}

# have_root_or_sudo: SUDO empty as root, "sudo" where sudo is installed;
# without either, SUDO empty and status 1.
have_root_or_sudo() {
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || return 1
    SUDO=sudo
  fi
}

# root_or_sudo LINE...: SUDO empty as root, "sudo" where sudo is installed;
# without either, refuses with LINE....
root_or_sudo() {
  have_root_or_sudo || refuse "$@"
}

# binfmt_i386 NAME INTERPRETER: the line that, written to $BINFMT/register,
# registers NAME: every 32-bit x86 program then runs under INTERPRETER
# (binfmt_misc's handlers are tried before the kernel's own ELF loader).
binfmt_i386() {
  # ELF32, little-endian, executable or shared object, machine 3 (i386).
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":$1:M::$magic:$mask:$2:"
}
