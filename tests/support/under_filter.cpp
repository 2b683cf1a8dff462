// under_filter RULES PROGRAM [ARG...]: runs PROGRAM (a path) with ARGs under
// a seccomp filter of RULES, as a service manager or a container runtime
// would start it: the filter installed (with no_new_privs), then exec.
// RULES as syscall_faults::parse_rules reads them, for example
// "process_vm_readv=kill-process" or "prctl=errno:1,process_vm_readv=trap".
// A process the filter ends leaves no core file (RLIMIT_CORE is set to 0).
// Exits 126 when the rules are not understood or the filter cannot be
// installed, 127 when the exec fails, saying why on stderr. Where this
// system takes no filter at all (syscall_faults::refusal_of_filters), the
// line begins "under_filter: this system installs no seccomp filter: ", so
// that a test can tell that from a filter of its own that failed.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>

#include <vector>

#include "syscall_faults.h"

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: under_filter RULES PROGRAM [ARG...]\n");
    return 126;
  }
  std::vector<syscall_faults::Rule> rules;
  if (!syscall_faults::parse_rules(argv[1], &rules)) {
    fprintf(stderr, "under_filter: rules not understood: %s\n", argv[1]);
    return 126;
  }
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  if (!syscall_faults::install_filter(syscall_faults::filter_of(rules))) {
    const int err = errno;
    // the process ends here: a filter that allows every call may stay
    if (const int refused = syscall_faults::refusal_of_filters(); refused != 0) {
      fprintf(stderr, "under_filter: %s%s\n", syscall_faults::kFiltersRefused, strerror(refused));
    } else {
      fprintf(stderr, "under_filter: no filter installed: %s\n", strerror(err));
    }
    return 126;
  }
  execv(argv[2], argv + 2);
  fprintf(stderr, "under_filter: %s: %s\n", argv[2], strerror(errno));
  return 127;
}
