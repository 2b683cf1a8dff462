// Query contexts: snapshots of the fifteen event states of the mapped health
// file with the liveness of the instance process, checks on the latest
// snapshot, and the event table with its names and classes.
//
// Invariants of a context whose magic is GIMH_QUERY_MAGIC (gimh_query_ok,
// asserted when the magic is set, at the entry of every operation and after
// every change):
//   - cur and prev are 0 and 1 in some order;
//   - every event vector (states, change, masks, fired) has bit 15 clear;
//   - region is the instance's mapping, and live points at the state bytes
//     of one of its ten records;
//   - a kind's no-registration flag is set exactly when its mask is empty.
// The mapping is read only through gimh_read: a file cut short under it gives
// VUV message 105 after messages 90 to 93, never a fault.
#include <assert.h>
#include <string.h>

#include "gimh_int.h"
#include "lbi.h"

extern "C" {

// Rows ahead of GIMSA_FIRST_EVENT_ROW serve the not-supported and any-state lookups. Each later
// row ties one event number to its name and class. gimh_init_proc_ctx fills event_row from
// GIMSA_FIRST_EVENT_ROW on and stops at the first row whose event lies outside 0 to GIMH_NEVENTS -
// 1, which the final row's 100 is.
constexpr gimsa_row gimsa_tab[GIMSA_ROWS] = {
    {100, "Not Supported", 0},
    {100, "Any State", GIMH_CLASS_INFO},
    {0, "Abnormal Termination     ", GIMH_CLASS_SOFT},
    {1, "Instance Shutdown        ", GIMH_CLASS_INFO},
    {2, "Corrupted Controlfile    ", GIMH_CLASS_HARD},
    {3, "Corrupted Dictionary     ", GIMH_CLASS_HARD},
    {4, "Inaccessible Logfile     ", GIMH_CLASS_HARD},
    {5, "Stuck Archiver           ", GIMH_CLASS_HARD},
    {6, "Instance Recovery        ", GIMH_CLASS_INFO},
    {7, "Cluster Reconfiguration  ", GIMH_CLASS_INFO},
    {8, "Instance Restart         ", GIMH_CLASS_INFO},
    {9, "Open                     ", GIMH_CLASS_INFO},
    {10, "Mounted (Closed)         ", GIMH_CLASS_INFO},
    {11, "Dismounted               ", GIMH_CLASS_INFO},
    {12, "Readonly                 ", GIMH_CLASS_INFO},
    {13, "Quiesced                 ", GIMH_CLASS_INFO},
    {14, "Restricted Access        ", GIMH_CLASS_INFO},
    {100, "DUMMY", 123},
};

}  // extern "C"

namespace {

// Event vectors are two bytes: event n is bit n % 8 of byte n / 8. For example, event 9 is bit 1
// of byte 1. Bit 15 holds no event.
constexpr size_t kBits = GIMH_NEVENTS;
// The bits of the 15 events in the second byte of a vector.
constexpr uint8_t kHighMask = 0x7F;

// Runs at compile time for the static_assert below. It measures each event row's name, skipping
// the rows before GIMSA_FIRST_EVENT_ROW and the last row, and fails when a length differs from
// GIMSA_NAME_WIDTH.
constexpr bool names_padded() {
  for (int row = GIMSA_FIRST_EVENT_ROW; row < GIMSA_ROWS - 1; ++row) {
    size_t n = 0;
    while (gimsa_tab[row].name[n]) ++n;
    if (n != GIMSA_NAME_WIDTH) return false;
  }
  return true;
}

// For example, n = 14 sets 0x40 in v[1].
void set_bit(uint8_t *v, unsigned n) { v[n / 8] = static_cast<uint8_t>(v[n / 8] | (1u << (n % 8))); }
void clear_bit(uint8_t *v, unsigned n) {
  v[n / 8] = static_cast<uint8_t>(v[n / 8] & ~(1u << (n % 8)));
}
bool test_bit(const uint8_t *v, unsigned n) { return (v[n / 8] >> (n % 8)) & 1u; }
// The mask keeps bit 15 out of the answer, so only the 15 event bits count.
bool any(const uint8_t *v) { return v[0] != 0 || (v[1] & kHighMask) != 0; }

// NOT over the 15 event bits, leaving bit 15 clear.
void vec_not(uint8_t *dst, const uint8_t *a) {
  // Masking after lbivnot keeps bit 15 clear whatever lbivnot leaves there, which gimh_query_ok
  // requires of every vector.
  lbivnot(dst, a, kBits);
  dst[1] &= kHighMask;
}

// Copies the instance process identity from the file; false after messages
// 90 to 93 of a failed read or copy.
bool copy_owner(gimh_query_ctx *q, gimc_env *env, gimh_proc_ctx *proc) {
  slos_error err;
  skgp_pid src;
  // The identity is copied out of the file through gimh_read and turned by skgpmaterialize into
  // q->owner. gimh_get later passes q->owner to skgpalive.
  if (!gimh_read(q->inst, &q->region->pid, &src, sizeof src, &err)) {
    gimcroserr(env, &err);
    return false;
  }
  gimh_clear_oserr(&err);
  if (skgpmaterialize(&err, &proc->skgp, &src, &q->owner)) return true;
  // A materialize failure with a zero code records nothing of its own; the caller then records
  // VUV_MISMATCH.
  if (err.code != 0) gimcroserr(env, &err);
  return false;
}

// The state bytes of the live record, read from the file now.
bool read_live(const gimh_query_ctx *q, uint8_t *states, slos_error *err) {
  // Reads the bytes the file holds at the call, not a cached copy: the instance rewrites them in
  // place.
  return gimh_read(q->inst, q->live, states, GIMH_NEVENTS, err);
}

// Only computes an address inside the mapping and reads nothing. The index is asserted only in
// debug builds, so callers check it against GIMH_NRECORDS first.
const volatile uint8_t *record_states(const volatile gimh_region *region, unsigned index) {
  assert(index < GIMH_NRECORDS);
  return region->rec[index].state;
}

#ifndef NDEBUG
bool vec_ok(const gimh_vec v) { return (v[1] & ~kHighMask) == 0; }
#endif

}  // namespace

#ifndef NDEBUG
bool gimh_query_ok(const gimh_query_ctx *q) {
  // cur and prev index state[], so each must be 0 or 1 and they must differ.
  if (!((q->cur == 0 && q->prev == 1) || (q->cur == 1 && q->prev == 0))) return false;
  if (!vec_ok(q->state[0]) || !vec_ok(q->state[1]) || !vec_ok(q->change)) return false;
  constexpr int kNoReg[3] = {GIMH_Q_NOREG1, GIMH_Q_NOREG2, GIMH_Q_NOREG3};
  for (int k = 0; k < 3; ++k) {
    if (!vec_ok(q->mask[k]) || !vec_ok(q->fired[k])) return false;
    // Both whole bytes are compared, bit 15 included, which vec_ok has already required to be
    // clear.
    const bool none = q->mask[k][0] == 0 && q->mask[k][1] == 0;
    if (none != ((q->flags & kNoReg[k]) != 0)) return false;
  }
  if (!q->inst || q->region != q->inst->addr) return false;
  // live must equal the start of some record's state bytes, not merely point inside the mapping.
  for (unsigned i = 0; i < GIMH_NRECORDS; ++i)
    if (q->live == q->region->rec[i].state) return true;
  return false;
}
#endif

static_assert(names_padded(), "event names are padded to their width");

extern "C" {

int gimh_live_supported(const gimh_query_ctx *q, gimc_env *env, unsigned event) {
  assert(event < GIMH_NEVENTS);
  uint8_t state = 0;
  slos_error err;
  // The support check reads the live record at the call, so it reflects the file now rather than
  // the last snapshot. A failed read gives gimh_lost's GIMH_FAIL.
  if (!gimh_read(q->inst, &q->live[event], &state, sizeof state, &err)) return gimh_lost(env, &err);
  if (state != GIMH_STATE_UNSUPPORTED) return GIMH_OK;
  const uint8_t event_byte = static_cast<uint8_t>(event);
  GIMH_RECORD(env, VUV_UNSUPPORTED, LSFUB1, &event_byte);
  return GIMH_UNSUPPORTED;
}

gimh_proc_ctx *gimh_query_proc(const gimh_query_ctx *query) {
  if (!query || query->magic != GIMH_QUERY_MAGIC || !query->inst) return nullptr;
  assert(gimh_query_ok(query));
  gimh_proc_ctx *proc = query->inst->proc;
  if (!proc || proc->magic != GIMH_PROC_MAGIC) return nullptr;
  assert(gimh_proc_ok(proc));
  return proc;
}

// Needs a complete instance context. The new query starts with no snapshot, so gimh_check fails
// until gimh_get succeeds.
int gimh_init_query_ctx(gimh_query_ctx **out, gimh_inst_ctx *inst) {
  if (!out || !inst || inst->magic != GIMH_INST_MAGIC || !inst->proc) return GIMH_FAIL;
  gimh_proc_ctx *proc = inst->proc;
  gimc_env *env = &proc->env;
  lem_frame root;
  lem_tryframe frame;
  GIMH_TRY(env, root, frame) {
    if (!env->lmm || !env->heap) gimh_throw(&root, env, VUV_NOHEAP);
    auto *region = static_cast<const volatile gimh_region *>(inst->addr);
    // The header is read once: the instance may move the index at any time.
    slos_error err;
    gimh_head head;
    if (!gimh_read_head(inst, &head, &err)) {
      gimcroserr(env, &err);
      // Here a lost read is reported as the OS messages plus VUV_MISMATCH rather than through
      // gimh_lost.
      gimh_throw(&root, env, VUV_MISMATCH);
    }
    if (!gimh_head_ok(&head)) gimh_throw(&root, env, VUV_MISMATCH);
    // The index comes from the one header copy that gimh_head_ok just checked, so it is below
    // GIMH_NRECORDS.
    const unsigned index = head.curidx;
    auto *q = static_cast<gimh_query_ctx *>(gimh_alloc(env, sizeof(gimh_query_ctx)));
    if (!q) gimh_throw(&root, env, VUV_QUERY_NOMEM);
    // Zeroing leaves every mask empty. The assert below then holds only if GIMH_Q_ALL carries all
    // three no-registration flags.
    memset(q, 0, sizeof *q);
    q->inst = inst;
    q->region = region;
    q->live = record_states(region, index);
    q->flags = GIMH_Q_ALL;
    q->cur = 0;
    q->prev = 1;
    if (!copy_owner(q, env, proc)) gimh_throw(&root, env, VUV_MISMATCH);
    q->magic = GIMH_QUERY_MAGIC;
    assert(gimh_query_ok(q));
    *out = q;
    // The frame is popped only after *out is set; nothing after this point can throw.
    lemptfr(&root, &frame);
    return GIMH_OK;
  }
  GIMH_CATCH(env, root, frame) {
    gimh_unwind(env);
    return GIMH_FAIL;
  }
}

int gimh_dest_query_ctx(gimh_query_ctx *query) {
  gimh_proc_ctx *proc = gimh_query_proc(query);
  if (!proc) return GIMH_FAIL;
  gimc_env *env = &proc->env;
  lem_frame root;
  lem_tryframe frame;
  GIMH_TRY(env, root, frame) {
    if (!env->lmm || !env->heap) gimh_throw(&root, env, VUV_NOHEAP);
    // The magic is cleared before the free, so a stale pointer fails gimh_query_proc's magic test
    // while the block stays unreused.
    query->magic = 0;
    lmmfree(env->lmm, env->heap, query, 0);
    lemptfr(&root, &frame);
    return GIMH_OK;
  }
  GIMH_CATCH(env, root, frame) {
    gimh_unwind(env);
    return GIMH_FAIL;
  }
}

int gimh_get(gimh_query_ctx *q) {
  gimh_proc_ctx *proc = gimh_query_proc(q);
  if (!proc) return GIMH_FAIL;
  gimc_env *env = &proc->env;
  const volatile gimh_region *region = q->region;
  slos_error err;
  gimh_head head;
  if (!gimh_read_head(q->inst, &head, &err)) return gimh_lost(env, &err);
  if (!gimh_head_ok(&head)) {
    GIMH_RECORD(env, VUV_MISMATCH);
    return GIMH_FAIL;
  }
  // The buffers are flipped before any read, so the snapshot just taken lands in the buffer not
  // holding the previous one.
  const int old = q->cur;
  q->prev = old;
  q->cur = 1 - old;
  uint8_t *cur = q->state[q->cur];
  uint8_t *prev = q->state[q->prev];

  uint8_t states[GIMH_NEVENTS];
  if (!read_live(q, states, &err)) return gimh_lost(env, &err);
  bool restart = false;
  // A set restart bit means the instance moved to another record. curidx is read again on its own,
  // the live pointer and owner are redirected, prev and change are cleared, and the states are
  // read again from the new record.
  if (states[GIMH_EV_RESTART] == GIMH_STATE_SET) {
    restart = true;
    // The index the file names now.
    uint8_t index = 0;
    if (!gimh_read(q->inst, &region->curidx, &index, sizeof index, &err))
      return gimh_lost(env, &err);
    if (index >= GIMH_NRECORDS) {
      GIMH_RECORD(env, VUV_MISMATCH);
      return GIMH_FAIL;
    }
    q->live = record_states(region, index);
    if (!copy_owner(q, env, proc)) {
      GIMH_RECORD(env, VUV_MISMATCH);
      return GIMH_FAIL;
    }
    q->flags |= GIMH_Q_NOPREV;
    memset(prev, 0, GIMH_VEC_BYTES);
    memset(q->change, 0, GIMH_VEC_BYTES);
    if (!read_live(q, states, &err)) return gimh_lost(env, &err);
  }

  memset(cur, 0, GIMH_VEC_BYTES);
  for (unsigned n = 0; n < GIMH_NEVENTS; ++n)
    if (states[n] == GIMH_STATE_SET) set_bit(cur, n);

  const bool valid_prev = (q->flags & GIMH_Q_NOPREV) == 0;
  bool gone = false;
  // Liveness is asked only when neither shutdown nor restart is set. skgpalive returning false
  // with a zero code means the process is gone; a nonzero code means the check itself failed.
  if (!test_bit(cur, GIMH_EV_SHUTDOWN) && !test_bit(cur, GIMH_EV_RESTART)) {
    slos_error err;
    gimh_clear_oserr(&err);
    if (!skgpalive(&err, &proc->skgp, &q->owner)) {
      if (err.code != 0) {
        gimcroserr(env, &err);
        GIMH_RECORD(env, VUV_ALIVE);
        return GIMH_FAIL;
      }
      gone = true;
    }
  }
  // A vanished process forces abnormal termination on and the states from open through restricted
  // off, before change is computed.
  if (gone) {
    set_bit(cur, GIMH_EV_ABNORMAL);
    for (unsigned n = GIMH_EV_OPEN; n <= GIMH_EV_RESTRICTED; ++n) clear_bit(cur, n);
    if (valid_prev) {
      lbivxor(q->change, cur, prev, kBits);
    } else if (restart) {
      set_bit(q->change, GIMH_EV_RESTART);
      set_bit(q->change, GIMH_EV_DISMOUNTED);
    }
  } else if (restart) {
    set_bit(cur, GIMH_EV_RESTART);
    set_bit(q->change, GIMH_EV_RESTART);
    set_bit(q->change, GIMH_EV_DISMOUNTED);
  } else if (valid_prev) {
    lbivxor(q->change, cur, prev, kBits);
  }

  // Kind 1 fires on masked events that are unset, kind 2 on masked events that are set, kind 3 on
  // masked events that changed. For example, bit 9 in mask[1] with bit 9 in cur gives bit 9 in
  // fired[1].
  if (!(q->flags & GIMH_Q_NOREG1)) {
    uint8_t unset[GIMH_VEC_BYTES];
    vec_not(unset, cur);
    lbivand(q->fired[0], unset, q->mask[0], kBits);
  }
  if (!(q->flags & GIMH_Q_NOREG2)) lbivand(q->fired[1], cur, q->mask[1], kBits);
  if (!(q->flags & GIMH_Q_NOREG3)) lbivand(q->fired[2], q->change, q->mask[2], kBits);
  // From now on check may answer, and the next get computes change against this snapshot.
  q->flags &= ~(GIMH_Q_NOSNAP | GIMH_Q_NOPREV);
  assert(gimh_query_ok(q));
  return GIMH_OK;
}

int gimh_check(gimh_query_ctx *q, int event, int kind, int *result) {
  gimh_proc_ctx *proc = gimh_query_proc(q);
  if (!proc) return GIMH_FAIL;
  gimc_env *env = &proc->env;
  if (q->flags & GIMH_Q_NOSNAP) {
    GIMH_RECORD(env, VUV_NOSNAP);
    return GIMH_FAIL;
  }
  const uint8_t *cur = q->state[q->cur];
  unsigned kind_word = static_cast<unsigned>(kind);
  // GIMH_ANY_STATE asks across all 15 events and skips the per-event support check.
  if (event == GIMH_ANY_STATE) {
    int answer;
    switch (kind) {
      case GIMH_KIND_UNSET: {
        uint8_t unset[GIMH_VEC_BYTES];
        vec_not(unset, cur);
        answer = any(unset);
        break;
      }
      case GIMH_KIND_SET: answer = any(cur); break;
      case GIMH_KIND_CHANGED: answer = any(q->change); break;
      default:
        GIMH_RECORD(env, VUV_BADKIND, LSFUWORD, &kind_word);
        return GIMH_FAIL;
    }
    if (result) *result = answer;
    return GIMH_OK;
  }
  // The byte is taken before the range test, so a large event shows truncated in the message. For
  // example, 300 shows as 44.
  const uint8_t event_byte = static_cast<uint8_t>(event);
  if (static_cast<unsigned>(event) >= GIMH_NEVENTS) {
    GIMH_RECORD(env, VUV_BADEVENT, LSFUB1, &event_byte);
    return GIMH_FAIL;
  }
  const unsigned n = static_cast<unsigned>(event);
  // An unsupported event or a lost read ends the check before the kind is looked at.
  if (const int r = gimh_live_supported(q, env, n); r != GIMH_OK) return r;
  int answer;
  switch (kind) {
    case GIMH_KIND_UNSET: answer = !test_bit(cur, n); break;
    case GIMH_KIND_SET: answer = test_bit(cur, n); break;
    case GIMH_KIND_CHANGED: answer = test_bit(q->change, n); break;
    default:
      GIMH_RECORD(env, VUV_BADKIND, LSFUWORD, &kind_word);
      return GIMH_FAIL;
  }
  if (result) *result = answer;
  return GIMH_OK;
}

namespace {

// event_row maps each event to its table row; events the table does not list map to the
// not-supported row. Out-of-range events and unusable contexts give null.
const gimsa_row *row_of(gimh_proc_ctx *proc, int event) {
  if (!proc || proc->magic != GIMH_PROC_MAGIC) return nullptr;
  if (event == GIMH_ANY_STATE) return &gimsa_tab[GIMSA_ANY_STATE_ROW];
  if (event < 0 || event >= GIMH_NEVENTS) return nullptr;
  return &gimsa_tab[proc->event_row[event]];
}

}  // namespace

const char *gimh_name(gimh_proc_ctx *proc, int event) {
  const gimsa_row *row = row_of(proc, event);
  return row ? row->name : nullptr;
}

// Gives 0 when row_of finds no row; class_str in the probe turns that into null.
int gimh_class(gimh_proc_ctx *proc, int event) {
  const gimsa_row *row = row_of(proc, event);
  return row ? row->cls : 0;
}

}  // extern "C"
