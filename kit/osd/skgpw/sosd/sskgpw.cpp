// Post-wait, the OS part: keys and magic, the probes of the system's
// semaphore limits, the chain of sets, posting, the timed wait and its alarm
// path, the wait-id text and the dump.
//
// Invariants of a created area: nsets sets, semids[0 .. nsets-1] valid ids,
// every set holding the magic in semaphores 1 .. key_overhead-1, every link
// but the last the key difference to the next set, user_semas > 0 and
// nsets * user_semas >= maxprocs (the counts asserted at creation and where
// a slot's semaphore is found).
#include <assert.h>
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>

#include "lst.h"
#include "skgpw.h"
#include "ssls.h"

namespace {

// Modulus of the key hash. The running value stays below it, so 4 times it still fits in 32 bits:
// at most 4 * 1061461266 = 4245845064.
constexpr uint32_t kHashPrime = 1061461267u;
// Width of the chain magic. With bps 14, nsems_for(32, 14) = 3 semaphores hold it.
constexpr uint32_t kMagicBits = 32;
// The link sits in semaphore 0 and the magic starts at semaphore 1, so the overhead of a set is
// the magic's semaphores plus one.
constexpr int kLinkSem = 0;
constexpr int kMagicSem = 1;
// sskgpbitspersem first tries a value of this many bits and drops one bit for each ERANGE.
constexpr int kProbeBits = 31;
// The probe set is private to the owner; the size probe and the chain use wider modes, and the
// chain mode is cut by the umask in chain_perms.
constexpr int kProbeMode = 0600;
constexpr int kSizeMode = 0666;
constexpr int kChainMode = 0660;
// Line buffer for the dump's pipe; a longer line arrives in pieces, each traced on its own.
constexpr size_t kPipeChunk = 1024;
constexpr char kIpcs[] = "/usr/bin/ipcs -sa";

// semctl's fourth argument. POSIX leaves this union for the program to declare.
union semun {
  int val;
  struct semid_ds *buf;
  unsigned short *array;
};

// Clearing lets later code read err->code == 0 as "nothing failed since".
void clear_err(slos_error *err) {
  err->code = 0;
  err->other[0] = '\0';
}

// Ceiling division: nbits 32 and bps 14 give (32 + 13) / 14 = 3.
uint32_t nsems_for(uint32_t nbits, uint32_t bps) { return (nbits + bps - 1) / bps; }

// Keeps the low bps+1 bits, matching the probe. A semaphore maximum of 32767 makes sskgpbitspersem
// return 14, and sem_mask(14) = 0x7FFF. At 31 bits or more the mask is all 32 bits.
uint32_t sem_mask(uint32_t bps) {
  return bps + 1 >= 32 ? 0xFFFFFFFFu : (1u << (bps + 1)) - 1;
}

// IPC_RMID removes the whole set; the result is 0, or -1 with errno set.
int rmid(int semid) { return semctl(semid, 0, IPC_RMID); }

// The trace callback of the context, or nothing.
template <class... A>
void trace(skgp_ctx *ctx, const char *fmt, A... args) {
  // Output goes out only when the context, its ops table and the callback are all present;
  // otherwise it is dropped.
  if (ctx != nullptr && ctx->ops != nullptr && ctx->ops->trace != nullptr)
    ctx->ops->trace(ctx->opsctx, fmt, args...);
}

}  // namespace

// Reads the bytes from last to first and each byte's bits from low to high, folding them in as a =
// (2a + bit) mod kHashPrime. The key is 4a, so keys are multiples of 4, and a zero result becomes
// 4 so the key is never 0.
extern "C" int32_t sskgphpjw(const skgpw_wid *wid) {
  uint64_t a = 0;
  for (size_t i = wid->length; i-- > 0;) {
    unsigned char byte = static_cast<unsigned char>(wid->name[i]);
    for (int b = 0; b < 8; ++b) a = (2 * a + ((byte >> b) & 1u)) % kHashPrime;
  }
  uint32_t key = static_cast<uint32_t>(4 * a);
  return static_cast<int32_t>(key == 0 ? 4 : key);
}

// Adds 1 to each counted byte, wrapping at 255, so the next hash yields a different key.
// sskgpwidtokeys calls it between keys.
extern "C" void sskgpmorphkey(skgpw_wid *wid) {
  for (size_t i = 0; i < wid->length; ++i)
    wid->name[i] = static_cast<char>(static_cast<unsigned char>(wid->name[i]) + 1);
}

// Byte i is folded into accumulator i % 4 by a shift left and an XOR. The four accumulators form
// the word with accumulator 0 highest: bytes 0x01, 0x02 give 0x01020000. A result of 0 becomes 1.
extern "C" uint32_t sskgph2(const skgpw_wid *wid) {
  uint8_t acc[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < wid->length; ++i)
    acc[i % 4] = static_cast<uint8_t>((acc[i % 4] << 1) ^ static_cast<unsigned char>(wid->name[i]));
  uint32_t magic = static_cast<uint32_t>(acc[0]) << 24 | static_cast<uint32_t>(acc[1]) << 16 |
                   static_cast<uint32_t>(acc[2]) << 8 | acc[3];
  return magic == 0 ? 1 : magic;
}

// Probes the widest value a semaphore accepts on a throwaway private set of one semaphore. The
// value is 0xFFFFFFFF >> (31 - bits). With a maximum of 32767, 0x7FFF is the first value accepted,
// at bits = 14.
extern "C" uint32_t sskgpbitspersem(slos_error *err) {
  int id = semget(IPC_PRIVATE, 1, IPC_CREAT | IPC_EXCL | kProbeMode);
  if (id < 0) {
    slosFillErr(err, SKGPW_ERR_LIMIT, errno, "semget", "sskgpbitspersem1");
    return 0;
  }
  uint32_t value = 0xFFFFFFFFu;
  uint32_t bits = kProbeBits;
  uint32_t result = 0;
  while (bits > 0) {
    semun arg;
    arg.val = static_cast<int>(value);
    // The first value that is accepted ends the probe.
    if (semctl(id, 0, SETVAL, arg) == 0) {
      result = bits;
      break;
    }
    // Any error other than ERANGE ends the probe with result 0 and the record filled.
    if (errno != ERANGE) {
      slosFillErr(err, SKGPW_ERR_LIMIT, errno, "semctl", "sskgpbitspersem2");
      break;
    }
    value >>= 1;
    --bits;
  }
  // The probe set is removed on every path after it was created.
  rmid(id);
  return result;
}

// Halves n until a private set of n semaphores can be created, since EINVAL means too many. Asking
// 304 with a limit of 250 tries 304, then 152, and returns 152. When n reaches 0, 0 is returned
// without filling the record.
extern "C" uint32_t sskgpsemspersemid(slos_error *err, uint32_t n) {
  while (n > 0) {
    // The count is capped at INT32_MAX because semget takes an int.
    int id = semget(IPC_PRIVATE, static_cast<int>(std::min<uint32_t>(n, INT32_MAX)),
                    IPC_CREAT | IPC_EXCL | kSizeMode);
    if (id >= 0) {
      // Only the size mattered, so the set is removed at once.
      rmid(id);
      return n;
    }
    if (errno != EINVAL) {
      slosFillErr(err, SKGPW_ERR_LIMIT, errno, "semget", "sskgpsemspersemid1");
      return 0;
    }
    n /= 2;
  }
  return 0;
}

// Finds how many operations one semop accepts on a set of n semaphores. It starts at min(n, 1024)
// and halves on E2BIG. Each operation adds 1 to a different semaphore of the throwaway set.
extern "C" uint32_t sskgpwfindops(slos_error *err, uint32_t n) {
  if (n == 0) return 0;  // a set needs at least one semaphore
  int id = semget(IPC_PRIVATE, static_cast<int>(n), IPC_CREAT | kChainMode);
  if (id < 0) {
    slosFillErr(err, SKGPW_ERR_SIZE, errno, "semget", "findops1");
    return 0;
  }
  uint32_t m = std::min<uint32_t>(n, SKGPW_MAXOPS);
  // Sized for the maximum, so m always fits.
  struct sembuf ops[SKGPW_MAXOPS];
  for (uint32_t i = 0; i < m; ++i) {
    ops[i].sem_num = static_cast<unsigned short>(i);
    ops[i].sem_op = 1;
    ops[i].sem_flg = 0;
  }
  while (m > 0) {
    if (semop(id, ops, m) == 0) break;
    // Any other error makes the result 0 with the record filled.
    if (errno != E2BIG) {
      slosFillErr(err, SKGPW_ERR_SIZE, errno, "semop", "findops2");
      m = 0;
      break;
    }
    m /= 2;
  }
  rmid(id);
  return m;
}

// The keys are the hash of the identifier and of three byte-incremented copies of it; the magic
// hashes the unchanged identifier. The length is capped so the hashes read only name bytes. The
// probe runs first, and its failure returns before any key is written.
extern "C" int sskgpwidtokeys(slos_error *err, const skgpw_wid *wid, int32_t keys[SKGPW_NKEYS],
                              uint32_t *magic, uint32_t *bits_per_sem) {
  skgpw_wid copy = *wid;
  copy.length = std::min<size_t>(copy.length, SKGPW_NAMELEN);
  uint32_t bps = sskgpbitspersem(err);
  if (bps == 0) return 0;
  for (int i = 0; i < SKGPW_NKEYS; ++i) {
    keys[i] = sskgphpjw(&copy);
    sskgpmorphkey(&copy);
  }
  // sskgpmorphkey changed the copy, so it is taken again before the magic is hashed.
  copy = *wid;
  copy.length = std::min<size_t>(copy.length, SKGPW_NAMELEN);
  *magic = sskgph2(&copy);
  *bits_per_sem = bps;
  return 1;
}

// Semaphore k gets value >> (k * bps), masked to bps+1 bits, so neighbouring parts share one bit.
// With bps 14, 0x12345678 becomes 0x5678, 0x48D1 and 0x1.
extern "C" int sskgpsetval(slos_error *err, int semid, int semnum, uint32_t nbits, uint32_t bps,
                           uint32_t value) {
  uint32_t n = nsems_for(nbits, bps);
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t shift = k * bps;
    // An arithmetic shift of the 32-bit value.
    int32_t part = shift >= 32 ? (static_cast<int32_t>(value) < 0 ? -1 : 0)
                               : static_cast<int32_t>(value) >> shift;
    semun arg;
    arg.val = static_cast<int>(static_cast<uint32_t>(part) & sem_mask(bps));
    // On failure, the semaphores before k already hold their parts.
    if (semctl(semid, semnum + static_cast<int>(k), SETVAL, arg) != 0) {
      slosFillErr(err, SKGPW_ERR_LIMIT, errno, "semctl", "sskgpsetval1");
      return 0;
    }
  }
  return 1;
}

// Reads from the highest semaphore down, shifting the total left by bps and ORing in each part.
// For the parts 0x1, 0x48D1 and 0x5678 this gives 0x48D1, then 0x12345678. The shared bits agree
// because they came from the same value.
extern "C" int sskgpgetval(slos_error *err, int semid, int semnum, uint32_t nbits, uint32_t bps,
                           uint32_t *value) {
  uint32_t n = nsems_for(nbits, bps);
  uint32_t v = 0;
  for (uint32_t k = n; k-- > 0;) {
    int s = semctl(semid, semnum + static_cast<int>(k), GETVAL);
    if (s < 0) {
      slosFillErr(err, SKGPW_ERR_SYSCALL, errno, "semctl", "sskgpgetval1");
      return 0;
    }
    // At bps of 32 or more the shift would be undefined, so the higher parts are dropped instead.
    v = static_cast<uint32_t>(s) | (bps >= 32 ? 0 : v << bps);
  }
  *value = v;
  return 1;
}

namespace {

// Walks the chain that starts at key: calls visit(semid, key) for each set
// whose magic matches, then follows its link. Returns -1 when a set with
// another magic ended the walk, 0 when a read failed or the chain ended.
template <class Visit>
int walk_chain(slos_error *err, int32_t key, uint32_t magic, uint32_t bps, Visit visit) {
  // With nsems 0 and no flags, semget only looks up an existing set. A missing key ends the walk
  // with 0.
  int semid = semget(key, 0, 0);
  while (semid >= 0) {
    uint32_t link = 0;
    uint32_t found = 0;
    clear_err(err);
    if (!sskgpgetval(err, semid, kLinkSem, bps, bps, &link)) return 0;
    clear_err(err);
    if (!sskgpgetval(err, semid, kMagicSem, kMagicBits, bps, &found)) return 0;
    // A set under a chain key with another magic is not visited; -1 lets callers report the chain
    // as possibly corrupted.
    if (found != magic) return -1;
    // The link was read before the visit, so the callback may remove the set.
    visit(semid, key);
    if (link == 0) return 0;
    // The next key is the current key plus the link, in unsigned arithmetic: key 0x100 with link 3
    // leads to 0x103.
    key = static_cast<int32_t>(static_cast<uint32_t>(key) + link);
    semid = semget(key, 0, 0);
  }
  return 0;
}

}  // namespace

// Checks all four keys, even after a result is found. A free key (ENOENT) and the head of a
// removed chain both qualify; the first one met becomes the result. A key held by a set with
// another magic, or failing with another errno, gives no result.
extern "C" int32_t sskgpremovesem(slos_error *err, const int32_t keys[SKGPW_NKEYS],
                                  uint32_t magic, uint32_t bps) {
  int32_t result = 0;
  for (int i = 0; i < SKGPW_NKEYS; ++i) {
    if (semget(keys[i], 0, 0) < 0) {
      if (errno == ENOENT && result == 0) result = keys[i];
      continue;
    }
    walk_chain(err, keys[i], magic, bps, [&](int semid, int32_t key) {
      rmid(semid);
      if (result == 0) result = key;
    });
  }
  return result;
}

namespace {

// Removes the sets created so far, the last first.
void remove_sets(const skgpw_shared_ctx *shared, uint32_t count) {
  // Walks from the last set created back to the first.
  for (uint32_t i = count; i-- > 0;) rmid(shared->semids[i]);
}

// umask can only be read by setting it, so it is restored at once. Create-exclusive makes a key
// that is already taken fail.
int chain_perms() {
  mode_t mask = umask(0);
  umask(mask);
  return (kChainMode & ~static_cast<int>(mask)) | IPC_CREAT | IPC_EXCL;
}

}  // namespace

extern "C" int sskgpcreatesem(slos_error *err, skgpw_shared_ctx *shared, int32_t basekey) {
  const int perms = chain_perms();
  const int nsems = static_cast<int>(shared->sems_per_set);
  const uint32_t bps = shared->bits_per_sem;
  int id = semget(basekey, nsems, perms);
  if (id < 0) {
    slosFillErr(err, SKGPW_ERR_CREATE, errno, "semget", "sskgpcreatesem1");
    return 0;
  }
  shared->semids[0] = id;
  clear_err(err);
  // Only the magic is written here; the link of each set is written once its successor exists.
  if (!sskgpsetval(err, id, kMagicSem, kMagicBits, bps, shared->magic)) {
    remove_sets(shared, 1);
    return 0;
  }
  // The offsets one link semaphore can hold.
  const uint64_t max_offset = (uint64_t{1} << (bps + 1)) - 1;
  uint32_t key = static_cast<uint32_t>(basekey);
  for (uint32_t set = 1; set < shared->nsets; ++set) {
    uint32_t next = key + 1;
    uint64_t offset = 1;
    int nid = -1;
    while (offset < max_offset) {
      if (next == 0) {  // IPC_PRIVATE is no key
        ++next;
        ++offset;
        continue;
      }
      nid = semget(static_cast<int32_t>(next), nsems, perms);
      if (nid >= 0) break;
      // ENOSPC means the system is out of sets or semaphores, so other keys are not tried. Other
      // errors, such as a taken key, move on to the next key.
      if (errno == ENOSPC) {
        slosFillErr(err, SKGPW_ERR_LIMIT, errno, "semget", "sskgpcreatesem2");
        remove_sets(shared, set);
        return 0;
      }
      ++next;
      ++offset;
    }
    if (nid < 0) {
      // Every offset the link can hold is taken: the chain cannot be made.
      slosFillErr(err, SKGPW_ERR_LIMIT, EEXIST, "semget", "sskgpcreatesem2");
      remove_sets(shared, set);
      return 0;
    }
    // The id is stored before the writes so that remove_sets(shared, set + 1) also removes this
    // set.
    shared->semids[set] = nid;
    // The previous set's link gets the offset, which is how walk_chain finds this set's key.
    if (!sskgpsetval(err, shared->semids[set - 1], kLinkSem, bps, bps,
                     static_cast<uint32_t>(offset)) ||
        !sskgpsetval(err, nid, kMagicSem, kMagicBits, bps, shared->magic)) {
      remove_sets(shared, set + 1);
      return 0;
    }
    key = next;
  }
  // A link of 0 in the last set ends walk_chain.
  if (!sskgpsetval(err, shared->semids[shared->nsets - 1], kLinkSem, bps, bps, 0)) {
    remove_sets(shared, shared->nsets);
    return 0;
  }
  return 1;
}

// With bps 14 the overhead is 3 + 1 = 4. For maxprocs 300 and a limit of 250: 304 is tried, sems
// becomes 152, user becomes 148, and nsets = ceil(300 / 148) = 3. The caller must fill maxprocs
// first.
extern "C" int sskgpwcr(slos_error *err, skgp_ctx *ctx, skgpw_shared_ctx *shared,
                        const skgpw_wid *wid) {
  (void)ctx;
  int32_t keys[SKGPW_NKEYS];
  uint32_t magic = 0;
  uint32_t bps = 0;
  if (!sskgpwidtokeys(err, wid, keys, &magic, &bps)) return 0;
  const uint32_t overhead = nsems_for(kMagicBits, bps) + 1;
  const uint32_t maxprocs = shared->maxprocs;
  const uint32_t sems = sskgpsemspersemid(err, maxprocs + overhead);
  if (sems == 0) return 0;
  const uint32_t ops = sskgpwfindops(err, sems);
  if (ops == 0) return 0;
  char text[sizeof err->other];
  // At least one semaphore per set must be left for slots.
  if (sems <= overhead) {
    slosFillErr(err, SKGPW_ERR_SIZE, 0, "usersemas_per_semid", "sskgpwcr1");
    snprintf(text, sizeof text, "user_semas = %d, maxprocs = %d",
             static_cast<int>(sems) - static_cast<int>(overhead), static_cast<int>(maxprocs));
    slosOtherInfo(err, text);
    return 0;
  }
  const uint32_t user = sems - overhead;
  const uint32_t nsets = (maxprocs + user - 1) / user;
  if (nsets > SKGPW_MAXSETS) {
    slosFillErr(err, SKGPW_ERR_SIZE, 0, "semids_per_proc", "sskgpwcr2");
    snprintf(text, sizeof text, "semids = %d, maxprocs = %d", static_cast<int>(nsets),
             static_cast<int>(maxprocs));
    slosOtherInfo(err, text);
    return 0;
  }
  clear_err(err);
  const int32_t base = sskgpremovesem(err, keys, magic, bps);
  if (base == 0) {
    // Only a failure that left a code is reported as SKGPW_ERR_SIZE; otherwise 0 returns with the
    // record clear.
    if (err->code != 0) slosFillErr(err, SKGPW_ERR_SIZE, 0, "sskgpremovesem", "sskgpwcr3");
    return 0;
  }
  clear_err(err);
  // sskgpcreatesem reads these fields, so they are written first.
  shared->magic = magic;
  shared->sems_per_set = sems;
  shared->user_semas = user;
  shared->ops_per_call = ops;
  shared->nsets = nsets;
  shared->key_overhead = overhead;
  shared->bits_per_sem = bps;
  assert(user > 0 && uint64_t{nsets} * user >= maxprocs);
  return sskgpcreatesem(err, shared, base);
}

// Slot s uses set s / user_semas and semaphore s % user_semas + key_overhead. With user 148 and
// overhead 4, slot 200 maps to set 1, semaphore 56. The copy in the context is what sskgpwwait
// waits on.
extern "C" int sskgpwattach(slos_error *err, skgp_ctx *ctx, skgpw_shared_ctx *shared,
                            skgp_oswid *oswid, int slot) {
  (void)err;
  assert(slot >= 0 && static_cast<uint32_t>(slot) < shared->maxprocs);
  assert(shared->user_semas > 0 && shared->nsets <= SKGPW_MAXSETS &&
         uint64_t{shared->nsets} * shared->user_semas >= shared->maxprocs);
  const uint32_t s = static_cast<uint32_t>(slot);
  oswid->semid = shared->semids[s / shared->user_semas];
  oswid->semnum = static_cast<int32_t>(s % shared->user_semas + shared->key_overhead);
  ctx->oswid = *oswid;
  return 1;
}

extern "C" int sskgpwrm(slos_error *err, skgpw_shared_ctx *shared, const skgpw_wid *wid,
                        int mode) {
  // Every set is tried even after a failure, and the record keeps the last failure. The result
  // tests err->code, so a code already present on entry also gives 0.
  if (mode == 1) {
    for (uint32_t i = std::min<uint32_t>(shared->nsets, SKGPW_MAXSETS); i-- > 0;) {
      if (rmid(shared->semids[i]) != 0)
        slosFillErr(err, SKGPW_ERR_RM, errno, "semctl", "sskgpwrm1");
    }
    return err->code == 0;
  }
  int32_t keys[SKGPW_NKEYS];
  uint32_t magic = 0;
  uint32_t bps = 0;
  if (!sskgpwidtokeys(err, wid, keys, &magic, &bps)) return 0;
  // The result is ignored: this mode returns 1 whether or not any chain existed.
  sskgpremovesem(err, keys, magic, bps);
  return 1;
}

extern "C" int sskgpwpost(slos_error *err, const skgp_oswid *target) {
  semun arg;
  arg.val = 1;
  // SETVAL also wakes a process blocked decrementing this semaphore.
  if (semctl(target->semid, target->semnum, SETVAL, arg) != 0) {
    slosFillErr(err, SKGPW_ERR_POST, errno, "semctl", "sskgpwpost1");
    char text[sizeof err->other];
    snprintf(text, sizeof text, "semid = %d", static_cast<int>(target->semid));
    slosOtherInfo(err, text);
    return 0;
  }
  return 1;
}

// Only the set id is compared, so the order within one set is unspecified.
extern "C" int sskgpwidcmp(const void *a, const void *b) {
  int32_t x = (*static_cast<skgp_oswid *const *>(a))->semid;
  int32_t y = (*static_cast<skgp_oswid *const *>(b))->semid;
  return x < y ? -1 : x > y ? 1 : 0;
}

// After sorting, the targets of one set are contiguous. Each run becomes semops of at most
// per_call additions. With per_call 2 and sets A, A, A, B, three semops go out: A(2), A(1), B(1).
// A failed semop makes the result 0, but the remaining batches are still sent.
extern "C" int sskgpwvectorpost(slos_error *err, skgp_ctx *ctx, skgp_oswid **targets,
                                int count) {
  if (count <= 0) return 1;
  const skgpw_shared_ctx *shared = ctx->pwctx;
  uint32_t per_call = shared != nullptr ? shared->ops_per_call : 1;
  // Clamping keeps nops within the ops array, even without an area.
  per_call = std::clamp<uint32_t>(per_call, 1, SKGPW_MAXOPS);
  qsort(targets, static_cast<size_t>(count), sizeof *targets, sskgpwidcmp);

  struct sembuf ops[SKGPW_MAXOPS];
  uint32_t nops = 0;
  int semid = targets[0]->semid;
  int result = 1;
  auto send = [&](const char *loc) {
    if (semop(semid, ops, nops) != 0) {
      slosFillErr(err, SKGPW_ERR_SYSCALL, errno, "semop", loc);
      char text[sizeof err->other];
      snprintf(text, sizeof text, "old_semid post_count 0x%x %d\n", static_cast<unsigned>(semid),
               static_cast<int>(nops));
      slosOtherInfo(err, text);
      result = 0;
    }
    nops = 0;
  };
  for (int i = 0; i < count; ++i) {
    const skgp_oswid *t = targets[i];
    // The pending batch is sent before a target of another set, or once it is full.
    if (nops > 0 && (t->semid != semid || nops == per_call)) send("sskgpwvp1");
    semid = t->semid;
    ops[nops].sem_num = static_cast<unsigned short>(t->semnum);
    ops[nops].sem_op = 1;
    ops[nops].sem_flg = 0;
    ++nops;
  }
  if (nops > 0) send("sskgpwvp2");
  return result;
}

// usec 2500000 becomes 2 s and 500000 µs. A nonzero time under one tick is raised to one tick so
// it still arms; usec ≤ 0 yields zero, which callers use to cancel.
extern "C" int sskgpsetalarm(slos_error *err, skgp_ctx *ctx, long usec) {
  sslss_time t{0, 0};
  if (usec > 0) {
    t.sec = static_cast<uint32_t>(usec / 1000000);
    t.usec = static_cast<uint32_t>(usec % 1000000);
    if (t.sec == 0 && t.usec < static_cast<uint32_t>(ctx->usec_per_tick))
      t.usec = static_cast<uint32_t>(ctx->usec_per_tick);
  }
  sl_status st{};
  if (sslssalck(&st, ctx->alarm_id, &t) < 0) {
    slosFillErr(err, st.code, 0, "sslssalck", "sskgpsetalarm1");
    return 0;
  }
  return 1;
}

// The decrement blocks until the own semaphore is 1 and consumes the post. A wait runs forever,
// with semtimedop when the context allows it, or with an alarm and a jump back.
extern "C" int sskgpwwait(slos_error *err, skgp_ctx *ctx, long usec, uint32_t flags) {
  // Reset so a flag from an earlier wait is not mistaken for this one's.
  ctx->alarm_fired = 0;
  struct sembuf op;
  op.sem_num = static_cast<unsigned short>(ctx->oswid.semnum);
  op.sem_op = -1;
  op.sem_flg = 0;
  const int semid = ctx->oswid.semid;
  const bool forever = (flags & SKGPW_WAIT_FOREVER) != 0;
  const bool timed = !forever && (ctx->flags & SKGP_FLG_SEMTIMEDOP) != 0;
  // Read again after the jump back: kept out of registers.
  const volatile bool alarm_path = !forever && !timed;
  int rc;
  if (forever) {
    rc = semop(semid, &op, 1);
  } else if (timed) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(usec / 1000000);
    // usec 1500000 gives 1 s and 500000000 ns.
    ts.tv_nsec = static_cast<long>(usec % 1000000) * 1000;
    rc = semtimedop(semid, &op, 1, &ts);
  } else {
    if (SKGP_SETJMP(ctx) != 0) {
      // Back from the alarm handler: the wait timed out.
      ctx->jmpflags &= ~SKGP_JMP_VALID;
      clear_err(err);
      slos_error scratch{};
      sskgpsetalarm(&scratch, ctx, 0);
      return 0;
    }
    // Set before the alarm is armed and cleared on every return path.
    ctx->jmpflags |= SKGP_JMP_VALID;
    clear_err(err);
    if (!sskgpsetalarm(err, ctx, usec)) {
      ctx->jmpflags &= ~SKGP_JMP_VALID;
      return 0;
    }
    // A flag set during arming means the timeout already passed, so the alarm is cancelled and 0
    // returns without blocking.
    if (ctx->alarm_fired) {
      ctx->jmpflags &= ~SKGP_JMP_VALID;
      slos_error scratch{};
      sskgpsetalarm(&scratch, ctx, 0);
      return 0;
    }
    rc = semop(semid, &op, 1);
  }
  int result = 1;
  if (rc != 0) {
    int e = errno;
    result = 0;
    // The set was removed while waiting; this gets its own error number.
    if (e == EIDRM) {
      slosFillErr(err, SKGPW_ERR_REMOVED, e, "semop", "sskgpwwait1");
    } else if (timed) {
      // EAGAIN is the timeout and EINTR an interruption; both return 0 with the record clear.
      if (e != EAGAIN && e != EINTR)
        slosFillErr(err, SKGPW_ERR_WAIT, e, "semtimedop", "sskgpwwait2");
    } else if (e != EINTR) {
      slosFillErr(err, SKGPW_ERR_WAIT, e, "semop", "sskgpwwait2");
    }
  }
  if (alarm_path) {
    // Cancel first, so that a late alarm cannot jump into a finished wait.
    slos_error scratch{};
    // The cancel uses a scratch record, so the caller's record is unchanged; only the result shows
    // the failure.
    if (!sskgpsetalarm(&scratch, ctx, 0)) result = 0;
  }
  ctx->jmpflags &= ~SKGP_JMP_VALID;
  return result;
}

// "32769 5" copies 7 bytes. When dstlen is smaller, the text is cut, and *outlen is the count
// copied.
extern "C" void sskgposwidstr(slos_error *unused, const skgp_oswid *oswid, char *dst, size_t dstlen,
                              size_t *outlen) {
  (void)unused;
  char text[32];
  int n = snprintf(text, sizeof text, "%d %d", static_cast<int>(oswid->semid),
                   static_cast<int>(oswid->semnum));
  if (n < 0) {
    *outlen = 0;
    return;
  }
  size_t len = std::min(static_cast<size_t>(n), dstlen);
  memcpy(dst, text, len);
  *outlen = len;
}

namespace {

// Mode 1: the area, its set ids, each set's magic checked, and the system's
// semaphore listing.
int dump_area(skgp_ctx *ctx, const skgpw_shared_ctx *shared) {
  // Without an area the dump only says so, and succeeds.
  if (shared == nullptr) {
    trace(ctx, "No resources allocated\n");
    return 1;
  }
  trace(ctx, "Maximum processes:               = %d\n", static_cast<int>(shared->maxprocs));
  trace(ctx, "Number of semaphores per set:    = %d\n", static_cast<int>(shared->sems_per_set));
  trace(ctx, "Semaphores key overhead per set: = %d\n", static_cast<int>(shared->key_overhead));
  trace(ctx, "User Semaphores per set:         = %d\n", static_cast<int>(shared->user_semas));
  trace(ctx, "Number of semaphore sets:        = %d\n", static_cast<int>(shared->nsets));
  trace(ctx, "Semaphore identifiers:           = %d\n", static_cast<int>(shared->nsets));
  trace(ctx, "Semaphore List=\n");
  bool ok = true;
  // Capped at SKGPW_MAXSETS so a bad nsets cannot read past semids.
  for (uint32_t i = 0; i < std::min<uint32_t>(shared->nsets, SKGPW_MAXSETS); ++i) {
    trace(ctx, "%d\n", static_cast<int>(shared->semids[i]));
    slos_error scratch{};
    uint32_t magic = 0;
    // A failed read or a wrong magic marks the chains suspect, but the dump goes on.
    if (!sskgpgetval(&scratch, shared->semids[i], kMagicSem, kMagicBits, shared->bits_per_sem,
                     &magic) ||
        magic != shared->magic)
      ok = false;
  }
  // Pending stdio output is written before the child command starts.
  fflush(nullptr);
  // If the command cannot be started, the listing is skipped silently.
  if (FILE *p = popen(kIpcs, "r")) {
    trace(ctx, "-------------- system semaphore information -------------\n");
    char line[kPipeChunk];
    while (fgets(line, sizeof line, p) != nullptr) trace(ctx, "%s", line);
    pclose(p);
  }
  if (!ok) trace(ctx, "Semaphore chains possibly corrupted. \n");
  return 1;
}

}  // namespace

// Mode 1 dumps the area; other modes walk the four keys' chains and print each set's id and key.
// Without wid, only the heading is printed, and 0 returns.
extern "C" int sskgpdmpinfo(slos_error *err, skgp_ctx *ctx, const skgpw_shared_ctx *shared,
                            const skgpw_wid *wid, int mode) {
  if (mode == 1) return dump_area(ctx, shared);
  trace(ctx, "Semaphores:\nID\t\tKEY\n");
  if (wid == nullptr) return 0;
  int32_t keys[SKGPW_NKEYS];
  uint32_t magic = 0;
  uint32_t bps = 0;
  if (!sskgpwidtokeys(err, wid, keys, &magic, &bps)) return 0;
  bool ok = true;
  bool any = false;
  for (int i = 0; i < SKGPW_NKEYS; ++i) {
    slos_error scratch{};
    // Read errors go to a scratch record; only a foreign magic (-1) marks the chains corrupted.
    if (walk_chain(&scratch, keys[i], magic, bps, [&](int semid, int32_t key) {
          trace(ctx, "%-8d\t0x%08x\n", semid, static_cast<unsigned>(key));
          any = true;
        }) < 0)
      ok = false;
  }
  if (!any) trace(ctx, "No semaphore resources used\n");
  if (!ok) trace(ctx, "Semaphore chains possibly corrupted. \n");
  return 1;
}

// Unlike the other routines, this returns 0 on success and the errno on failure.
extern "C" int sskgpwcall(int32_t pid) {
  return kill(static_cast<pid_t>(pid), SIGUSR2) == 0 ? 0 : errno;
}
