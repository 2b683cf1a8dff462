// Small services of the OS-dependent layer: a probe that tells whether a
// range of memory can be read, a guarded read that copies memory which may
// stop being readable, file-name normalisation, status records, the
// processor count, host information, the time of day and calendar
// conversions, the names of the user trace files, and a safe open that
// refuses links.
//
// Records: sl_status (los.h), cleared or filled as each function says;
// slos_error only for slgrd and slsfopen. sl_systime and sl_caltime below.
//
// Who may call: any code of the kit. slrac changes the process's SIGBUS and
// SIGSEGV actions while it runs and uses one process-wide jump buffer: one
// thread at a time (nothing checks it), and no other code may rely on those
// signals meanwhile. slgrd changes nothing of the process and may run
// anywhere, at any time (see slgrd below), slrac's run included. The
// host-information copy is filled without a lock.
#ifndef QEN_KIT_OSD_SLMISC_H
#define QEN_KIT_OSD_SLMISC_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#include "los.h"
#include "slf.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SLNRM_ERR_DOTDOT 7345   // the translated name contains ".."
#define SLNRM_ERR_LONG 7346     // the name under "?/dbs" does not fit (details: needed, size, 512)
#define SL_ERR_TIME 7206        // gettimeofday failed
#define SL_ERR_UNAME 7214       // uname failed
#define SLNRM_MAX 512           // longest name under the database directory
#define SLCTS_LEN 20            // bytes slcts writes at most, NUL included
#define SLGOCI_LEN 32           // bytes of each trace-file name buffer
#define SLSF_PATH_MAX 1023      // longest path slsfopen opens
#define SLSF_ERR_NAME (-9)      // name too long, link, or altered target
#define SLSF_ERR_SYS (-8)       // lstat or fstat failed
#define SLGRD_ERR (-8)          // a guarded read found a byte it cannot read, or could not copy

// Saves the probe's jump point with the signal mask: 0 when saved, non-zero
// when slbad jumped back.
#define SL_SETJMP(env) sigsetjmp((env), 1)

typedef struct sl_systime {
  uint16_t year;   // four digits
  uint16_t month;  // 1-12
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t msec;
  uint16_t zero;   // always 0
} sl_systime;

typedef struct sl_caltime {
  uint16_t year;   // four digits
  uint8_t month;   // 1-12
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
} sl_caltime;

// The message function slgei calls: (context, code, 0, a, b, code).
typedef int (*sl_msgfn)(void *ctx, int32_t code, int zero, void *a, void *b, int32_t code2);

// 0 when the first and the last byte of the range can be read, 1 otherwise.
int slrac(const void *addr, size_t len);
// The probe's SIGBUS and SIGSEGV handler: jumps back into slrac.
void slbad(int sig, siginfo_t *info, void *uctx);
// Guarded read: copies len bytes from src to dst, where src may stop being
// readable meanwhile (a shared mapping of a file that another process cuts
// short, whose pages past the file's new end a load would fault on). The
// kernel makes the copy, so that a byte it cannot read is an error, never a
// signal. 1 when every byte was copied. 0 otherwise, err filled:
//   a byte that cannot be read: SLGRD_ERR, OS error EFAULT, call "read",
//     location "slgrd1";
//   any other failure of the copy: SLGRD_ERR, its errno, the pipe's call
//     that failed ("pipe2", "write", "read"), location "slgrd2" (no
//     descriptor or memory for the copy; EBADF at "pipe2" where pipe2
//     answered success but gave no two distinct descriptors, as a sandbox
//     that answers it with 0 does: the read then writes to and closes no
//     descriptor; EIO where a write or read of the pipe answered 0 or more
//     bytes than it was given);
// the other information then says how far the copy went, "copied <n> of
// <len> bytes", and dst holds those n bytes; the rest of dst is unspecified.
// A fault stops the copy where the first page that cannot be read begins.
// A len of 0 reads nothing and succeeds; err may be NULL.
//
// Readable means what the kernel itself may read of the process's memory: a
// mapping without PROT_READ, a page past the end of a mapped file, an
// unmapped page or a non-canonical address is not; a page of a device
// mapping that the kernel cannot pin (VM_IO, VM_PFNMAP) is not either. dst
// must be len bytes the process may write, apart from src; where it cannot
// be written, the read fails as for src, though the bytes counted may then
// stop short of dst's first page that cannot be written. A page that a userfaultfd holds is
// read once it is served when the userfaultfd holds the kernel's reads too,
// and fails at once when it serves only the process's own loads
// (UFFD_USER_MODE_ONLY); on the pipe's way, a signal that cuts such a wait
// short fails the read there too.
//
// What a field written meanwhile may show: the kernel copies bytes as it
// likes, not in whole aligned units, so a field that another process writes
// during the read may come out part old, part new. Callers that need fields
// consistent with each other take them from one copy and judge them as they
// would judge any bytes (the probe reads its health file's fields so).
//
// The system calls a read makes, each time (nothing is kept from one read
// to the next):
//   prctl(PR_GET_SECCOMP), first: does the calling thread run under a
//     seccomp filter?
//   where it answers 0 (no filter): gettid, then process_vm_readv of the
//     process's own memory, named by the thread's id, once for the whole
//     copy (spans of at most 1 GiB); after a fault, again in spans of one
//     page each (up to 32 a call) to find the first page it cannot read;
//   where it answers anything else (a filter, whatever it does with
//     process_vm_readv; or the prctl refused, by a filter or by a kernel
//     built without seccomp, where every read goes so), and where
//     process_vm_readv fails with anything but EFAULT (ENOSYS, EPERM,
//     EACCES, ...) or answers what no kernel does (0 bytes, or more than
//     asked): the pipe way from where the copy stopped: pipe2 (two
//     descriptors, O_CLOEXEC), then write into it and read back, at most 16
//     pages at a time (one page after a fault), then close of both ends.
// So a filter that kills at process_vm_readv, traps it or answers any error
// is never the read's end, however it came: before the process started,
// before or after its first read. Two cases are not covered: a filter that
// another thread adds to the reading one (SECCOMP_FILTER_FLAG_TSYNC)
// between the prctl and process_vm_readv applies to that call; and a
// filter that makes prctl answer 0, as if none ran, and then kills or
// traps at process_vm_readv, or answers EFAULT there: the kill, or the
// trap's SIGSYS, ends the thread or the process, and EFAULT makes every
// read fail as a fault. A filter that kills at prctl, pipe2, write, read
// or close kills the read, and services' filters do deny two of them:
// systemd's @ipc group holds pipe2 beside process_vm_readv, and its
// @process group holds prctl (region reads, skgmsmr_read, make none of
// these calls). The pipe way needs two free descriptors (EMFILE otherwise,
// at "slgrd2").
//
// Where it may run: in any thread, any number at once; in processes that
// share the memory (clone with CLONE_VM, with or without the signal actions)
// and in children made by fork in any way (fork, _Fork, syscall(SYS_fork),
// vfork), in fork handlers and in signal handlers: it calls only
// async-signal-safe system calls (those above), takes no lock and keeps
// nothing between calls. It changes no signal action, blocks and unblocks
// no signal, and raises none; a signal that arrives meanwhile is the
// caller's as ever, and a read that a signal handler leaves by a jump
// leaves nothing behind but the descriptors of its pipe, on the pipe's way
// only (where a process made by fork meanwhile also holds copies of them,
// until it ends or execs). errno is left as the caller had it.
int slgrd(slos_error *err, void *dst, const void *src, size_t len);
// Translates name (sltln), refuses "..", places a relative result under
// "?/dbs" and folds "//" and "/./"; out holds outsize bytes.
void slnrm(sl_status *st, const char *name, size_t namelen, char *out, size_t outsize,
           size_t *outlen);
int slgei(sl_status *st, sl_msgfn fn, void *ctx, void *a, void *b);
sl_status *slseti(sl_status *st);
// Processors of the process's set, else those online, else 0 (the status
// code stays 0; its errno field then says why the system gave no count).
// The OS layer's one processor count: skgpnumcpu reports through it too.
int slcpuc(sl_status *st);
// 1 when the process-wide uname copy is (now) filled.
int slgunm(sl_status *st);
// The node name, no terminator; bytes copied (0 on failure).
size_t slghst(sl_status *st, char *dst, size_t size);
// One description line (items 0 to 5); its length.
size_t slgsds(int item, char *dst, size_t size);
sl_systime *slgtd(sl_status *st, sl_systime *out);
// The current time in seconds, filling *out; 0 on failure.
uint32_t slgtds(sl_status *st, sl_systime *out);
// "MM/DD/YYYY hh:mm:ss" (two-digit year with the flag) of the local time;
// empty for 0. buf holds SLCTS_LEN bytes.
char *slcts(uint32_t secs, char *buf, int two_digit_year);
void slctod(uint32_t secs, sl_caltime *out);
void slctgd(uint32_t secs, sl_caltime *out, uint8_t *weekday);
int64_t slctgt(const sl_caltime *in);
// "zur_skgu_<pid>.trc1" and ".trc2"; each buffer holds SLGOCI_LEN bytes.
char *slgocitrcfn(char *first, char *second);
// Opens name (under dir when given) for reading unless it is a link or it
// changed between the check and the open; NULL with err filled.
slf_handle *slsfopen(const char *name, const char *dir, slos_error *err);

#ifdef __cplusplus
}
static_assert(sizeof(sl_systime) == 16);
static_assert(sizeof(sl_caltime) == 8);
static_assert(offsetof(sl_caltime, month) == 2);
#endif

#endif
