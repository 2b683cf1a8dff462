// Internal to slmisc: the marks that keep the readable-range probe (slrac)
// and guarded reads (slgrd) apart. Both take the process's SIGBUS and SIGSEGV
// actions for their run (slrac installs slbad, slgrd its guard), so they may
// not run at once: a guarded read would jump into the probe's buffer, or the
// guard would save slbad and pass later faults on to it. slgrd marks each of
// its runs itself; slrac brackets its run with these two calls. In builds with
// assertions, each side asserts that the other is not running (and slrac that
// no other slrac runs), so that any overlap of the two runs is caught by one
// of them. A guarded read that the calling thread left without returning (a
// jump out of a handler) does not count as running once slrac runs from a
// frame no deeper than that read's copy: slrac's start drops it.
#ifndef QEN_KIT_OSD_SLMISC_INT_H
#define QEN_KIT_OSD_SLMISC_INT_H

#include <stdint.h>

// slrac starts, in its frame (__builtin_frame_address(0)): before it changes
// the two actions.
void slgrd_probe_enter(uintptr_t frame);
// slrac ends: after it put the two actions back.
void slgrd_probe_leave();

#endif
