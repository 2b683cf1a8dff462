// Byte-string operations: the NLS string operations over a text in a
// language handle's character set given as bytes and a length. Copying and
// concatenating NUL-terminated texts and the length of UTF-16 texts, case
// and equivalence conversion, comparison, and counting characters and
// trailing pad. The conversions and the comparison open cursors over the
// bytes and run the cursor operations of lxo; the flags are lxo's.
#ifndef QEN_KIT_NLS_LXS_H
#define QEN_KIT_NLS_LXS_H

#include <stddef.h>
#include <stdint.h>

#include "lxo.h"

#ifdef __cplusplus
extern "C" {
#endif

// Byte length of a UTF-16 text before its terminating unit of two zero bytes.
size_t lxsulen(const void *text);

// Copies the NUL-terminated src (a two-byte NUL in AL16UTF16) into dst of
// dstsize bytes and returns the bytes written, terminator included (also in
// nbytes). A source that does not fit is cut after its last whole character
// (a shift-sensitive copy ends shifted in) and status 6 is set; the copy is
// always terminated within dstsize (nothing is written when dstsize cannot
// hold a terminator).
size_t lxscop(void *dst, size_t dstsize, const void *src, const lxlangid *h, lxglo *glo);

// Appends the NUL-terminated src to the NUL-terminated dst (dstsize bytes in
// all) and returns the bytes appended, terminator included. In a
// shift-sensitive set a shift-in ending dst and a shift-out starting src are
// both dropped. nbytes receives the source bytes taken, nbytes2 the joined
// length with its terminator. A source that does not fit is cut as lxscop
// cuts it, with status 6.
size_t lxscat(void *dst, size_t dstsize, const void *src, const lxlangid *h, lxglo *glo);

// lxoCnvCase over byte strings in the handle's character set: closes a
// shift-sensitive output with shift-in (giving back the last character when
// there is no room for it) and, with LXO_NULTERM, appends the terminator
// when room is left. Returns the bytes written, those included.
size_t lxsCnvCase(void *dst, size_t dstlen, const void *src, size_t srclen, uint32_t flags,
                  const lxlangid *h, lxglo *glo);

// Flags of lxsCnvSimple (lxsCnvEqui takes LXS_EQUI_TOSINGLE and
// LXS_EQUI_TOMULTI of lxo.h).
#define LXS_CASE_UPPER 0x20u        // upper case (else lower)
#define LXS_CASE_INITCAP 0x40u      // initial capitals

// Copies src[0..srclen) to dst[0..dstlen), replacing characters by their
// single-byte or multibyte equivalents as the flags ask, and NUL-terminates
// within dstlen. Returns the bytes written (the NUL included); nbytes
// receives the source bytes consumed.
size_t lxsCnvEqui(void *dst, size_t dstlen, const void *src, size_t srclen, uint32_t flags,
                  const lxlangid *h, lxglo *glo);

// Case conversion of a single-byte text through the handle's byte tables,
// in place or into dst: lower case, or upper case (LXS_CASE_UPPER), or
// initial capitals (LXS_CASE_INITCAP). With LXO_EXACTLEN exactly len bytes;
// otherwise up to and including a NUL. Returns dst.
void *lxsCnvSimple(void *dst, const void *src, size_t len, uint32_t flags, const lxlangid *h,
                   lxglo *glo);

// lxoCmpStr over two byte strings in the handle's character set (leading
// shift bytes of a shift-sensitive text are stepped over).
int lxsCmpStr(const void *left, size_t llen, const void *right, size_t rlen, uint32_t flags,
              const lxlangid *h, lxglo *glo);

// The characters of str[0..len) in the handle's set; nbytes receives the
// bytes they occupy. A character is never split. LXO_NULTERM: a zero
// character ends the string. In AL16UTF16 LXO_SKIP_UNITS or LXO_SKIP_UNITS2
// count 16-bit units, LXO_SKIP_WHOLE complete characters (marks without a
// base passed uncounted), else code points; in the UTF-8 family
// LXO_SKIP_POINTS counts a coded surrogate pair once and LXO_SKIP_WHOLE
// complete characters; in AL32UTF8 LXO_SKIP_UNITS2 counts a four-byte
// character 2.
size_t lxsCntChar(const void *str, size_t len, uint32_t flags, const lxlangid *langid,
                  lxglo *glo);

// Flags of lxsCntXExc and lxsCntExc.
#define LXS_CNT_PAD 0x40u           // strip trailing pad characters, else white space
#define LXS_CNT_MBSPACE 0x20u       // multibyte space-class characters are white space too

// The byte length of str without its trailing pad characters (LXS_CNT_PAD)
// or white space, examining at most *len bytes and *count characters; a
// zero character ends the string unless LXO_EXACTLEN. On return *len holds
// that length (also the result), *count its characters, nbytes the bytes
// examined (a zero character that ended them included). A handle whose cs
// is the built-in 16-bit set 1000 is measured in big-endian units; an odd
// address there gives status 500 and 0.
size_t lxsCntXExc(const void *str, size_t *len, size_t *count, uint32_t flags,
                  const lxlangid *langid, lxglo *glo);

// lxsCntXExc with no character limit; nbytes2 receives the characters.
size_t lxsCntExc(const void *str, size_t len, uint32_t flags, const lxlangid *langid, lxglo *glo);

#ifdef __cplusplus
}
#endif

#endif
