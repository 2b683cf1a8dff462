// File-stream service: its start and stop in a block, product instances,
// the standard streams, closing a file written under a temporary name, the
// rename that never loses data, and the OS file opener.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "child.h"
#include "lem.h"
#include "lfi.h"
#include "lfv.h"
#include "lxh.h"
#include "lxz.h"
#include "lpm.h"
#include "slf.h"
#include "temp_dir.h"
#include "text_file.h"

namespace fs = std::filesystem;

namespace {

// The ofstream is a temporary, so it is flushed and closed at the end of this statement and the
// text is on disk before the next call reads or renames the file.
void write_file(const fs::path &p, const std::string &text) { std::ofstream(p) << text; }

// Reaches the block's file-service instance through its fi record, which a block started by
// lpmprinit holds as an lfi_blockrec.
lfi_inst *block_inst(lpm_meta *block) { return static_cast<lfi_blockrec *>(block->fi)->inst; }

// The strdup copy is heap memory that is handed to the file object's fields and is not freed here.
char *dup(const std::string &s) { return strdup(s.c_str()); }

// A file object written under a temporary name, as the service's writers
// leave it on the open list.
lfi_file *temp_file(lfi_inst *inst, const fs::path &temp, const fs::path &final,
                    const lfi_bufops *ops) {
  // The file joins the context that owns the standard streams, so lficls and lpmprterm find it on
  // the same open list.
  lfi_ctx *ctx = inst->std->ctx;
  auto f = static_cast<lfi_file *>(std::calloc(1, sizeof(lfi_file)));
  f->state = LFI_ST_OPEN;
  // Write access together with the temporary flag is what makes the close move the file from its
  // temporary name to buffer->final_name, as the checks after lficls show.
  f->access = LFI_ACC_WRITE | LFI_ACC_TEMP;
  f->os = static_cast<slfi_osfile *>(std::calloc(1, sizeof(slfi_osfile)));
  f->os->kind = 1;
  f->os->stream = std::fopen(temp.c_str(), "w");
  // The text may still sit in the stdio buffer; the checks after the close read it back from the
  // target, so the close must flush the stream.
  std::fputs("new data", f->os->stream);
  f->buffer = static_cast<lfi_buffer *>(std::calloc(1, sizeof(lfi_buffer)));
  f->buffer->final_name = dup(final.string());
  f->ops = ops;
  f->temp = static_cast<lfi_name *>(std::calloc(1, sizeof(lfi_name)));
  f->temp->text = dup(temp.string());
  // Both mutexes are set up with the context's thread handle before the file is put on the list.
  sltsmxi(ctx->thr, &f->temp->mutex);
  sltsmxi(ctx->thr, &f->mutex);
  int flag = 0;
  // lfillae puts the file at the front of the list, as the list test shows. Its result is not
  // checked here.
  lfillae(inst, &ctx->files, f, &flag);
  return f;
}

int flush_ok(lfi_inst *, lfi_file *) { return 0; }
int flush_fails(lfi_inst *, lfi_file *) { return 1; }
// A one-entry operations table whose flush the close runs. A nonzero return from it makes lficls
// fail with LFI_CLOSESTEP.
const lfi_bufops kFlushOk{flush_ok};
const lfi_bufops kFlushFails{flush_fails};

TEST(FileService, StartsWithStandardStreamsAndGivesProductsInstances) {
  EXPECT_EQ(0, in_child([] {
    // The NLS lock and the virtual-file layer keep their thread-services
    // references for the life of the process: set them up first.
    lxzinit();
    lfvinit(LFV_MODE_FILES);
    // The count is taken after the NLS lock and the virtual-file layer hold their references, so
    // the check at the end counts only what the product took. When sltsqgc is null, the count is
    // 0.
    int base = sltsqgc ? sltsqgc->refs : 0;
    lpm_product *root = lpmprinit();
    CHILD_CHECK(root != nullptr);
    // Every later step dereferences root, so the test stops here once the failure has been
    // recorded.
    if (!root) return;
    lpm_meta *block = root->block;
    lfi_inst *inst = block_inst(block);
    CHILD_CHECK(inst->owner == block);
    lfi_std *s = inst->std;
    CHILD_CHECK(s->ctx->block == block);
    struct Want {
      lfi_file *f;
      FILE *stream;
      uint16_t access, flags;
    };
    // stdin is expected with read access and flags 4. stdout and stderr are both expected with
    // access 2 and flags 36.
    for (const Want &w : {Want{s->in, stdin, LFI_ACC_READ, 4}, Want{s->out, stdout, 2, 36},
                          Want{s->err, stderr, 2, 36}}) {
      CHILD_CHECK(w.f != nullptr);
      if (!w.f) continue;
      CHILD_CHECK(w.f->state == 3 && w.f->access == w.access && w.f->flags == w.flags);
      CHILD_CHECK(w.f->os->stream == w.stream && w.f->os->kind == 1);
      // All three standard streams are expected to carry the same one, max and word values, with
      // no buffer and an empty name.
      CHILD_CHECK(w.f->one == 1 && w.f->max == 32767 && w.f->word == 1);
      CHILD_CHECK(w.f->buffer == nullptr && w.f->name[0] == 0);
      CHILD_CHECK(lficls(inst, w.f) == 0);  // standard streams are left alone
    }
    // A block with the own-NLS flag and no environment: the file service
    // builds its own and reads the language handle from the environment.
    CHILD_CHECK(s->ctx->glo != nullptr && s->ctx->glo == s->ctx->glo_room && s->ctx->nls_table);
    CHILD_CHECK(s->ctx->lang != nullptr && s->ctx->lang->built == 1 &&
                s->ctx->lang->owner == s->ctx->glo);
    // The root product's instance shares the block's standard streams.
    auto prec = static_cast<lfi_prodrec *>(root->m.fi);
    CHILD_CHECK(prec != nullptr && prec->inst->owner == root && prec->inst->std == s);
    CHILD_CHECK(root->m.link->node->file == prec->inst);
    // Bad arguments.
    CHILD_CHECK(lficls(inst, nullptr) == LFI_FAIL);
    CHILD_CHECK(lwemgec(block->errs, 1) == LFI_BADARG);
    char fac[10];
    CHILD_CHECK(lwemgef(block->errs, 1, fac, sizeof fac) > 0 && std::strcmp(fac, "LFI") == 0);
    // Clearing the error stack means that index 1 in later checks refers only to errors raised
    // after this point.
    lwemces(block->errs);
    CHILD_CHECK(lpmprterm(root) == 0);
    CHILD_CHECK((sltsqgc ? sltsqgc->refs : 0) == base);  // every service gave its reference back
  }));
}

TEST(FileService, ClosingMovesTheTemporaryFileToItsName) {
  EXPECT_EQ(0, in_child([] {
    TempDir d;
    const fs::path dir = d.path();
    lpm_product *root = lpmprinit();
    CHILD_CHECK(root != nullptr);
    if (!root) return;
    lfi_inst *inst = block_inst(root->block);
    lwem_ctx *errs = root->block->errs;
    // The target already holds other text, so the check after the close proves it was replaced,
    // not just created.
    write_file(dir / "final", "old data");
    lfi_file *f = temp_file(inst, dir / "temp", dir / "final", &kFlushOk);
    CHILD_CHECK(lficls(inst, f) == 0);
    CHILD_CHECK(read_file(dir / "final") == "new data");
    CHILD_CHECK(!fs::exists(dir / "temp"));
    CHILD_CHECK(lwemged(errs) == 0);

    // The move fails: the temporary file keeps the data, the target is untouched.
    f = temp_file(inst, dir / "temp2", dir / "no" / "such" / "final", &kFlushOk);
    // The target's directory does not exist, so the move fails. The close reports LFI_FAIL with
    // LFI_NOCOPY and leaves temp2 holding the data.
    CHILD_CHECK(lficls(inst, f) == LFI_FAIL);
    CHILD_CHECK(read_file(dir / "temp2") == "new data");
    CHILD_CHECK(lwemgec(errs, 1) == LFI_NOCOPY);
    lwemces(errs);

    // The last flush fails: the temporary file is dropped, the target stays.
    f = temp_file(inst, dir / "temp3", dir / "final", &kFlushFails);
    // The flush hook returns 1. The close fails, removes temp3, and leaves final with the text
    // from the first close. The record's first entry names lfibfr().
    CHILD_CHECK(lficls(inst, f) == LFI_FAIL);
    CHILD_CHECK(!fs::exists(dir / "temp3"));
    CHILD_CHECK(read_file(dir / "final") == "new data");
    CHILD_CHECK(lwemgec(errs, 1) == LFI_CLOSESTEP);
    CHILD_CHECK(std::strcmp(static_cast<const char *>(lwemgep(errs, 1)->entries[0].value.ptr),
                            "lfibfr()") == 0);
    lwemces(errs);

    // A file still open at the stop is closed by it.
    temp_file(inst, dir / "temp4", dir / "last", &kFlushOk);
    // temp4 is still on the open list, and stopping the product closes it, which moves its data to
    // last.
    CHILD_CHECK(lpmprterm(root) == 0);
    CHILD_CHECK(read_file(dir / "last") == "new data");
  }));
}

TEST(FileService, RenameNeverLosesData) {
  EXPECT_EQ(0, in_child([] {
    TempDir tmp;
    const fs::path tmpdir = tmp.path();
    lpm_product *root = lpmprinit();
    CHILD_CHECK(root != nullptr);
    if (!root) return;
    lfi_inst *inst = block_inst(root->block);
    lwem_ctx *errs = root->block->errs;
    // The flag is passed to every service call, but its value is never checked.
    int flag = 0;

    // An existing target is replaced.
    write_file(tmpdir / "a", "source");
    write_file(tmpdir / "b", "target");
    // The existing target is replaced and the source name disappears.
    CHILD_CHECK(slfirn(inst, (tmpdir / "a").c_str(), (tmpdir / "b").c_str(), &flag) == 0);
    CHILD_CHECK(read_file(tmpdir / "b") == "source" && !fs::exists(tmpdir / "a"));

    // A missing source leaves the target as it was.
    CHILD_CHECK(slfirn(inst, (tmpdir / "a").c_str(), (tmpdir / "b").c_str(), &flag) == LFI_FAIL);
    // After the first move the source is gone, so this second call has nothing to move. It fails
    // with LFI_NOCOPY, and b keeps "source".
    CHILD_CHECK(read_file(tmpdir / "b") == "source");
    CHILD_CHECK(lwemgec(errs, 1) == LFI_NOCOPY);
    lwemces(errs);

    // Across file systems: nothing moves, nothing is removed.
    struct stat a{}, b{};
    // This case runs only when /dev/shm and the temporary directory report different st_dev
    // values. There, slfirn refuses the move and leaves both files as they were.
    if (stat("/dev/shm", &a) == 0 && stat(tmpdir.c_str(), &b) == 0 && a.st_dev != b.st_dev) {
      TempDir shm("/dev/shm");
      const fs::path shmdir = shm.path();
      write_file(shmdir / "s", "from shm");
      write_file(tmpdir / "t", "keep me");
      CHILD_CHECK(slfirn(inst, (shmdir / "s").c_str(), (tmpdir / "t").c_str(), &flag) ==
                  LFI_FAIL);
      CHILD_CHECK(read_file(shmdir / "s") == "from shm");
      CHILD_CHECK(read_file(tmpdir / "t") == "keep me");
      CHILD_CHECK(lwemgec(errs, 1) == LFI_NOCOPY);
      lwemces(errs);
    } else {
      std::fprintf(stderr, "/dev/shm and /tmp share a file system; cross-device case skipped\n");
    }

    // Unlink failures carry the OS error number.
    CHILD_CHECK(slfirf(inst, (tmpdir / "none").c_str(), &flag) == LFI_FAIL);
    // Unlinking a name that does not exist fails with LFI_UNLINK. The check accepts ENOENT stored
    // either as a 64-bit value or as a 32-bit int in the entry's bytes.
    CHILD_CHECK(lwemgec(errs, 1) == LFI_UNLINK);
    CHILD_CHECK(lwemgep(errs, 1)->entries[0].value.i64 == ENOENT ||
                *reinterpret_cast<int32_t *>(lwemgep(errs, 1)->entries[0].value.bytes) == ENOENT);
    lwemces(errs);
    CHILD_CHECK(lpmprterm(root) == 0);
  }));
}

TEST(FileService, ListsOfTheService) {
  EXPECT_EQ(0, in_child([] {
    lpm_product *root = lpmprinit();
    CHILD_CHECK(root != nullptr);
    if (!root) return;
    lfi_inst *inst = block_inst(root->block);
    int flag = 0;
    lfi_list l;
    // lfillil sets up the list, including the mutex that is destroyed near the end of this test.
    CHILD_CHECK(lfillil(inst, &l, &flag) == 0);
    lfi_lelem a{}, b{}, c{};
    CHILD_CHECK(lfillae(inst, &l, &a, &flag) == 0);
    CHILD_CHECK(lfillae(inst, &l, &b, &flag) == 0);  // at the front
    // A null position gives the head. Because b was added last, it comes first, then a, then null
    // at the end.
    CHILD_CHECK(lfillnx(inst, &l, nullptr, &flag) == &b);
    CHILD_CHECK(lfillnx(inst, &l, &b, &flag) == &a);
    CHILD_CHECK(lfillnx(inst, &l, &a, &flag) == nullptr);
    // lfillmem answers 1 for a member and 2 for c, which was never added.
    CHILD_CHECK(lfillmem(inst, &l, &a, &flag) == 1 && lfillmem(inst, &l, &c, &flag) == 2);
    // Removing an element that is not on the list fails and records LFI_INTERNAL.
    CHILD_CHECK(lfillre(inst, &l, &c, &flag) == LFI_FAIL);
    CHILD_CHECK(lwemgec(root->block->errs, 1) == LFI_INTERNAL);
    CHILD_CHECK(lfillre(inst, &l, &b, &flag) == 0);
    CHILD_CHECK(lfillae(inst, nullptr, &a, &flag) == LFI_FAIL);
    // a is still linked to the list, since only b was removed. lfillik clears its links so the
    // stack element holds no stale pointers.
    lfillik(&a);
    CHILD_CHECK(a.next == nullptr && a.prev == nullptr);
    // The list was built by the test itself, so its mutex is destroyed directly, with a null
    // thread handle.
    sltsmxd(nullptr, &l.mutex);
    lwemces(root->block->errs);
    CHILD_CHECK(lpmprterm(root) == 0);
  }));
}

TEST(FileOpener, BuildsPathsWithinTheBuffer) {
  struct Case {
    const char *name, *dir, *ext;
    size_t len;
    int result;
    const char *path;
  };
  // A trailing slash on the directory is not doubled, a null directory gives name.ext, and an
  // empty directory with a null extension gives the bare name. For the 6-character path /d/f.x,
  // lengths 6 and 7 are refused and 8 is the smallest accepted.
  const Case cases[] = {
      {"f", "/d", "x", 64, 0, "/d/f.x"},  {"f", "/d/", "x", 64, 0, "/d/f.x"},
      {"f", nullptr, "x", 64, 0, "f.x"},  {"f", "", nullptr, 64, 0, "f"},
      {"f", "/d", "x", 6, -1, ""},         {"f", "/d", "x", 7, -1, ""},
      {"f", "/d", "x", 8, 0, "/d/f.x"},
  };
  for (const Case &c : cases) {
    char buf[64];
    // The buffer is filled with 'z' so that the empty-string expectation on failure proves a
    // terminator is written at the start even when the call refuses.
    std::memset(buf, 'z', sizeof buf);
    slos_error err{};
    EXPECT_EQ(Slfgfn(c.name, c.dir, c.ext, nullptr, buf, c.len, &err), c.result) << c.len;
    EXPECT_STREQ(buf, c.path);
    if (c.result != 0) {
      EXPECT_EQ(err.code, -9);
      EXPECT_STREQ(err.call, "Buffer too short");
      EXPECT_STREQ(err.location, "Slfgfn");
    }
  }
}

TEST(FileOpener, OpensFilesAndReportsFailures) {
  TempDir d;
  const fs::path dir = d.path();
  slos_error err{};
  // Opening a missing file for reading returns null and fills err with -5, the OS error ENOENT and
  // the location SlfFopen1.
  slf_handle *h = SlfFopen("missing", d.path().c_str(), 0, 0, 0, &err, 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(err.code, -5);
  EXPECT_EQ(err.oserr, ENOENT);
  EXPECT_STREQ(err.call, "open failed");
  EXPECT_STREQ(err.location, "SlfFopen1");

  // Write, append, read.
  h = SlfFopen("f", d.path().c_str(), 1, 0, 0, &err, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->kind, SLF_KIND_STDIO);
  std::fputs("one", static_cast<FILE *>(h->stream));
  std::fclose(static_cast<FILE *>(h->stream));
  std::free(h);
  // SLF_FLAG_APPEND keeps "one" and adds "two" after it, giving "onetwo".
  h = SlfFopen("f", d.path().c_str(), 1, SLF_FLAG_APPEND, 0, &err, 0);
  ASSERT_NE(h, nullptr);
  std::fputs("two", static_cast<FILE *>(h->stream));
  std::fclose(static_cast<FILE *>(h->stream));
  std::free(h);
  EXPECT_EQ(read_file(dir / "f"), "onetwo");
  h = SlfFopen("f", d.path().c_str(), 0, 0, 0, &err, SLF_VIRTUAL);  // no virtual files here
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->kind, SLF_KIND_STDIO);
  std::fclose(static_cast<FILE *>(h->stream));
  std::free(h);

  // The standard streams.
  FILE *want[] = {stdin, stdout, stderr};
  // With a null name and directory, type codes 2, 3 and 4 select stdin, stdout and stderr. Only
  // the handle is freed, never the standard stream.
  for (int t = 2; t <= 4; t++) {
    h = SlfFopen(nullptr, nullptr, 0, 0, t, &err, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->stream, want[t - 2]);
    std::free(h);
  }

  // A name that does not fit the path buffer.
  std::string longname(1100, 'n');
  // An 1100-character name overflows the path buffer. The call returns null and reports -11 from
  // SlfFopen.
  EXPECT_EQ(SlfFopen(longname.c_str(), "/d", 0, 0, 0, &err, 0), nullptr);
  EXPECT_EQ(err.code, -11);
  EXPECT_STREQ(err.call, "file name too long");
  EXPECT_STREQ(err.location, "SlfFopen");
}

}  // namespace
