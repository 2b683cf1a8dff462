// Tracked mutexes and the lock-usage registry.
//
// Invariants (asserted where they change):
//   - a list kept by its two ends (a thread list, a registry list) is linked
//     both ways, the head's prev and the tail's next NULL, head and tail both
//     NULL or both set; a thread list's count is its number of nodes;
//   - the registry's count is the number of nodes of its four lists (under
//     its mutex);
//   - a tracked mutex's block, under imx: held is 1 exactly when info.owned
//     is 1, and the owner identity then names the holding thread.
#include <assert.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "slts.h"

namespace {

// Flushes at once so each message is written out before the caller goes on.
void say(const char *fmt, int code) {
  printf(fmt, code);
  fflush(stdout);
}

// Doubly linked lists kept by their two ends.
template <class Node>
void link_tail(Node *&head, Node *&tail, Node *n) {
  // The tail must end the list, and n must not be linked forward yet; nodes from calloc meet this
  // because their next starts NULL.
  assert((head == nullptr) == (tail == nullptr) && (!tail || !tail->next) && !n->next);
  n->prev = tail;
  if (tail)
    tail->next = n;
  else
    head = n;
  tail = n;
}

template <class Node>
void unlink_node(Node *&head, Node *&tail, Node *n) {
  // Both asserts check that n is linked into this very list, and not into another list with the
  // same node type.
  assert(n->prev ? n->prev->next == n : head == n);
  assert(n->next ? n->next->prev == n : tail == n);
  // n's own prev and next are left as they were, so callers free n straight after unlinking it.
  if (n->prev)
    n->prev->next = n->next;
  else
    head = n->next;
  if (n->next)
    n->next->prev = n->prev;
  else
    tail = n->prev;
}

// Takes the calling thread off a list: 0, or -1 when it is not on it.
int remove_caller(slts_ctx *ctx, sltskthrlist *list) {
  // The identity is built only for the comparison, and it is destroyed whether or not the caller
  // was found.
  slts_tid me;
  // An identity that cannot be set up gives -1, the same as a thread that is not on the list.
  if (sltstidinit(ctx, &me) != 0) return -1;
  sltstgi(ctx, &me);
  int rc = sltskrmlist(ctx, list, &me);
  sltstiddestroy(ctx, &me);
  return rc;
}

// 0 when a tracked mutex has its block and an initialised usage record;
// otherwise -1 (no block) or -5 (not initialised, said when `report`).
int ckmutex(slts_mutex *mx, bool report) {
  // A block is NULL before sltskminit succeeds, after it fails and after sltskmdes, so each of
  // these gives -1.
  if (mx == nullptr || mx->blk == nullptr) return -1;
  if (!sltskisinitinfo(&mx->blk->info)) {
    if (report) say("Error: Access object that's not initialized: %d\n", -5);
    return -5;
  }
  return 0;
}

}  // namespace

// ---- thread lists --------------------------------------------------------

// A list changes under its object's lock; its count may be read without it
// (how many wait on an object), so the count is read and written atomically.
namespace {
// The relaxed order makes the count only a number, with no ordering against the nodes; a reader
// without the lock may see a value that is already out of date.
int count_of(const sltskthrlist *list) { return __atomic_load_n(&list->count, __ATOMIC_RELAXED); }
void count_add(sltskthrlist *list, int d) {
  // The node links must change before the count does: link, then +1; unlink, then -1. Otherwise
  // this assert sees a count that disagrees with head.
  [[maybe_unused]] int now = __atomic_add_fetch(&list->count, d, __ATOMIC_RELAXED);
  assert(now >= 0 && (now == 0) == (list->head == nullptr));
}
}  // namespace

// -1 for a NULL list keeps it apart from an empty list, which gives 0.
extern "C" int sltskgcount(sltskthrlist *list) { return list ? count_of(list) : -1; }

// Appends a node for the calling thread at the tail, with no check for an entry it already has, so
// a thread can appear twice. Returns NULL on allocation or identity failure.
extern "C" sltskthr *sltskamlist(slts_ctx *ctx, sltskthrlist *list) {
  auto *n = static_cast<sltskthr *>(calloc(1, sizeof(sltskthr)));
  if (n == nullptr) return nullptr;
  if (sltstidinit(ctx, &n->tid) != 0) {
    free(n);
    return nullptr;
  }
  sltstgi(ctx, &n->tid);
  link_tail(list->head, list->tail, n);
  count_add(list, 1);
  return n;
}

// Only the first matching node goes, so a thread added twice is still on the list once.
extern "C" int sltskrmlist(slts_ctx *ctx, sltskthrlist *list, slts_tid *tid) {
  for (sltskthr *n = list->head; n; n = n->next) {
    if (!sltsThrIsSame(&n->tid, tid)) continue;
    unlink_node(list->head, list->tail, n);
    count_add(list, -1);
    sltstiddestroy(ctx, &n->tid);
    free(n);
    return 0;
  }
  return -1;
}

// Frees every node and its identity, then resets the ends and the count so the list can be used
// again. The count is set with a plain store, not count_add.
extern "C" int sltskfmlist(slts_ctx *ctx, sltskthrlist *list) {
  for (sltskthr *n = list->head; n;) {
    sltskthr *next = n->next;
    sltstiddestroy(ctx, &n->tid);
    free(n);
    n = next;
  }
  list->head = list->tail = nullptr;
  list->count = 0;
  return 0;
}

// ---- registry ------------------------------------------------------------

extern "C" int sltskjinit(slts_ctx *ctx) {
  // Zeroing leaves all four lists and the count empty before the mutex exists.
  sltskj *j = &ctx->reg;
  memset(j, 0, sizeof *j);
  return pthread_mutex_init(&j->mx, nullptr) == 0 ? 0 : -1;
}

extern "C" int sltskjfree(slts_ctx *ctx) {
  sltskj *j = &ctx->reg;
  // The mutex is destroyed before the nodes are freed, so no other thread may touch the registry
  // from this point on. The registered objects themselves are not freed.
  pthread_mutex_destroy(&j->mx);
  for (int t = 0; t < 4; ++t) {
    for (sltskjnode *n = j->head[t]; n;) {
      sltskjnode *next = n->next;
      free(n);
      n = next;
    }
    j->head[t] = j->tail[t] = nullptr;
  }
  j->count = 0;
  return 0;
}

extern "C" int sltskjadd(slts_ctx *ctx, void *obj, int type) {
  // type indexes the four head and tail arrays, so only 0 to 3 are accepted.
  if (ctx == nullptr || type < 0 || type > 3) return -1;
  auto *n = static_cast<sltskjnode *>(calloc(1, sizeof(sltskjnode)));
  if (n == nullptr) return -1;
  n->obj = obj;
  sltskj *j = &ctx->reg;
  pthread_mutex_lock(&j->mx);
  // No check for the same object twice; each add needs its own remove.
  link_tail(j->head[type], j->tail[type], n);
  ++j->count;
  assert(j->count > 0);
  pthread_mutex_unlock(&j->mx);
  return 0;
}

extern "C" int sltskjremove(slts_ctx *ctx, void *obj, int type) {
  if (ctx == nullptr || type < 0 || type > 3) return -1;
  sltskj *j = &ctx->reg;
  pthread_mutex_lock(&j->mx);
  int rc = -1;
  // Removes only the first node for obj in that type's list; rc stays -1 when there is none.
  for (sltskjnode *n = j->head[type]; n; n = n->next) {
    if (n->obj != obj) continue;
    unlink_node(j->head[type], j->tail[type], n);
    --j->count;
    assert(j->count >= 0);
    free(n);
    rc = 0;
    break;
  }
  pthread_mutex_unlock(&j->mx);
  return rc;
}

// ---- usage records -------------------------------------------------------

extern "C" sltskinfo *sltskgetinfoptr(void *obj, int type) {
  // A mutex keeps its record in a separately allocated block, so it has none until sltskminit has
  // set one up. COND through RWLOCK objects hold the record inline; any other type gets NULL.
  if (obj == nullptr) return nullptr;
  if (type == SLTSK_MUTEX) {
    sltskmblk *b = static_cast<slts_mutex *>(obj)->blk;
    return b ? &b->info : nullptr;
  }
  if (type >= SLTSK_COND && type <= SLTSK_RWLOCK) return &static_cast<sltskobj *>(obj)->info;
  return nullptr;
}

extern "C" int sltskisinitinfo(sltskinfo *info) { return info && info->init == 1; }

extern "C" int sltskinitinfo(slts_ctx *ctx, void *obj, int type) {
  sltskinfo *info = sltskgetinfoptr(obj, type);
  if (info == nullptr) return -1;
  // Zeroing leaves owners, waiters, owned and the owner identity empty. init is set last, so a
  // failure on the way leaves the record uninitialised.
  memset(info, 0, sizeof *info);
  info->type = type;
  if (type == SLTSK_MUTEX) {
    if (sltstidinit(ctx, &info->owner) != 0) return -1;
    sltstan(ctx, &info->owner);
  }
  info->init = 1;
  return 0;
}

extern "C" int sltskfreeinfo(slts_ctx *ctx, void *obj, int type) {
  sltskinfo *info = sltskgetinfoptr(obj, type);
  if (info == nullptr) return -1;
  // owner.rec is set only by a mutex's sltskinitinfo, so other types skip this.
  if (info->owner.rec) sltstiddestroy(ctx, &info->owner);
  info->owned = 0;
  sltskfmlist(ctx, &info->owners);
  sltskfmlist(ctx, &info->waiters);
  info->init = 0;
  return 0;
}

// -6 when the caller holds obj and -7 when it does not; -1 when there is no record or no identity.
// Only a mutex or an rwlock can give -6. For example, a mutex with owned 1 whose owner is the
// caller gives -6.
extern "C" int sltskckthr(slts_ctx *ctx, void *obj, int type) {
  sltskinfo *info = sltskgetinfoptr(obj, type);
  if (info == nullptr) return -1;
  slts_tid me;
  if (sltstidinit(ctx, &me) != 0) return -1;
  sltstgi(ctx, &me);
  int rc = -7;
  if (type == SLTSK_MUTEX) {
    if (info->owned && sltsThrIsSame(&info->owner, &me)) rc = -6;
  } else if (type == SLTSK_RWLOCK) {
    for (sltskthr *n = info->owners.head; n; n = n->next)
      if (sltsThrIsSame(&n->tid, &me)) rc = -6;
  }
  sltstiddestroy(ctx, &me);
  return rc;
}

extern "C" int sltskoadd(slts_ctx *ctx, void *obj, int type) {
  sltskinfo *info = sltskgetinfoptr(obj, type);
  if (info == nullptr) return -1;
  if (type == SLTSK_MUTEX) {
    // This needs the owner identity created by sltskinitinfo; without it the mutex is never marked
    // owned.
    if (info->owner.rec == nullptr) return -1;
    sltstgi(ctx, &info->owner);
    info->owned = 1;
    return 0;
  }
  // Other types append the caller to owners, so an rwlock can have many owners.
  return sltskamlist(ctx, &info->owners) ? 0 : -1;
}

extern "C" int sltskoremove(slts_ctx *ctx, void *obj, int type) {
  sltskinfo *info = sltskgetinfoptr(obj, type);
  if (info == nullptr) return -1;
  if (type == SLTSK_MUTEX) {
    // The caller is not checked here; sltskmrel has already checked it through sltskckthr.
    sltstan(ctx, &info->owner);
    info->owned = 0;
    return 0;
  }
  // For other types this gives -1 when the caller is not among the owners.
  return remove_caller(ctx, &info->owners);
}

extern "C" int sltskwadd(slts_ctx *ctx, void *obj, int type) {
  sltskinfo *info = sltskgetinfoptr(obj, type);
  if (info == nullptr) return -1;
  return sltskamlist(ctx, &info->waiters) ? 0 : -1;
}

extern "C" int sltskwremove(slts_ctx *ctx, void *obj, int type) {
  sltskinfo *info = sltskgetinfoptr(obj, type);
  if (info == nullptr) return -1;
  return remove_caller(ctx, &info->waiters);
}

extern "C" int sltskgwcount(void *obj, int type) {
  sltskinfo *info = sltskgetinfoptr(obj, type);
  if (info == nullptr) return -1;
  // Read without the object's lock, through the atomic count.
  return count_of(&info->waiters);
}

// ---- tracked mutexes -----------------------------------------------------

extern "C" int sltskminit(slts_ctx *ctx, slts_mutex *mx) {
  // The callback fields are cleared even when initialisation fails.
  mx->cb = nullptr;
  mx->cbarg = nullptr;
  auto *b = static_cast<sltskmblk *>(calloc(1, sizeof(sltskmblk)));
  if (b == nullptr) {
    mx->blk = nullptr;
    // Each failure leaves blk NULL, so ckmutex rejects the mutex. The codes are -11 for
    // allocation, -2 for imx, -3 for the condition variable and -1 for the record or the registry.
    return -11;
  }
  b->held = 0;
  if (pthread_mutex_init(&b->imx, nullptr) != 0) {
    free(b);
    mx->blk = nullptr;
    return -2;
  }
  if (pthread_cond_init(&b->cv, nullptr) != 0) {
    pthread_mutex_destroy(&b->imx);
    free(b);
    mx->blk = nullptr;
    return -3;
  }
  mx->blk = b;
  // The record is set up before the registry entry, and either failure undoes both along with the
  // pthread objects.
  if (sltskinitinfo(ctx, mx, SLTSK_MUTEX) != 0 || sltskjadd(ctx, mx, SLTSK_MUTEX) != 0) {
    sltskfreeinfo(ctx, mx, SLTSK_MUTEX);
    pthread_cond_destroy(&b->cv);
    pthread_mutex_destroy(&b->imx);
    free(b);
    mx->blk = nullptr;
    return -1;
  }
  return 0;
}

extern "C" int sltskmacq(slts_ctx *ctx, slts_mutex *mx) {
  if (int rc = ckmutex(mx, true)) return rc;
  sltskmblk *b = mx->blk;
  int ck = sltskckthr(ctx, mx, SLTSK_MUTEX);
  // Anything but -7 refuses the call: -6 for an acquire by the thread that already holds the
  // mutex, and -1 when the check itself failed.
  if (ck != -7) {
    say("Error: Thread is acquiring object it holds: %d\n", ck);
    return ck;
  }
  pthread_mutex_lock(&b->imx);
  // The waiter entry is added before the wait, so sltskgwcount and sltskmdes count this thread
  // while it is blocked.
  int e = sltskwadd(ctx, mx, SLTSK_MUTEX);
  if (e != 0) {
    // Without a waiter entry the wait would be invisible to the report;
    // give up rather than hold the lock unaccounted.
    pthread_mutex_unlock(&b->imx);
    say("Internal Error: %d\n", e);
    return e;
  }
  while (b->held == 1) pthread_cond_wait(&b->cv, &b->imx);
  e = sltskwremove(ctx, mx, SLTSK_MUTEX);
  if (e != 0) say("Internal Error: %d\n", e);
  // Ownership is recorded before held is set, all under imx, so held and owned agree by the time
  // imx is released.
  sltskoadd(ctx, mx, SLTSK_MUTEX);
  b->held = 1;
  assert(b->info.owned == 1);
  pthread_mutex_unlock(&b->imx);
  return 0;
}

extern "C" int sltskmrel(slts_ctx *ctx, slts_mutex *mx) {
  if (int rc = ckmutex(mx, true)) return rc;
  sltskmblk *b = mx->blk;
  int ck = sltskckthr(ctx, mx, SLTSK_MUTEX);
  // Only the thread named as owner may release; -7 means the caller does not hold the mutex.
  if (ck != -6) {
    say("Error: Thread is releasing object it doesn't hold: %d\n", ck);
    return ck;
  }
  pthread_mutex_lock(&b->imx);
  assert(b->held == 1 && b->info.owned == 1);
  sltskoremove(ctx, mx, SLTSK_MUTEX);
  b->held = 0;
  // One waiter wakes and checks held again in its loop before taking the mutex.
  pthread_cond_signal(&b->cv);
  pthread_mutex_unlock(&b->imx);
  return 0;
}

// A try-acquire: -1 when the mutex is held, even by the caller; the error number when imx cannot
// be locked. It prints nothing.
extern "C" int sltskmtacq(slts_ctx *ctx, slts_mutex *mx) {
  if (int rc = ckmutex(mx, false)) return rc;
  sltskmblk *b = mx->blk;
  int e = pthread_mutex_lock(&b->imx);
  if (e != 0) return e;
  int rc = -1;
  if (b->held != 1) {
    assert(b->info.owned == 0);
    sltskoadd(ctx, mx, SLTSK_MUTEX);
    b->held = 1;
    rc = 0;
  }
  assert(b->held == b->info.owned);
  pthread_mutex_unlock(&b->imx);
  return rc;
}

extern "C" int sltskmdes(slts_ctx *ctx, slts_mutex *mx) {
  // Refuses with -10 while the mutex is owned and -9 while any thread waits; only then are the
  // block's objects torn down.
  if (int rc = ckmutex(mx, false)) return rc;
  sltskmblk *b = mx->blk;
  pthread_mutex_lock(&b->imx);
  int rc = 0;
  if (b->info.owned)
    rc = -10;
  else if (count_of(&b->info.waiters) > 0)
    rc = -9;
  pthread_mutex_unlock(&b->imx);
  if (rc != 0) return rc;
  pthread_mutex_destroy(&b->imx);
  pthread_cond_destroy(&b->cv);
  b->held = 0;
  sltskfreeinfo(ctx, mx, SLTSK_MUTEX);
  // The block is freed even when the registry has no entry, and that case returns -1.
  rc = sltskjremove(ctx, mx, SLTSK_MUTEX);
  free(b);
  mx->blk = nullptr;
  return rc;
}
