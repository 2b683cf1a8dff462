// The instance context: maps an instance's health file read-only, waits for
// its ready flag and checks its magics, version and current-record index.
// Also the reads of the mapping that every part of the interface goes
// through.
//
// Invariant: a context whose magic is GIMH_INST_MAGIC holds a complete process
// context and a mapping of sizeof(gimh_region) bytes whose header passed
// gimh_head_ok when the context was made. Asserted when the magic is set and
// wherever a context is taken as complete (gimh_inst_ok; the header itself is
// the instance's and is checked, not asserted).
#include <assert.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

#include "gimh_int.h"
#include "vsnnum.h"

namespace {

// The ready wait: up to this many pauses of this length.
constexpr unsigned kReadyPauses = 10;
constexpr uint32_t kReadyPauseUsec = 100000;

// The file's part before the state records, which holds every header field.
constexpr size_t kHeadFrom = offsetof(gimh_region, magic);
constexpr size_t kHeadTo = offsetof(gimh_region, rec);
static_assert(offsetof(gimh_region, flags) + sizeof(uint16_t) <= kHeadTo);

const volatile gimh_region *region_of(const gimh_inst_ctx *inst) {
  return static_cast<const volatile gimh_region *>(inst->addr);
}

// Reads the ready flag into *up; false with err filled when the file no
// longer holds it.
bool read_ready(const gimh_inst_ctx *inst, bool *up, slos_error *err) {
  uint16_t flags = 0;
  if (!gimh_read(inst, &region_of(inst)->flags, &flags, sizeof flags, err)) return false;
  *up = (flags & GIMH_FLG_READY) != 0;
  return true;
}

// A read of the mapping failed while the context is made: the file was lost
// as an attach would lose it (messages 90 to 93, then VUV message 104).
void lost_in_attach(lem_frame *root, gimc_env *env, const slos_error *err) {
  gimcroserr(env, err);
  gimh_throw(root, env, VUV_ATTACH);
}

// A creation that fails gives back what it took: the mapping, the health
// file's descriptor (a failed attach keeps the one it opened) and the
// context's memory, so that a caller that tries again and again does not run
// out of descriptors. The error store keeps the failure's messages.
void release_partial(gimc_env *env, gimh_inst_ctx *ctx) {
  if (!ctx) return;
  slos_error err;
  gimh_clear_oserr(&err);
  if (ctx->addr) {
    void *addr = ctx->addr;
    skgmsmr_op(&err, &ctx->smr, SKGMSMR_OP_DETACH, GIMH_REGION_SIZE, nullptr, nullptr,
               SKGMSMR_MODE_READ, 0, &addr);
  } else if (ctx->smr.fd > 0) {
    close(ctx->smr.fd);
    ctx->smr.fd = -1;
  }
  if (ctx->flags & GIMH_INST_SMR)
    skgmsmr_op(&err, &ctx->smr, SKGMSMR_OP_TERM, 0, nullptr, nullptr, 0, 0, nullptr);
  lmmfree(env->lmm, env->heap, ctx, 0);
}

}  // namespace

extern "C" {

#ifndef NDEBUG
bool gimh_inst_ok(const gimh_inst_ctx *inst) {
  return inst->proc && inst->addr && (inst->flags & GIMH_INST_SMR);
}
#endif

gimh_proc_ctx *gimh_inst_proc(const gimh_inst_ctx *inst) {
  if (!inst || inst->magic != GIMH_INST_MAGIC) return nullptr;
  assert(gimh_inst_ok(inst));
  gimh_proc_ctx *proc = inst->proc;
  if (!proc || proc->magic != GIMH_PROC_MAGIC) return nullptr;
  assert(gimh_proc_ok(proc));
  return proc;
}

bool gimh_read(const gimh_inst_ctx *inst, const volatile void *at, void *dst, size_t n,
               slos_error *err) {
  gimh_clear_oserr(err);
  const auto *base = static_cast<const volatile char *>(inst->addr);
  const size_t offset = static_cast<size_t>(static_cast<const volatile char *>(at) - base);
  return skgmsmr_read(err, &inst->smr, inst->addr, GIMH_REGION_SIZE, offset, dst, n) ==
         SKGMSMR_OK;
}

bool gimh_read_head(const gimh_inst_ctx *inst, gimh_head *head, slos_error *err) {
  // One read of the whole header part; the fields are taken from the copy.
  gimh_region copy;
  auto *bytes = reinterpret_cast<unsigned char *>(&copy);
  if (!gimh_read(inst, static_cast<const volatile unsigned char *>(inst->addr) + kHeadFrom,
                 bytes + kHeadFrom, kHeadTo - kHeadFrom, err))
    return false;
  head->magic = copy.magic;
  head->version = copy.version;
  head->curidx = copy.curidx;
  head->magic2 = copy.magic2;
  head->flags = copy.flags;
  return true;
}

bool gimh_head_ok(const gimh_head *head) {
  return head->magic == GIMH_MAGIC && head->version == vsnnum && head->magic2 == GIMH_MAGIC &&
         head->curidx < GIMH_NRECORDS;
}

int gimh_init_inst_ctx(gimh_inst_ctx **out, gimh_proc_ctx *proc, const char *home,
                       const char *sid) {
  if (!out || !proc || proc->magic != GIMH_PROC_MAGIC) return GIMH_FAIL;
  gimc_env *env = &proc->env;
  gimh_inst_ctx *volatile ctx = nullptr;
  lem_frame root;
  lem_tryframe frame;
  GIMH_TRY(env, root, frame) {
    if (!env->lmm) gimh_throw(&root, env, VUV_NOHEAP);
    ctx = static_cast<gimh_inst_ctx *>(gimh_alloc(env, sizeof(gimh_inst_ctx)));
    if (!ctx) gimh_throw(&root, env, VUV_INST_NOMEM);
    memset(ctx, 0, sizeof *ctx);
    slos_error err;
    gimh_clear_oserr(&err);
    if (skgmsmr_op(&err, &ctx->smr, SKGMSMR_OP_INIT, 0, nullptr, nullptr, 0, 0, nullptr) !=
        SKGMSMR_OK) {
      if (err.code != 0) gimcroserr(env, &err);
      gimh_throw(&root, env, VUV_SMR_INIT);
    }
    ctx->flags |= GIMH_INST_SMR;
    gimh_clear_oserr(&err);
    void *addr = nullptr;
    if (skgmsmr_op(&err, &ctx->smr, SKGMSMR_OP_ATTACH, GIMH_REGION_SIZE, home, sid,
                   SKGMSMR_MODE_READ, 0, &addr) != SKGMSMR_OK) {
      if (err.code != 0) gimcroserr(env, &err);
      gimh_throw(&root, env, VUV_ATTACH);
    }
    ctx->addr = addr;
    bool up = false;
    if (!read_ready(ctx, &up, &err)) lost_in_attach(&root, env, &err);
    unsigned pauses = 0;
    while (!up && pauses < kReadyPauses) {
      gimh_pause(kReadyPauseUsec);
      ++pauses;
      if (!read_ready(ctx, &up, &err)) lost_in_attach(&root, env, &err);
    }
    if (pauses == kReadyPauses) gimh_throw(&root, env, VUV_MISMATCH);
    gimh_head head;
    if (!gimh_read_head(ctx, &head, &err)) lost_in_attach(&root, env, &err);
    if (!gimh_head_ok(&head)) gimh_throw(&root, env, VUV_MISMATCH);
    ctx->proc = proc;
    lemptfr(&root, &frame);
    ctx->magic = GIMH_INST_MAGIC;
    assert(gimh_inst_ok(ctx));
    *out = ctx;
    return GIMH_OK;
  }
  GIMH_CATCH(env, root, frame) {
    gimh_unwind(env);
    release_partial(env, ctx);
    return GIMH_FAIL;
  }
}

int gimh_dest_inst_ctx(gimh_inst_ctx *inst) {
  if (!inst || !inst->proc || inst->magic != GIMH_INST_MAGIC) return GIMH_FAIL;
  gimc_env *env = &inst->proc->env;
  lem_frame root;
  lem_tryframe frame;
  GIMH_TRY(env, root, frame) {
    if (!env->lmm || !env->heap) gimh_throw(&root, env, VUV_NOHEAP);
    slos_error err;
    if (inst->addr) {
      gimh_clear_oserr(&err);
      void *addr = inst->addr;
      skgmsmr_op(&err, &inst->smr, SKGMSMR_OP_DETACH, GIMH_REGION_SIZE, nullptr, nullptr,
                 SKGMSMR_MODE_READ, 0, &addr);
    }
    if (inst->flags & GIMH_INST_SMR) {
      gimh_clear_oserr(&err);
      skgmsmr_op(&err, &inst->smr, SKGMSMR_OP_TERM, 0, nullptr, nullptr, 0, 0, nullptr);
    }
    inst->magic = 0;
    lmmfree(env->lmm, env->heap, inst, 0);
    lemptfr(&root, &frame);
    return GIMH_OK;
  }
  GIMH_CATCH(env, root, frame) {
    gimh_unwind(env);
    return GIMH_FAIL;
  }
}

}  // extern "C"
