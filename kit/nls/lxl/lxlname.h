// Look-ups in the boot block (slot 0 of an object table): the boot index of
// a character set by name and of any object by id, and the character-set
// objects of an environment or handle by id and name, with the single-byte
// table conversion between two sets. The language, territory and sort names
// and the parts of a LANGUAGE_TERRITORY.CHARSET text are lxp's (lxp.h).
#ifndef QEN_KIT_NLS_LXLNAME_H
#define QEN_KIT_NLS_LXLNAME_H

#include <stddef.h>
#include <stdint.h>

#include "lxl.h"

#ifdef __cplusplus
extern "C" {
#endif

// Object types of the boot block.
enum {
  LXP_TYPE_LANGUAGE = 0,
  LXP_TYPE_TERRITORY = 1,
  LXP_TYPE_CHARSET = 2,
  LXP_TYPE_SORT = 3,
  LXP_TYPE_NAMED = 4
};

// ---- names and look-ups (read only the boot block, slot 0 of the table) ----

// Boot index of the character set name; dflt for "us8noop".
uint16_t lxpcget(const char *name, size_t len, const lxlobj *objtab, uint16_t dflt,
                 int *notfound);

// Boot index of the object of the type with that id; for territories key
// selects the entry of a group whose language key equals it.
uint16_t lxpe2i(uint16_t id, const lxlobj *objtab, uint16_t type, int *notfound,
                uint16_t key);

// ---- character sets ------------------------------------------------------

size_t lxhnsize(const lxcsobj *cs);
const lxcsobj *lxhci2h(uint16_t id, lxglo *glo);
const lxcsobj *lxhchtoid(const char *name, size_t length, lxglo *glo);
int lxhasc(const lxlangid *h, lxglo *glo);
uint16_t lxhcsn(const lxlangid *h, lxglo *glo);
uint16_t lxhh2ci(const lxcsobj *cs, lxglo *glo);
void *lxhmcnv(void *buf, const void *text, size_t length, const lxcsobj *target,
              const lxcsobj *source, lxglo *glo);

#ifdef __cplusplus
}
#endif

#endif
