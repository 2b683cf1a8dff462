"""End-to-end tests of the health probe program against health files written
by hcfile.py.

Environment: PROBE (the program), WIDTH (its layout, 64 or 32),
UNDER_FILTER (a program that runs another under a seccomp filter, for the
probe started as a sandboxed service would start it), PRELOAD (a library
preloaded into the probe: a filter installed once its libraries are loaded,
stops around one read of its health file), and PROBE_SWEEP: "full"
(default) sweeps every truncation and every byte of a file; "fields" only the lengths and bytes around the fields the probe reads
(for slow sanitizer builds, whose reader path the fuzz target covers).
"""
import concurrent.futures
import errno
import functools
import os
import shutil
import signal
import subprocess
import struct
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hcfile  # noqa: E402

PROBE = os.environ["PROBE"]
WIDTH = int(os.environ["WIDTH"])
UNDER_FILTER = os.environ["UNDER_FILTER"]
PRELOAD = os.environ["PRELOAD"]
OTHER = 32 if WIDTH == 64 else 64

ABNORMAL, SHUTDOWN, RESTART, OPEN, CLOSED = 0, 1, 8, 9, 10
EXITS = {98, 100, 110, 1}
SWEEP = os.environ.get("PROBE_SWEEP", "full")


def swept(width):
    """The offsets a sweep changes or cuts at."""
    size = hcfile.LAYOUT[width]["size"]
    if SWEEP == "full":
        return range(size)
    lay = hcfile.LAYOUT[width]
    fields = [hcfile.MAGIC1, hcfile.VERSION, hcfile.INDEX, hcfile.PID, lay["start"],
              lay["magic2"], lay["flags"], lay["records"]]
    out = {0, 1, size - 1}
    for f in fields:
        out.update(range(max(f - 1, 0), min(f + 9, size)))
    out.update(range(lay["records"] + 2, lay["records"] + 2 + 15))
    return sorted(out)

# Seccomp filters that services put on the programs they run, each at
# process_vm_readv (which systemd's @ipc group holds, and containers refuse
# without CAP_SYS_PTRACE) or at prctl too (which a guarded read asks whether
# a filter runs): rules as under_filter reads them, written for x86-64 and
# i386 calls alike. The probe's reads of its health file make none of these
# calls; KILL_AT_EVERY_COPY below shows it.
FILTERS = [
    ("process killed at process_vm_readv", "process_vm_readv=kill-process"),
    ("thread killed at process_vm_readv", "process_vm_readv=kill-thread"),
    ("process_vm_readv trapped (SIGSYS)", "process_vm_readv=trap"),
    ("process_vm_readv refused with EACCES", "process_vm_readv=errno:%d" % errno.EACCES),
    ("process_vm_readv refused with EPERM", "process_vm_readv=errno:%d" % errno.EPERM),
    ("process_vm_readv refused with ENOSYS", "process_vm_readv=errno:%d" % errno.ENOSYS),
    ("prctl refused, process_vm_readv killed",
     "prctl=errno:%d,process_vm_readv=kill-process" % errno.EPERM),
    ("prctl answering 0, process_vm_readv refused with EACCES",
     "prctl=errno:0,process_vm_readv=errno:%d" % errno.EACCES),
]
KILL_AT_VM_READ = FILTERS[0][1]
# A filter that kills at every call a copy of memory by the kernel makes
# (systemd's @ipc group holds pipe2 beside process_vm_readv, @process holds
# prctl): the probe reads its health file without any of them.
KILL_AT_EVERY_COPY = "prctl=kill-process,pipe2=kill-process,process_vm_readv=kill-process"


def command(rules=None):
    """The probe's command line, under a filter of rules when given."""
    return [UNDER_FILTER, rules, PROBE] if rules else [PROBE]


@functools.lru_cache(maxsize=None)
def filters_refused():
    """Why no seccomp filter can be installed here (a kernel without seccomp,
    or qemu's user-mode emulator running a 32-bit under_filter), None where
    one can: under_filter says so itself, asked to run a trivial program
    under a rule it never meets. Any other failure of under_filter is left to
    the runs under filters to show."""
    p = subprocess.run([UNDER_FILTER, "linkat=errno:%d" % errno.EPERM, sys.executable, "-c", ""],
                       capture_output=True, timeout=60)
    said = p.stderr.decode("latin-1").strip()
    refusal = "under_filter: this system installs no seccomp filter: "
    if p.returncode == 126 and said.startswith(refusal):
        sys.stderr.write("%s: no run under a filter\n" % said)
        return said
    return None


@functools.lru_cache(maxsize=None)
def every_copy_filter_runs():
    """Whether the probe can run under KILL_AT_EVERY_COPY: only where its run
    time makes none of those calls itself (a sanitizer's calls prctl and
    pipe2). A run that ends before it reads any file shows it."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("VIRUZE")}
    p = subprocess.run(command(KILL_AT_EVERY_COPY), env=env, capture_output=True, timeout=60)
    if p.returncode == -signal.SIGSYS:
        sys.stderr.write("the probe's run time calls prctl or pipe2 itself: no run under %s\n"
                         % KILL_AT_EVERY_COPY)
        return False
    return True


def change_filters():
    """The filters that the tests of a file changed under the probe run
    under: none, and where a filter can be installed KILL_AT_VM_READ, and
    KILL_AT_EVERY_COPY where it can run."""
    if filters_refused():
        return (None,)
    return (None, KILL_AT_VM_READ) + ((KILL_AT_EVERY_COPY,) if every_copy_filter_runs() else ())


def seccomp_filters(pid):
    """The count of seccomp filters that /proc/<pid>/status shows, None where
    it shows none (an older kernel)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Seccomp_filters:"):
                return int(line.split(":")[1])
    return None

FAIL_ABNORMAL = "Failure: Abnormal Termination      class: SOFT\n"
FAIL_CLOSED = "Failure: Mounted (Closed)          class: INFO\n"
FAIL_SHUTDOWN = "Failure: Instance Shutdown         class: INFO\n"


def run(home, sid="vzdb", env_extra=None, unset=(), timeout=60, rules=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VIRUZE")}
    env["VIRUZE_HOME"] = home
    env["VIRUZE_SID"] = sid
    env.update(env_extra or {})
    for k in unset:
        env.pop(k, None)
    p = subprocess.run(command(rules), env=env, capture_output=True, timeout=timeout)
    return p.stdout.decode("latin-1"), p.returncode


def message(number, *args):
    """One line of the error text where the installation has no message file
    (the homes of these tests): the number, then the arguments."""
    line = "VUV-%05d: file not found" % number
    if args:
        line += "; arguments:" + "".join(" [%s]" % a for a in args)
    return line + "\n"


def attach_failed(call, err, location, info):
    """The error text of an attach that failed with an OS error."""
    return (message(104) + message(90, call, err) + message(91, os.strerror(err))
            + message(92, location) + message(93, info))


INFO_MAX = 160  # characters of the additional information


def path_info(head, path):
    """The additional information of a refused path: head, then the path cut
    on its left ("...") so that the whole keeps to INFO_MAX characters."""
    if len(head) + len(path) <= INFO_MAX:
        return head + path
    return head + "..." + path[len(path) - (INFO_MAX - len(head) - 3):]


# A process that takes a lease on a file and reports "taken" (or "no lease",
# the errno and why not) on its standard output; once the lease's break is
# signalled (SIGIO) it reports "break", then gives the lease up after the
# delay given, or keeps it (a negative delay) until it is killed.
LEASE_HOLDER = r"""
import fcntl, signal, sys, time
path, kind, delay = sys.argv[1], sys.argv[2], float(sys.argv[3])
signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGIO])
try:
    f = open(path, "rb")
    fcntl.fcntl(f, fcntl.F_SETLEASE, fcntl.F_WRLCK if kind == "write" else fcntl.F_RDLCK)
except OSError as e:
    print("no lease %d %s" % (e.errno, e), flush=True)
    sys.exit(1)
print("taken", flush=True)
if signal.sigtimedwait([signal.SIGIO], 30) is None:
    sys.exit(1)
print("break", flush=True)
if delay < 0:
    time.sleep(60)
    sys.exit(0)
time.sleep(delay)
fcntl.fcntl(f, fcntl.F_SETLEASE, fcntl.F_UNLCK)
print("released", flush=True)
"""
LEASE_WAIT = 5  # seconds an open waits for a lease's break


def gone_pid():
    p = subprocess.Popen(["sleep", "100"])
    p.kill()
    p.wait()
    return p.pid


class Probe(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="qen_probe_")

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def probe(self, data, **kw):
        hcfile.write(self.home, "vzdb", data)
        return run(self.home, **kw)

    def lines(self, out):
        return out.splitlines()

    # ---- verdicts ----------------------------------------------------------

    def test_each_verdict_row(self):
        rows = [
            ([ABNORMAL], FAIL_ABNORMAL + "Abnormal termination\n", 98),
            ([CLOSED], FAIL_CLOSED + "Database is in closed state\n", 98),
            ([SHUTDOWN], FAIL_SHUTDOWN + "Proper Shutdown\n", 100),
            ([OPEN], "Instance is Online\n", 110),
            ([], "Unable to identify state!", 1),
            ([2, 3, 4, 5, 6, 7, 11, 12, 13, 14], "Unable to identify state!", 1),
        ]
        for events, out, code in rows:
            with self.subTest(events=events):
                self.assertEqual(self.probe(hcfile.image(WIDTH, events)), (out, code))

    def test_row_order_decides(self):
        rows = [
            ([ABNORMAL, OPEN], FAIL_ABNORMAL + "Abnormal termination\n", 98),
            ([SHUTDOWN, CLOSED], FAIL_CLOSED + "Database is in closed state\n", 98),
            ([CLOSED, OPEN], FAIL_CLOSED + "Database is in closed state\n", 98),
            ([SHUTDOWN, OPEN], FAIL_SHUTDOWN + "Proper Shutdown\n", 100),
            (list(range(15)), FAIL_ABNORMAL + "Abnormal termination\n", 98),
        ]
        for events, out, code in rows:
            with self.subTest(events=events):
                self.assertEqual(self.probe(hcfile.image(WIDTH, events)), (out, code))

    def test_current_record_is_the_one_read(self):
        data = hcfile.image(WIDTH, [OPEN], index=7, other_records=hcfile.SET)
        self.assertEqual(self.probe(data), ("Instance is Online\n", 110))
        data = hcfile.image(WIDTH, [CLOSED], index=9)
        self.assertEqual(self.probe(data)[1], 98)

    def test_live_instance_under_service_filters(self):
        """Started under a filter that kills, traps or refuses at
        process_vm_readv (and at prctl), or one that kills at every call of a
        copy of memory by the kernel (which a read that went through the
        mapping would make), the probe of a live open instance gives its
        verdict as without one."""
        if filters_refused():
            self.skipTest(filters_refused())
        hcfile.write(self.home, "vzdb", hcfile.image(WIDTH, [OPEN]))
        filters = list(FILTERS)
        if every_copy_filter_runs():
            filters.append(("killed at every call of a copy by the kernel", KILL_AT_EVERY_COPY))

        def one(item):
            name, rules = item
            return name, run(self.home, rules=rules)
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            for name, got in pool.map(one, filters):
                with self.subTest(name):
                    self.assertEqual(got, ("Instance is Online\n", 110))

    # ---- liveness ----------------------------------------------------------

    def test_gone_process_with_open_is_abnormal(self):
        data = hcfile.image(WIDTH, [OPEN], pid=gone_pid(), start=12345)
        self.assertEqual(self.probe(data), (FAIL_ABNORMAL + "Abnormal termination\n", 98))

    def test_gone_process_closes_the_database(self):
        data = hcfile.image(WIDTH, [CLOSED], pid=gone_pid(), start=0)
        self.assertEqual(self.probe(data)[1], 98)
        self.assertTrue(self.probe(data)[0].startswith(FAIL_ABNORMAL))

    def test_reused_pid_with_other_start_time_is_gone(self):
        data = hcfile.image(WIDTH, [OPEN], start=hcfile.start_time(os.getpid()) - 7)
        self.assertEqual(self.probe(data)[1], 98)

    def test_start_time_zero_relies_on_the_pid(self):
        data = hcfile.image(WIDTH, [OPEN], start=0)
        self.assertEqual(self.probe(data), ("Instance is Online\n", 110))

    def test_shutdown_skips_liveness(self):
        data = hcfile.image(WIDTH, [SHUTDOWN], pid=gone_pid(), start=1)
        self.assertEqual(self.probe(data), (FAIL_SHUTDOWN + "Proper Shutdown\n", 100))

    def test_restart_skips_liveness(self):
        data = hcfile.image(WIDTH, [RESTART, OPEN], pid=gone_pid(), start=1)
        self.assertEqual(self.probe(data), ("Instance is Online\n", 110))

    def test_invalid_pid_is_an_error_not_a_group(self):
        for pid in (0, -1, -5, -2147483648):
            with self.subTest(pid=pid):
                out, code = self.probe(hcfile.image(WIDTH, [OPEN], pid=pid, start=0))
                self.assertEqual(code, 1)
                lines = self.lines(out)
                self.assertTrue(lines[0].startswith("VUV-00107: "), out)
                self.assertTrue(any(l.startswith("VUV-00092: ") and "skgpalive1" in l
                                    for l in lines), out)

    # ---- errors ------------------------------------------------------------

    def test_unsupported_event_stops_the_probe(self):
        states = {ABNORMAL: hcfile.NOT_SUPPORTED, OPEN: hcfile.SET}
        out, code = self.probe(hcfile.image(WIDTH, states=states))
        self.assertEqual(code, 1)
        self.assertEqual(len(self.lines(out)), 1)
        self.assertTrue(out.startswith("VUV-00110: ") and "[0]" in out, out)
        # a later row's event unsupported is reached only when earlier rows are unset
        out, code = self.probe(hcfile.image(WIDTH, states={OPEN: hcfile.NOT_SUPPORTED}))
        self.assertEqual(code, 1)
        self.assertTrue(out.startswith("VUV-00110: ") and "[9]" in out, out)
        out, code = self.probe(hcfile.image(WIDTH, [CLOSED], states={OPEN: 0}))
        self.assertEqual(code, 98)

    def test_missing_file_gives_four_lines(self):
        out, code = run(self.home, "nosuch")
        self.assertEqual(code, 1)
        lines = self.lines(out)
        self.assertEqual([l[:11] for l in lines],
                         ["VUV-00104: ", "VUV-00090: ", "VUV-00091: ", "VUV-00092: "], out)
        self.assertIn("open", lines[1])
        self.assertIn("[2]", lines[1])
        self.assertIn(os.strerror(2), lines[2])
        self.assertIn("sskgmsmr_7", lines[3])

    def as_other_user(self):
        """The command prefix that runs the probe as a user other than the
        recorded instance process's, or None."""
        if os.geteuid() != 0:
            return []
        setpriv = shutil.which("setpriv")
        if not setpriv:
            return None
        return [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"]

    def test_other_user(self):
        prefix = self.as_other_user()
        if prefix is None:
            self.skipTest("no way to run as another user")
        os.chmod(self.home, 0o755)
        os.makedirs(os.path.join(self.home, "dbs"), exist_ok=True)
        os.chmod(os.path.join(self.home, "dbs"), 0o755)
        path = hcfile.write(self.home, "vzdb", hcfile.image(WIDTH, [OPEN]))
        env = {k: v for k, v in os.environ.items() if not k.startswith("VIRUZE")}
        env.update(VIRUZE_HOME=self.home, VIRUZE_SID="vzdb")

        def probe():
            p = subprocess.run(prefix + [PROBE], env=env, capture_output=True, timeout=60)
            return p.stdout.decode("latin-1"), p.returncode
        # the file is opened for writing although it is mapped read-only
        os.chmod(path, 0o644)
        out, code = probe()
        self.assertEqual(code, 1)
        self.assertTrue(out.startswith("VUV-00104: "), out)
        self.assertIn("[open] [%d]" % errno.EACCES, out)
        # a writable file: the instance process, owned by another user, is alive
        if prefix:
            os.chmod(path, 0o666)
            self.assertEqual(probe(), ("Instance is Online\n", 110))

    def test_unset_variables(self):
        self.assertEqual(run(self.home, unset=("VIRUZE_HOME",)),
                         ("VIRUZE_HOME not set or is null. Exiting\n", 1))
        self.assertEqual(run(self.home, unset=("VIRUZE_SID",)),
                         ("VIRUZE_SID not set or is null. Exiting\n", 1))
        self.assertEqual(run(self.home, unset=("VIRUZE_HOME", "VIRUZE_SID")),
                         ("VIRUZE_HOME not set or is null. Exiting\n", 1))

    def test_empty_variables_fail_the_attach(self):
        hcfile.write(self.home, "vzdb", hcfile.image(WIDTH, [OPEN]))
        for extra, info in (({"VIRUZE_HOME": ""}, "VIRUZE_HOME not set"),
                            ({"VIRUZE_SID": ""}, "VIRUZE_SID not set")):
            with self.subTest(extra=extra):
                out, code = run(self.home, env_extra=extra)
                self.assertEqual(code, 1)
                lines = self.lines(out)
                self.assertTrue(lines[0].startswith("VUV-00104: "), out)
                self.assertIn(info, out)

    def home_of(self, length, make=True):
        """A home of exactly length characters under the test's own, made of
        names of at most 100 characters (made as directories when make)."""
        home = self.home
        while len(home) < length:
            home += "/" + "h" * min(100, max(1, length - len(home) - 1))
            if length - len(home) == 1:  # one character left: not a "/" alone
                home += "h"
        self.assertEqual(len(home), length)
        if make:
            os.makedirs(home)
        return home

    def test_refused_homes_and_health_files(self):
        """A home at each side of the limits, and health files that are not
        regular files: the probe says what is wrong, with the limit and the
        file, and never hangs (each run is bounded)."""
        bound = 30
        too_long_home = attach_failed("env", errno.ENAMETOOLONG, "sskgmsmr_3",
                                      "VIRUZE_HOME too long (more than 512 characters)")

        def path_too_long(home, sid="vzdb"):
            path = "%s/dbs/hc_%s.dat" % (home, sid)
            return attach_failed("open", errno.ENAMETOOLONG, "sskgmsmr_7", path_info(
                "path too long (%d characters, at most 512): " % len(path), path))

        def not_regular(home, sid):
            return (message(104) + message(92, "sskgmsmr_19")
                    + message(93, "not a regular file: %s/dbs/hc_%s.dat" % (home, sid)))
        long_sid = "s" * 300
        long_name_path = "%s/dbs/hc_%s.dat" % (self.home, long_sid)
        cases = [
            # home + "/dbs/hc_vzdb.dat" is 512 characters: read as usual
            ("home of 496", self.home_of(496), "vzdb", ("Instance is Online\n", 110)),
            ("home of 497", self.home_of(497), "vzdb", (path_too_long(self.home_of(497, False)), 1)),
            ("home of 512", self.home_of(512), "vzdb", (path_too_long(self.home_of(512, False)), 1)),
            ("home of 513", self.home_of(513), "vzdb", (too_long_home, 1)),
            ("home of 4096", self.home_of(4096, False), "vzdb", (too_long_home, 1)),
            ("sid of 513", self.home, "s" * 513, (attach_failed(
                "env", errno.ENAMETOOLONG, "sskgmsmr_4",
                "VIRUZE_SID too long (more than 512 characters)"), 1)),
            ("file name of 307", self.home, long_sid, (attach_failed(
                "open", errno.ENAMETOOLONG, "sskgmsmr_7", path_info(
                    "name too long (307 characters, at most 255): ", long_name_path)), 1)),
            ("health file a FIFO", self.home, "fifo", (not_regular(self.home, "fifo"), 1)),
            ("health file a directory", self.home, "dir", (not_regular(self.home, "dir"), 1)),
        ]
        # a health file under every home that exists: the refusals are the
        # names', not a missing file's
        for _, home, sid, _ in cases:
            if sid == "vzdb" and os.path.isdir(home):
                hcfile.write(home, sid, hcfile.image(WIDTH, [OPEN]))
        dbs = os.path.join(self.home, "dbs")
        os.makedirs(dbs, exist_ok=True)
        os.mkfifo(os.path.join(dbs, "hc_fifo.dat"))
        os.mkdir(os.path.join(dbs, "hc_dir.dat"))
        for name, home, sid, expected in cases:
            with self.subTest(name):
                try:
                    got = run(home, sid, timeout=bound)
                except subprocess.TimeoutExpired:
                    self.fail("the probe did not end within %d s" % bound)
                self.assertEqual(got, expected)

    def test_leased_health_file(self):
        """A lease on the health file, as a file server holds one: the probe
        waits while the holder gives it up at the break, and says so when
        the lease is kept past the wait."""
        release = 0.3
        path = hcfile.write(self.home, "vzdb", hcfile.image(WIDTH, [OPEN]))
        kept = attach_failed("open", errno.EWOULDBLOCK, "sskgmsmr_7", path_info(
            "lease not given up within %d seconds: " % LEASE_WAIT, path))
        cases = [
            ("read lease given up", "read", release, ("Instance is Online\n", 110)),
            ("write lease given up", "write", release, ("Instance is Online\n", 110)),
            ("write lease kept", "write", -1, (kept, 1)),
        ]
        for name, kind, delay, expected in cases:
            with self.subTest(name):
                holder = subprocess.Popen([sys.executable, "-c", LEASE_HOLDER, path, kind,
                                           str(delay)], stdout=subprocess.PIPE, text=True)
                try:
                    taken = holder.stdout.readline().strip()
                    # EINVAL: leases disabled (/proc/sys/fs/leases-enable) or
                    # not kept by this file system; EACCES, EPERM: no right
                    words = taken.split()
                    if words[:2] == ["no", "lease"] and int(words[2]) in (
                            errno.EINVAL, errno.EACCES, errno.EPERM):
                        self.skipTest("no lease can be taken here (%s)" % taken)
                    self.assertEqual(taken, "taken")
                    t0 = time.monotonic()
                    got = run(self.home, timeout=LEASE_WAIT + 30)
                    took = time.monotonic() - t0
                    self.assertEqual(got, expected)
                    self.assertEqual(holder.stdout.readline().strip(), "break")
                    if delay >= 0:
                        self.assertEqual(holder.stdout.readline().strip(), "released")
                        self.assertGreaterEqual(took, delay)
                    else:
                        self.assertGreaterEqual(took, LEASE_WAIT)
                        self.assertLess(took, LEASE_WAIT + 2)
                finally:
                    holder.kill()
                    holder.wait(timeout=30)
                    holder.stdout.close()

    def test_cut_texts_keep_whole_characters(self):
        """A home of 1- to 4-byte UTF-8 characters too long for the path: the
        text of the error, whose path is cut on its left, is valid UTF-8
        (sids of 1 to 4 characters move the cut across each character's
        bytes), within the limit, and keeps as much of the path as whole
        characters allow."""
        for char in ("a", "\u00e9", "\u20ac", "\U0001d11e"):
            width = len(char.encode())
            home = char * (508 // width)  # the path is over 512 bytes, the home not
            for sid in ("s", "ss", "sss", "ssss"):
                with self.subTest(width=width, sid=sid):
                    out, code = run(home, sid)
                    self.assertEqual(code, 1)
                    raw = out.encode("latin-1")
                    try:
                        raw.decode("utf-8")
                    except UnicodeDecodeError as e:
                        self.fail("not UTF-8: %s: %r" % (e, raw))
                    path = ("%s/dbs/hc_%s.dat" % (home, sid)).encode()
                    head = ("path too long (%d characters, at most 512): ..." % len(path)).encode()
                    info = raw.splitlines()[-1]
                    prefix = ("VUV-00093: file not found; arguments: [").encode()
                    self.assertTrue(info.startswith(prefix) and info.endswith(b"]"), raw)
                    info = info[len(prefix):-1]
                    self.assertLessEqual(len(info), INFO_MAX)
                    self.assertTrue(info.startswith(head), info)
                    kept = info[len(head):]
                    self.assertTrue(path.endswith(kept), info)
                    self.assertGreater(len(kept) + width, INFO_MAX - len(head), info)

    def test_header_mismatches(self):
        cases = {
            "version": dict(version=hcfile.VSNNUM + 1),
            "magic": dict(magic=0x44F6),
            "magic2": dict(magic2=0),
            "index 10": dict(index=10),
            "index 255": dict(index=255),
        }
        for name, kw in cases.items():
            with self.subTest(name):
                out, code = self.probe(hcfile.image(WIDTH, [OPEN], **kw))
                self.assertEqual(code, 1)
                self.assertTrue(out.startswith("VUV-00105: "), out)
                self.assertEqual(len(self.lines(out)), 1)

    def test_ready_flag(self):
        path = hcfile.write(self.home, "vzdb", hcfile.image(WIDTH, [OPEN], ready=False))
        t0 = time.monotonic()
        out, code = run(self.home)
        elapsed = time.monotonic() - t0
        self.assertEqual(code, 1)
        self.assertTrue(out.startswith("VUV-00105: "), out)
        self.assertGreater(elapsed, 0.9)
        # set after about a quarter second: accepted
        def late():
            time.sleep(0.25)
            with open(path, "r+b") as f:
                f.seek(hcfile.flags_offset(WIDTH))
                f.write(bytes([hcfile.READY, 0]))
        t = threading.Thread(target=late)
        t.start()
        out, code = run(self.home)
        t.join()
        self.assertEqual((out, code), ("Instance is Online\n", 110))

    def test_file_of_the_other_width(self):
        out, code = self.probe(hcfile.image(OTHER, [OPEN]))
        self.assertEqual(code, 1)
        # a 64-bit file is long enough for the 32-bit mapping but its second
        # magic is elsewhere; a 32-bit file is shorter than the 64-bit mapping
        self.assertTrue(out.startswith("VUV-00105: " if WIDTH == 32 else "VUV-00104: "), out)

    # ---- a file cut short or replaced under the mapping --------------------

    def start(self, sid, env_extra=None, rules=None):
        """The probe started on <home>/dbs/hc_<sid>.dat, its output piped,
        under a filter of rules when given."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("VIRUZE")}
        env.update(VIRUZE_HOME=self.home, VIRUZE_SID=sid)
        env.update(env_extra or {})
        return subprocess.Popen(command(rules), env=env, stdout=subprocess.PIPE)

    def finish(self, p):
        out, _ = p.communicate(timeout=60)
        return out.decode("latin-1"), p.returncode

    def wait_until_mapped(self, p, path):
        """Returns once the probe has mapped the file, False when it ended first."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if p.poll() is not None:
                return False
            try:
                with open("/proc/%d/maps" % p.pid) as f:
                    if any(line.rstrip("\n").endswith(path) for line in f):
                        return True
            except OSError:
                pass
            time.sleep(0.001)
        return False

    def assert_lost(self, out, code, message):
        """The error of a file that no longer backs the mapping: the caller's
        message, then the OS lines of the read that found the file short."""
        self.assertEqual(code, 1, out)
        lines = self.lines(out)
        self.assertEqual([l[:11] for l in lines],
                         [message, "VUV-00090: ", "VUV-00091: ", "VUV-00092: ", "VUV-00093: "],
                         out)
        self.assertIn("[read] [%d]" % errno.ENXIO, lines[1])
        self.assertIn(os.strerror(errno.ENXIO), lines[2])
        self.assertIn("sskgmsmr_17", lines[3])
        self.assertIn("file shorter than the mapping", lines[4])

    @staticmethod
    def cut(length):
        return lambda path: os.truncate(path, length)

    @staticmethod
    def in_place(data):
        """Rewrites the file through its own inode (truncated, then written)."""
        def change(path):
            with open(path, "wb") as f:
                f.write(data)
        return change

    @staticmethod
    def renamed(data):
        """Puts a new file in the old one's place: the mapping keeps the old."""
        def change(path):
            with open(path + ".new", "wb") as f:
                f.write(data)
            os.rename(path + ".new", path)
        return change

    def test_file_cut_or_replaced_during_the_ready_wait(self):
        """The probe maps a file whose ready flag is clear and waits for it; once
        the mapping shows, the file changes (the wait lasts about a second and
        reads the flag every tenth of one)."""
        lost = lambda out, code: self.assert_lost(out, code, "VUV-00104: ")

        def timed_out(out, code):
            self.assertEqual(code, 1, out)
            self.assertTrue(out.startswith("VUV-00105: "), out)
            self.assertEqual(len(self.lines(out)), 1, out)
        cases = [
            ("cut to nothing", self.cut(0), lost),
            ("replaced in place by an empty file", self.in_place(b""), lost),
            # what the mapping shows past the end is no byte of the file
            ("cut to one byte", self.cut(1), lost),
            ("cut just before the flags", self.cut(hcfile.flags_offset(WIDTH)), lost),
            # the mapping keeps the old file, which never shows the flag
            ("replaced by a ready file", self.renamed(hcfile.image(WIDTH, [OPEN])), timed_out),
        ]
        rounds = 3

        def one(item):
            i, ((name, change, expect), rules) = item
            sid = "w%d" % i
            path = hcfile.write(self.home, sid, hcfile.image(WIDTH, [OPEN], ready=False))
            p = self.start(sid, rules=rules)
            mapped = self.wait_until_mapped(p, path)
            if mapped:
                change(path)
            out, code = self.finish(p)
            return name, rules, mapped, out, code, expect
        # each case also under filters that kill at process_vm_readv, and at
        # every call of a copy by the kernel
        items = list(enumerate([(c, r) for c in cases for r in change_filters()] * rounds))
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            for name, rules, mapped, out, code, expect in pool.map(one, items):
                with self.subTest(name, filter=rules):
                    self.assertTrue(mapped, (out, code))
                    expect(out, code)

    def wait_stopped(self, p, seconds=60):
        """Waits until p stops: "stopped", or "ended" when it ended first, or
        "killed" when it did neither within seconds (it is killed then)."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            pid, status = os.waitpid(p.pid, os.WUNTRACED | os.WNOHANG)
            if pid != 0:
                return "stopped" if os.WIFSTOPPED(status) else "ended"
            time.sleep(0.005)
        p.kill()
        os.waitpid(p.pid, 0)
        return "killed"

    def test_file_cut_or_replaced_after_the_wait(self):
        """The probe stops itself after a set-up step (a test build's hook); the
        file changes while it is stopped, and it goes on. A probe started
        under a filter runs under it: its status shows one filter more than
        this process has."""
        closed = hcfile.image(WIDTH, [CLOSED])
        closed_lines = (FAIL_CLOSED + "Database is in closed state\n", 98)
        online = ("Instance is Online\n", 110)
        lost = lambda out, code: self.assert_lost(out, code, "VUV-00105: ")
        # step -> change -> expected outcome. After the snapshot, the verdict
        # is the snapshot's; the checks still read each event's state byte.
        cases = []
        for step in ("inst", "query", "get"):
            cases += [
                (step, "cut to nothing", self.cut(0), lost),
                (step, "replaced in place by an empty file", self.in_place(b""), lost),
                (step, "replaced by a file of another state", self.renamed(closed),
                 lambda out, code: self.assertEqual((out, code), online)),
                (step, "rewritten in place with another state", self.in_place(closed),
                 (lambda out, code: self.assertEqual((out, code), online)) if step == "get"
                 else (lambda out, code: self.assertEqual((out, code), closed_lines))),
            ]
        rounds = 2

        def one(item):
            i, ((step, name, change, expect), rules) = item
            sid = "s%d" % i
            path = hcfile.write(self.home, sid, hcfile.image(WIDTH, [OPEN]))
            p = self.start(sid, {"QEN_TEST_PROBE_STOP": step}, rules)
            stopped = self.wait_stopped(p)
            filters = None
            if stopped == "stopped":
                with open("/proc/%d/status" % p.pid) as f:
                    filtered = "\nSeccomp:\t2\n" in f.read()
                filters = filtered, seccomp_filters(p.pid)
                change(path)
                os.kill(p.pid, signal.SIGCONT)
                out, code = self.finish(p)
            else:
                p.stdout.close()
                out, code = "", -1
            return step, name, rules, stopped, filters, out, code, expect
        own_filters = seccomp_filters(os.getpid())
        # each case also under filters that kill at process_vm_readv, and at
        # every call of a copy by the kernel
        items = list(enumerate([(c, r) for c in cases for r in change_filters()] * rounds))
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            for step, name, rules, stopped, filters, out, code, expect in pool.map(one, items):
                with self.subTest(step=step, change=name, filter=rules):
                    self.assertEqual(stopped, "stopped")
                    if rules:
                        filtered, count = filters
                        self.assertTrue(filtered, "no Seccomp:\t2 in the stopped probe's status")
                        if own_filters is not None:
                            self.assertEqual(count, own_filters + 1)
                    else:
                        self.assertEqual(filters[1], own_filters)
                    expect(out, code)

    def preloaded(self, sid, **variables):
        """The probe started on sid with PRELOAD and its variables."""
        # A sanitizer's run time wants to come first among the libraries;
        # the preloaded one comes before it here, which changes nothing. Under
        # a filter, the leak checker (whose own reads of /proc at the exit
        # retry EINTR without end) stays off: the probe is what is tried.
        asan = os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        if "QEN_PRELOAD_RULES" in variables:
            asan += ":detect_leaks=0"
        return self.start(sid, dict(variables, LD_PRELOAD=PRELOAD, ASAN_OPTIONS=asan))

    def stop_or_end(self, p, seconds=60):
        """Waits until p stops ("stopped", None) or ends ("ended", its exit
        code, after which p is not to be waited for again); a p that does
        neither within seconds is killed and fails the test."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            pid, status = os.waitpid(p.pid, os.WUNTRACED | os.WNOHANG)
            if pid != 0:
                if os.WIFSTOPPED(status):
                    return "stopped", None
                p.returncode = os.waitstatus_to_exitcode(status)
                return "ended", p.returncode
            time.sleep(0.005)
        p.kill()
        os.waitpid(p.pid, 0)
        self.fail("the probe neither stopped nor ended within %d s" % seconds)

    def test_owner_cut_inside_its_field_during_its_read(self):
        """The file of a live, open instance is cut inside the instance
        process's identity just before the probe reads it (a stop of the
        preloaded library), and written back whole once that read is over,
        before the probe reads anything else. The probe reports the loss:
        no verdict rests on bytes the file did not hold (a start time read
        partly as zeros names a gone process: Abnormal Termination). Left
        whole, the file reads as ever."""
        lay = hcfile.LAYOUT[WIDTH]
        owner = lay["start"] + struct.calcsize(lay["start_fmt"]) - hcfile.PID
        full = hcfile.image(WIDTH, [OPEN])
        lost = lambda out, code: self.assert_lost(out, code, "VUV-00105: ")
        cases = [
            ("inside the process id", hcfile.PID + 2, lost),
            ("where the start time begins", lay["start"], lost),
            ("inside the start time", lay["start"] + 3, lost),
            ("not cut", None, lambda out, code: self.assertEqual(
                (out, code), ("Instance is Online\n", 110))),
        ]
        for name, cut, expect in cases:
            with self.subTest(name):
                path = hcfile.write(self.home, "vzdb", full)
                p = self.preloaded("vzdb", QEN_PRELOAD_STOP_PREAD="%d:%d" % (hcfile.PID, owner))
                self.assertEqual(self.stop_or_end(p), ("stopped", None))
                if cut is not None:
                    os.truncate(path, cut)
                os.kill(p.pid, signal.SIGCONT)
                state, code = self.stop_or_end(p)
                with open(path, "r+b") as f:
                    f.write(full)
                if state == "stopped":
                    os.kill(p.pid, signal.SIGCONT)
                    out, code = self.finish(p)
                else:
                    out = p.stdout.read().decode("latin-1")
                    p.stdout.close()
                expect(out, code)

    def test_interrupted_reads_end(self):
        """Every pread64, or every read, answered EINTR, by a filter installed
        once the probe's libraries are loaded (the loader reads them with
        both): each interrupted call is made again a bounded number of
        times, then the probe reports why it stopped; it never spins. A
        pread64 is a read of the health file, whose loss it reports."""
        if filters_refused():
            self.skipTest(filters_refused())
        hcfile.write(self.home, "vzdb", hcfile.image(WIDTH, [OPEN]))
        health_file_lost = (message(104) + message(90, "pread", errno.EINTR)
                            + message(91, os.strerror(errno.EINTR))
                            + message(92, "sskgmsmr_17"))
        cases = [
            ("pread64", lambda out: self.assertEqual(out, health_file_lost)),
            ("read", lambda out: self.assertNotEqual(out, "")),
        ]
        for call, expect in cases:
            with self.subTest(call):
                p = self.preloaded("vzdb", QEN_PRELOAD_RULES="%s=errno:%d" % (call, errno.EINTR))
                out, code = self.finish(p)
                self.assertEqual(code, 1, out)
                expect(out)

    def test_file_cut_at_any_moment(self):
        """The file is cut to nothing, or rewritten in place, at moments spread
        over the probe's run: every run ends with a verdict or an error text."""
        full = hcfile.image(WIDTH, [OPEN])
        changes = [self.cut(0), self.in_place(full)]
        runs = 40

        def one(i):
            sid = "r%d" % i
            path = hcfile.write(self.home, sid, full)
            p = self.start(sid)
            time.sleep((i % 10) * 0.0005)
            changes[i % len(changes)](path)
            out, code = self.finish(p)
            return i, out, code
        bad = []
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            for i, out, code in pool.map(one, range(runs)):
                if code not in EXITS or (code == 1 and not out):
                    bad.append((i, code, out))
        self.assertEqual(bad, [])

    # ---- damaged files -----------------------------------------------------

    def check_damaged(self, images):
        """Each image gives a verdict, or exit 1 with text."""
        def one(item):
            i, data = item
            sid = "d%d" % i
            hcfile.write(self.home, sid, data)
            out, code = run(self.home, sid)
            os.unlink(os.path.join(self.home, "dbs", "hc_%s.dat" % sid))
            return i, out, code
        bad = []
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            for i, out, code in pool.map(one, enumerate(images)):
                if code not in EXITS or (code == 1 and not out) or code < 0:
                    bad.append((i, code, out))
        self.assertEqual(bad, [])

    @unittest.skipIf(os.environ.get("PROBE_SKIP_SWEEPS"), "run as their own test")
    def test_every_truncation(self):
        for width in (WIDTH, OTHER):
            with self.subTest(width=width):
                full = hcfile.image(width, [OPEN])
                self.check_damaged([full[:n] for n in swept(width)])

    @unittest.skipIf(os.environ.get("PROBE_SKIP_SWEEPS"), "run as their own test")
    def test_every_single_byte_change(self):
        for width in (WIDTH, OTHER):
            with self.subTest(width=width):
                full = hcfile.image(width, [OPEN])
                images = []
                for at in swept(width):
                    for flip in (0xFF, 0x01):
                        d = bytearray(full)
                        d[at] ^= flip
                        images.append(d)
                self.check_damaged(images)


if __name__ == "__main__":
    unittest.main(verbosity=2)
