// Internal to slmisc: the marks that keep the readable-range probe (slrac)
// and guarded reads (slgrd) apart. Both take the process's SIGBUS and SIGSEGV
// actions for their run (slrac installs slbad, slgrd its guard), so they may
// not run at once: a guarded read would jump into the probe's buffer, or the
// guard would save slbad and pass later faults on to it. slgrd marks each of
// its runs itself; slrac brackets its run with these two calls. In builds with
// assertions, each side asserts that the other is not running (and slrac that
// no other slrac runs), so that any overlap of the two runs is caught by one
// of them.
#ifndef QEN_KIT_OSD_SLMISC_INT_H
#define QEN_KIT_OSD_SLMISC_INT_H

// slrac starts: before it changes the two actions.
void slgrd_probe_enter();
// slrac ends: after it put the two actions back.
void slgrd_probe_leave();

#endif
