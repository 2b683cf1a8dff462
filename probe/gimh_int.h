// Helpers shared by the health interface's sources: the try frame of the
// create and destroy functions, recording and throwing VUV messages, the
// checks of the mapped health file and the pause.
#ifndef QEN_PROBE_GIMH_INT_H
#define QEN_PROBE_GIMH_INT_H

#include "gimh.h"
#include "lsf.h"

extern "C" {

// Newest records kept on the thread's error stack after a recorded failure.
#define GIMH_STACK_KEEP 20u

// A create or destroy function's protected region. The frame root and the
// frame live in the caller; the handler runs with the frame popped.
//
//   GIMH_TRY(env, root, frame) { ... gimh_throw(&root, env, VUV_x); ... }
//   GIMH_CATCH(env, root, frame) { return GIMH_FAIL; }
#define GIMH_TRY(env, root, frame) \
  lemfri((env)->lem, &(root));     \
  LEMTRY(&(root), &(frame))
#define GIMH_CATCH(env, root, frame) \
  LEMCATCH(&(root), &(frame))

// Records message `number` (class 2) without arguments and throws to the
// innermost frame of `root`. Returns only when there is no frame.
void gimh_throw(lem_frame *root, gimc_env *env, int number);

// Records a message with class 3 and trims the thread's stack to its newest
// GIMH_STACK_KEEP records. The typed arguments end with LSFEND.
#define GIMH_RECORD(env, number, ...)                                                   \
  do {                                                                                  \
    lempfrec()((env)->lem, (env)->fac, (number), LWEM_CLASS_RECORDED, ##__VA_ARGS__, \
               LSFEND);                                                                 \
    gimh_trim(env);                                                                     \
  } while (0)
void gimh_trim(gimc_env *env);

// After a failed create: drop the stack's barriers so that the records of the
// failed step stay visible to the error text.
void gimh_unwind(gimc_env *env);

// The process context behind an instance context, or NULL.
gimh_proc_ctx *gimh_inst_proc(const gimh_inst_ctx *inst);

// Reading the mapped health file. The instance may cut the file short or
// rewrite it in place while it is mapped, and a load past the file's new end
// would fault (SIGBUS): every read of the mapping goes through gimh_read,
// which copies the bytes the file holds (skgmsmr_read: through the file's
// descriptor, by pread, which a service's seccomp filter leaves alone) and
// reports a file that lost them. The file was attached whole, so a read
// that meets its end means the file was cut under the probe: no field is
// ever taken from bytes the file did not hold.

// Copies n bytes of the health file mapped by inst, from `at` (inside the
// mapping) on, into dst. False with err filled (the region file's read,
// "file shorter than the mapping" when it was cut short) when the file no
// longer holds them.
bool gimh_read(const gimh_inst_ctx *inst, const volatile void *at, void *dst, size_t n,
               slos_error *err);

// The header fields the interface checks, as one read copied them.
typedef struct gimh_head {
  uint16_t magic;
  uint32_t version;
  uint8_t curidx;
  uint16_t magic2;
  uint16_t flags;
} gimh_head;

// Reads the header fields of the file mapped by inst (gimh_read's result).
bool gimh_read_head(const gimh_inst_ctx *inst, gimh_head *head, slos_error *err);

// True when the header carries both magics, this library's version and a
// current-record index inside the file.
bool gimh_head_ok(const gimh_head *head);

// After a read of the mapping failed in a snapshot, check or registration:
// records messages 90 to 93 from err and VUV message 105; GIMH_FAIL.
int gimh_lost(gimc_env *env, const slos_error *err);

// Whether event (0 to GIMH_NEVENTS - 1) is supported by the live record, as
// the file says now: GIMH_OK; GIMH_UNSUPPORTED after VUV message 110; or
// GIMH_FAIL after the messages of a lost read (gimh_lost).
int gimh_live_supported(const gimh_query_ctx *q, gimc_env *env, unsigned event);

// The process context of a usable query context (magic and chain), or NULL.
gimh_proc_ctx *gimh_query_proc(const gimh_query_ctx *query);

#ifndef NDEBUG
// The invariants written at the top of gimh_proc.cpp, gimh_inst.cpp and
// gimh_query.cpp, for assertions: each holds of a context that carries its
// magic.
bool gimh_proc_ok(const gimh_proc_ctx *proc);
bool gimh_inst_ok(const gimh_inst_ctx *inst);
bool gimh_query_ok(const gimh_query_ctx *query);
#endif

// A block of the interface's sub-heap (not zeroed), or NULL.
void *gimh_alloc(gimc_env *env, size_t size);

// Clears an OS error record before a call of the OS-dependent layer.
inline void gimh_clear_oserr(slos_error *err) {
  err->code = 0;
  err->other[0] = '\0';
}

// Pauses the calling thread.
void gimh_pause(uint32_t usec);

}  // extern "C"

#endif
