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
// thread at a time. slgrd may run in any number of threads at once, but not
// in a signal handler (see slgrd below). slrac and slgrd may not run at once,
// in any threads: each takes the two actions for its run. Builds with
// assertions abort when slrac starts while another slrac or a guarded read
// runs, and when a guarded read starts while slrac runs (a guarded read left
// without returning runs until it is dropped: see slgrd). The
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
#define SLGRD_ERR (-8)          // a guarded read faulted or could not set up its handler

// The sigaltstack flag that disarms the alternate stack while a handler runs
// (the kernel's, from <linux/signal.h>, which cannot be included beside the C
// library's <signal.h>; the C library's headers lack it).
#ifndef SS_AUTODISARM
#define SS_AUTODISARM (1U << 31)
#endif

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
// Not while a guarded read (slgrd) runs, in any thread.
int slrac(const void *addr, size_t len);
// The probe's SIGBUS and SIGSEGV handler: jumps back into slrac.
void slbad(int sig, siginfo_t *info, void *uctx);
// Guarded read: copies len bytes from src to dst, where src may stop being
// readable meanwhile (a shared mapping of a file that another process cuts
// short faults with SIGBUS past the file's new end). 1 when every byte was
// copied; 0 when a load faulted (err: SLGRD_ERR, OS error EFAULT, call
// "read", location "slgrd1", the signal in the other information; dst holds
// the bytes before the fault) or when the handler could not be installed
// (call "sigaction" with its errno, location "slgrd2"). A len of 0 reads
// nothing and succeeds. Aligned units of up to a machine word are loaded
// whole.
//
// Signals: while guarded reads run, in any threads, the process's SIGBUS and
// SIGSEGV actions are slgrdhdl; the first one to start saves the actions it
// finds and the last one to end puts them back (unless something else has
// replaced slgrdhdl meanwhile, which then stays). slgrdhdl takes only the
// faults of a guarded read's own loads: raised by the system at the load in
// flight itself (the faulting instruction is that load's), in the thread that
// runs the read, whatever the address says (si_addr: one of the load's bytes),
// except that one with si_code SI_KERNEL and no address is the load's only
// when the processor refuses the load's address as given (a non-canonical
// address on x86-64; on i386 never), or when the memory at that address cannot
// be read at all (the system's own read of it, process_vm_readv, fails with
// EFAULT) and the SIGBUS action takes an alternate stack smaller than the
// processor's signal frame (SA_ONSTACK; AT_MINSIGSTKSZ): SI_KERNEL also says
// that the system could not build a signal's frame at the load (that signal's
// alternate stack too small, unwritable or unmapped, the stack full), which is
// the read's own SIGBUS there, as at a cut file's page; the read's error then
// names SIGSEGV. Every other SIGBUS or SIGSEGV, in any thread, goes to the
// saved action as the system would have delivered it (a sent or queued one,
// whatever its code and address, the notice of memory found broken,
// BUS_MCEERR_AO, that SIGSEGV with SI_KERNEL, and a fault elsewhere,
// such as one of a handler that interrupted the copy, at the load's own bytes
// too, or of a use of memory unmapped meanwhile): its handler with the same
// arguments, mask and flags; the default action ends the process with the
// signal; ignore drops a sent signal (a fault cannot be ignored and ends the
// process). SIG_DFL and SIG_IGN are the default and ignore whatever the flags
// (SA_SIGINFO kept from a handler's action). A handler with SA_RESETHAND takes
// one signal passed on; the default action takes the rest until a start finds
// no guarded read running and the handler in place again, which arms it again.
// A handler that passes its signal back to slgrdhdl (it chained itself in
// while slgrdhdl stood), with the arguments it was given, a copy of its
// signal information, or without signal information (NULL, as an old-style
// handler must), gets the default action then: passing on never loops.
// slgrdhdl tells such a call statelessly: while it calls a handler with
// signal information, that information carries a mark in its last bytes (8
// bytes of mark and, before them, the address of slgrdhdl's frame), past the
// system's own record (the system zero-fills them on every delivery), which
// slgrdhdl takes out again when the handler returns; a call with the mark is
// a call back when it runs below the frame that the mark names. A call
// without signal information is a call back when the action in place for the
// signal is slgrdhdl or the saved one; else it comes from a handler installed
// over slgrdhdl and goes to the saved action. Two handlers that both chained
// themselves in over slgrdhdl (the saved one over an earlier guard) and both
// pass back without signal information call each other through slgrdhdl
// without end. A handler that slgrdhdl passes a signal on to may leave it any
// way (returning, siglongjmp, longjmp, a C++ exception, setcontext, the end of
// its thread): slgrdhdl keeps no record of it, and a mark left in a record
// that is gone harms nothing (a delivery's information never carries it, and
// a record that a handler over slgrdhdl builds itself where it lay, its tail
// left as the stack had it, reaches slgrdhdl through the same frames as the
// marked one did, not below the frame the mark names: no call back; under
// a user-mode emulator that leaves those bytes as they were, slgrdhdl takes a
// call that returns into the signal's return code for a delivery). The two
// signals are unblocked in the calling thread while it copies; every other
// signal stays as the caller has it then, and all are blocked while the read
// starts and ends. A caller that changes the two actions while guarded reads
// run in other threads races with their start and end. Not while slrac runs,
// in any thread.
//
// Leaving: a guarded read may be left only by its return. A caller that leaves
// one another way (a jump out of the handler of a signal that interrupted the
// copy, such as a time limit) must not expect anything of dst or err, nor of
// its signal mask but what its jump puts back, and the read still counts as
// running for the guard and for slrac: the two actions stay slgrdhdl. Nothing
// jumps into the frame that was left: meanwhile, a fault is never taken for
// the read's and goes to the saved action. The calling thread's next guarded
// read drops what was left (it runs in no handler, so what it finds was left
// behind), and so does its next slrac called no deeper in its stack than the
// read was (one called from deeper is refused as if it ran inside the read);
// the saved actions are back once no other guarded read runs.
//
// A read's own fault leaves an alternate signal stack set with SS_AUTODISARM
// armed, as the return from a handler leaves it. Forks: guarded reads hold
// nothing across a fork and block no signal around it, so that a guarded read
// works in any fork handler (registered before or after the kit's) and in the
// child. A child forked while guarded reads run in other threads has none of
// them: its actions are the saved ones unless the forking thread itself was in
// a guarded read (the kit's child handler, registered as the program starts,
// sees to it, and so does the child's first guarded read before it).
int slgrd(slos_error *err, void *dst, const void *src, size_t len);
// The guarded read's SIGBUS and SIGSEGV handler.
void slgrdhdl(int sig, siginfo_t *info, void *uctx);
#ifdef QEN_TEST_HOOKS
// Test builds only: hook runs inside every guarded read, once the handler is
// in place, just before the first load and with that load in flight for the
// handler, as a handler of another signal that interrupts the copy would run
// (NULL: none).
void slgrdsethook(void (*hook)(void));
#endif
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
