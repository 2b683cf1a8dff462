// Shared-memory region files: an ordinary file of fixed length in the "dbs"
// directory of a Viruze home, named after an instance
// (<home>/dbs/hc_<sid>.dat), that cooperating processes map MAP_SHARED. One
// entry point carries out the six operations on a caller-owned handle.
//
// Handle states: fresh (magic 0) -> initialised (op 1) -> retired (op 32).
// Create, attach, detach and delete need an initialised handle. A failed
// create or attach keeps the descriptor it opened in the handle until a
// detach closes it; detach leaves the caller's mapping pointer as it was.
//
// Paths: a NULL home or sid is the value of VIRUZE_HOME or VIRUZE_SID, through
// the name translation of "?" and "@" (no VIRUZE_PATH search: the file's place
// is fixed). Each holds at most SKGMSMR_NAMEMAX characters, and so does the
// composed path. A variable unset or empty fails at "env" with OS error 0 and
// "<variable> not set"; one set to a longer value fails there with
// ENAMETOOLONG and "<variable> too long (more than 512 characters)". A longer
// path fails as the open (or, for delete, the stat) would, with ENAMETOOLONG
// and "path too long (<n> characters, at most 512): <path>", the path cut on
// its left to fit the record ("..."), between whole UTF-8 characters. A path
// that fits but holds a name too long for the file system fails at the open
// (stat) with ENAMETOOLONG and "name too long (<n> characters, at most 255):
// <path>", cut the same way.
//
// Files: create and attach take only a regular file. A name that is a
// directory, FIFO, socket or device fails before anything is opened, and an
// open that finds one fails after it (-1, call "stat" or "fstat", location
// "sskgmsmr_19", "not a regular file: <path>"); the open never waits (a FIFO)
// and never takes a controlling terminal. A lease that another process holds
// on the file (fcntl F_SETLEASE, as a file server takes) is the one wait:
// the open starts the lease's break and is tried again while the holder
// gives the lease up, for at most SKGMSMR_LEASE_WAIT_SECONDS; a lease held
// longer fails the open with EWOULDBLOCK and "lease not given up within <n>
// seconds: <path>".
//
// Errors: every failure clears the caller's slos_error (code and additional
// information) and fills it: -1 for an inconsistency, -2 for a failed system
// call with its errno; the location tag names the step. An unknown operation
// leaves the record untouched.
//
// Descriptors: skgmsmr_opfd creates or attaches the region on a file the
// caller has open (and may hold a lock of its own on), instead of opening it
// by its path: every change a create makes (mode, length, zeroes, mapping)
// goes to that very file, whatever the path names meanwhile. The handle
// holds a duplicate (dup) of the caller's descriptor, which shares the
// caller's open file: its offset (create's sizing write moves it) and its
// status flags (O_SYNC, O_NONBLOCK, O_APPEND are the caller's: the path
// entry's open gives O_SYNC, a caller that wants it opens with it). The file
// is named as the path entry names it (home, sid), for the refusal of a name
// that does not fit and in messages; a descriptor that is not a regular
// file's is refused as an open that finds one (-1, "fstat", "sskgmsmr_19",
// "not a regular file: <path>"). No lease is waited for: the caller's open
// met any. Detach closes the duplicate; the caller's descriptor stays open.
//
// Reading: skgmsmr_read copies bytes of an attached region without a load
// from the mapping: the bytes the file holds, through the handle's
// descriptor (pread), so that a file cut short (or rewritten shorter in
// place) while it is mapped gives an error rather than SIGBUS. A read gives
// only bytes the file holds: where the file ends before the bytes asked,
// the read fails, also inside the last page, where the mapping would show
// zeros that the file never held; what decides is the count the preads
// returned, never a look at the file's size. It makes no system call but
// pread64 (on x86-64 and i386 alike). No service's system-call filter
// denies it (process_vm_readv and pipe2, which a copy of the mapping by the
// kernel takes, are in systemd's @ipc group, prctl in @process).
//
// Who may call: one thread at a time per handle. Create serialises
// concurrent creators of one file through a whole-file write lock (on a
// caller's descriptor too).
// The 32-bit build uses the large-file forms of open, lseek, mmap and stat.
#ifndef QEN_KIT_OSD_SKGMSMR_H
#define QEN_KIT_OSD_SKGMSMR_H

#include <stddef.h>
#include <stdint.h>

#include "los.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SKGMSMR_MAGIC 0x75019EA7u   // initialised handle
#define SKGMSMR_RETIRED 1u          // retired handle
#define SKGMSMR_NAMEMAX 512         // characters of a home, a sid and the path
#define SKGMSMR_LEASE_WAIT_SECONDS 5  // longest wait for a lease's break

// Operations.
#define SKGMSMR_OP_INIT 1u
#define SKGMSMR_OP_CREATE 2u
#define SKGMSMR_OP_ATTACH 4u
#define SKGMSMR_OP_DETACH 8u
#define SKGMSMR_OP_DELETE 16u
#define SKGMSMR_OP_TERM 32u

// Results.
#define SKGMSMR_OK 1
#define SKGMSMR_BADOP 2
#define SKGMSMR_FAIL 3

// Mapping modes.
#define SKGMSMR_MODE_NONE 0
#define SKGMSMR_MODE_READ 1
#define SKGMSMR_MODE_WRITE 2
#define SKGMSMR_MODE_RW 3

typedef struct skgmsmr_ctx {
  uint32_t magic;  // 0 fresh, SKGMSMR_MAGIC initialised, SKGMSMR_RETIRED retired
  int fd;          // the open file; 0 until a create or attach, -1 after a detach
  uint32_t flags;  // flags given to op 1, OR'd; not read
} skgmsmr_ctx;

// Operations, by op:
//   1 initialise  magic := SKGMSMR_MAGIC, flags |= flags, fd := 0
//   2 create      create or open the file, lock it, mode 0660, size it to
//                 length, map it with mode's protection, zero it, unlock;
//                 *addr := the mapping
//   4 attach      open the existing file (read-write) and map length bytes
//                 with mode's protection; a file shorter than length fails
//                 before the mapping; *addr := the mapping (MAP_FAILED on a
//                 failed mmap)
//   8 detach      munmap(*addr, length), close the descriptor
//   16 delete     stat and unlink the file
//   32 terminate  magic := SKGMSMR_RETIRED
// Returns SKGMSMR_OK, SKGMSMR_BADOP for an op not listed, or SKGMSMR_FAIL
// with err filled.
int skgmsmr_op(slos_error *err, skgmsmr_ctx *ctx, uint32_t op, size_t length,
               const char *home, const char *sid, int mode, uint32_t flags, void **addr);

// Create (SKGMSMR_OP_CREATE) or attach (SKGMSMR_OP_ATTACH) as skgmsmr_op
// does, on the file open at fd (for reading and writing, not O_APPEND)
// instead of the one the path names: the handle's descriptor is dup(fd)
// (failure: -2, errno, "dup", "sskgmsmr_7"). home and sid name the file as
// for skgmsmr_op. The handle's checks are skgmsmr_op's; any other op:
// SKGMSMR_BADOP, err untouched.
int skgmsmr_opfd(slos_error *err, skgmsmr_ctx *ctx, uint32_t op, int fd, size_t length,
                 const char *home, const char *sid, int mode, void **addr);

// Copies n bytes at offset of the mapping addr, length bytes that ctx
// attached (or created) from the start of its file, into dst: the bytes the
// file holds there now. ctx must be attached or created, and not yet
// detached: a handle only initialised holds descriptor 0, which the read
// would take for the file (the process's standard input), and a detached
// one -1 (EBADF at the pread). The bytes come from ctx's descriptor
// (pread), not from the mapping (bytes written through a mapping past the
// file's end, which the file never holds, are not seen); the mapping's own
// state (a part unmapped or protected) does not matter. A file that grows
// back while it is read is read again whole (a few times), so that no
// bytes come from before a cut and after it in one read. SKGMSMR_OK, or
// SKGMSMR_FAIL with err filled:
//   a handle that is not initialised: -1, "invalid skgmsmr_ctx", "sskgmsmr_2"
//   no mapping, or bytes outside it: -1, location "sskgmsmr_18"
//   the file ends before the last byte asked, at the reads that met its
//     end: -2, ENXIO, "read", "sskgmsmr_17", "file shorter than the
//     mapping" (a caller that attached a file of the mapping's length, as
//     attach requires, so learns that the file was cut under it)
//   a pread that failed: -2, errno, "pread", "sskgmsmr_17"; interrupted
//     (EINTR), it is made again, a bounded number of times, before the read
//     fails with EINTR; a count above the bytes asked is EIO
// dst's bytes are unspecified after a failure.
int skgmsmr_read(slos_error *err, const skgmsmr_ctx *ctx, const void *addr, size_t length,
                 size_t offset, void *dst, size_t n);

#ifdef __cplusplus
}
#endif

#endif
