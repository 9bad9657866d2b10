"""Side-by-side benchmark of vexlor against the fetch floor, two peer parsers and its own parser.

Run through ./scripts/bench, which builds the binaries and installs the tools first. For each
page it runs every tool once as a warm-up and then --runs times, alternating the tools run by
run, and measures each run's wall time, CPU time (user + sys) and peak resident memory from the
child's rusage. It prints medians and spreads, the ratios of vexlor to each other tool, and the
figures that the targets are about. It never asserts times: the exit status is non-zero only when
a run fails or when vexlor's report disagrees with the parse5 peer (a correctness fault in one
of the two).
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

import pages

HERE = os.path.dirname(os.path.abspath(__file__))
SRC_TYPES = ("images", "scripts", "embeds", "applets", "plugins")
OTHER_COUNTS = ("stylesheets", "links", "forms")
MB = 1000 * 1000
# The design's fixed pauses: 1 ms per element visited in the five SRC collections, 250 ms at exit.
EXIT_PAUSE_MS = 250
PAUSE_PER_ELEMENT_MS = 1


class BenchFailure(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# Runs


class Sample:
    def __init__(self, wall, cpu, rss_kb, status, timed_out, stdout, stderr):
        self.wall = wall  # seconds
        self.cpu = cpu  # seconds, user + sys
        self.rss = rss_kb * 1024  # bytes
        self.status = status
        self.timed_out = timed_out
        self.stdout = stdout
        self.stderr = stderr

    @property
    def ok(self):
        return self.status == 0 and not self.timed_out


running_group = None  # process group of the child being measured, for clean interrupts


def kill_group(pgid, sig=signal.SIGKILL):
    try:
        os.killpg(pgid, sig)
    except ProcessLookupError:
        pass


LAUNCHER = None  # the measuring launcher (bench/tools/run_measured.cpp), set from --launcher


def run_measured(argv, timeout, scratch, env=None, cwd=None):
    """Runs argv with standard input closed, through the launcher, and returns its Sample.

    The launcher gets its own process group so that a time-out or an interrupt ends it and the
    command with it."""
    global running_group
    out_path = os.path.join(scratch, "run.stdout")
    err_path = os.path.join(scratch, "run.stderr")
    result_path = os.path.join(scratch, "run.result")
    if os.path.exists(result_path):
        os.unlink(result_path)
    timed_out = threading.Event()
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        proc = subprocess.Popen([LAUNCHER, result_path] + argv, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, start_new_session=True, env=env, cwd=cwd)
        running_group = proc.pid

        def expire():
            timed_out.set()
            kill_group(proc.pid)

        timer = threading.Timer(timeout, expire)
        timer.start()
        try:
            proc.wait()
        finally:
            timer.cancel()
            running_group = None
    with open(out_path, "rb") as f:
        stdout = f.read()
    with open(err_path, "rb") as f:
        stderr = f.read()
    try:
        with open(result_path) as f:
            wall_ns, user_us, sys_us, rss_kb, status = (int(x) for x in f.read().split())
    except (OSError, ValueError):
        # The launcher itself was killed (time-out, interrupt) or failed.
        return Sample(float(timeout), 0.0, 0, proc.returncode or -1, timed_out.is_set(), stdout,
                      stderr)
    return Sample(wall_ns / 1e9, (user_us + sys_us) / 1e6, rss_kb, status, timed_out.is_set(),
                  stdout, stderr)


# ---------------------------------------------------------------------------------------------
# Server


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


class Server:
    """nginx on 127.0.0.1 with its own configuration in the work folder; python3 http.server
    only when nginx cannot be had. Started and stopped by the benchmark."""

    def __init__(self, pages_dir, work_dir):
        self.pages_dir = pages_dir
        self.dir = os.path.join(work_dir, "nginx")
        self.proc = None
        self.port = None
        self.kind = None

    def nginx_config(self, port):
        user = "user root root;\n" if os.geteuid() == 0 else ""
        tmp = os.path.join(self.dir, "tmp")
        return f"""# Written by the benchmark; serves the generated pages on loopback only.
{user}worker_processes 1;
daemon off;
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log warn;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {tmp}/body;
  proxy_temp_path {tmp}/proxy;
  fastcgi_temp_path {tmp}/fastcgi;
  uwsgi_temp_path {tmp}/uwsgi;
  scgi_temp_path {tmp}/scgi;
  types {{ text/html html; }}
  default_type application/octet-stream;
  charset off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 5;
  server {{
    listen 127.0.0.1:{port};
    root {self.pages_dir};
    location / {{ }}
  }}
}}
"""

    def start(self):
        os.makedirs(os.path.join(self.dir, "tmp"), exist_ok=True)
        nginx = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx")
                                           else None)
        if nginx:
            for _ in range(3):
                port = free_port()
                conf = os.path.join(self.dir, "nginx.conf")
                with open(conf, "w") as f:
                    f.write(self.nginx_config(port))
                self.proc = subprocess.Popen(
                    [nginx, "-p", self.dir, "-c", conf, "-e", os.path.join(self.dir, "error.log")],
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                    start_new_session=True)
                if wait_for_port(port, self.proc):
                    self.port, self.kind = port, "nginx " + nginx_version(nginx)
                    return
                self.stop()
            print("bench: nginx did not start (see bench/work/nginx/error.log); "
                  "falling back to python3 -m http.server", file=sys.stderr)
        for _ in range(3):
            port = free_port()
            self.proc = subprocess.Popen(
                ["/usr/bin/python3", "-m", "http.server", str(port), "--bind", "127.0.0.1",
                 "--directory", self.pages_dir],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True)
            if wait_for_port(port, self.proc):
                self.port, self.kind = port, "python3 http.server"
                return
            self.stop()
        raise BenchFailure("no HTTP server could be started on 127.0.0.1")

    def stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            # SIGTERM is nginx's fast shut-down; the master takes its worker with it.
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                kill_group(self.proc.pid)
                self.proc.wait(timeout=10)
        kill_group(self.proc.pid)  # anything left in its group
        self.proc = None

    def url(self, name):
        return f"http://127.0.0.1:{self.port}/{name}"


def nginx_version(nginx):
    result = subprocess.run([nginx, "-v"], capture_output=True, text=True, timeout=10)
    match = re.search(r"nginx/(\S+)", result.stderr + result.stdout)
    return match.group(1) if match else "?"


# ---------------------------------------------------------------------------------------------
# Reading the tools' results


def terminal_safe(text):
    """What the program does to page text before printing it: controls other than TAB
    (below 32, DEL, 0x80 to 0x9F) become "?"."""
    return "".join("?" if (ord(c) < 32 and c != "\t") or 0x7F <= ord(c) <= 0x9F else c
                   for c in text)


def parse_vexlor_report(stdout):
    """The title, [length, SRC count] per SRC type, the three other counts, the response code
    and the buffer size, read back from vexlor's console output."""
    text = stdout.decode("utf-8", errors="replace")
    lines = text.split("\r\n")
    result = {}
    try:
        i = lines.index("__ Doc <title> _____")
    except ValueError:
        raise BenchFailure("vexlor printed no report:\n" + text[:2000])
    result["title"] = lines[i + 1][1:]
    for line in lines:
        m = re.fullmatch(r" \.ResponseCode:\t(-?\d+)", line)
        if m:
            result["code"] = int(m.group(1))
        m = re.fullmatch(r"  Buffer Size:\t(\d+) bytes", line)
        if m:
            result["bytes"] = int(m.group(1))
    tags = {"image": "images", "script": "scripts", "embed": "embeds", "applet": "applets",
            "plugin": "plugins"}
    current = None
    for line in lines[i + 2:]:
        m = re.fullmatch(r" <(\w+)>:\t(-?\d+)", line)
        if m and m.group(1) in tags:
            current = tags[m.group(1)]
            # The length is the number of the last listed element (0 when nothing is listed).
            result[current] = [0, int(m.group(2))]
            continue
        m = re.match(r"    ( *)(\d+) ", line)
        if current and m:
            result[current][0] = int(m.group(2))
            continue
        for key, label in (("stylesheets", " Stylesheets: \t"), ("links", " Links (href):\t"),
                           ("forms", " Forms:       \t")):
            if line.startswith(label):
                result[key] = int(line[len(label):])
                current = None
    missing = [k for k in SRC_TYPES + OTHER_COUNTS if k not in result]
    if missing:
        raise BenchFailure(f"vexlor's report lacks {', '.join(missing)}:\n" + text[:2000])
    return result


def parse_json_line(sample, tool):
    try:
        return json.loads(sample.stdout.decode("utf-8").strip().splitlines()[-1])
    except (ValueError, IndexError):
        raise BenchFailure(f"{tool} printed no result: {sample.stdout[:500]!r} "
                           f"{sample.stderr[:1000]!r}")


def differences(expected, got, keys, transform_title=None):
    out = []
    exp_title = expected["title"]
    if transform_title:
        exp_title = transform_title(exp_title)
    if "title" in keys and got.get("title") != exp_title:
        out.append(f"title {got.get('title')!r} instead of {exp_title!r}")
    for key in keys:
        if key == "title":
            continue
        if got.get(key) != expected.get(key):
            out.append(f"{key} {got.get(key)} instead of {expected.get(key)}")
    return out


# ---------------------------------------------------------------------------------------------
# Figures


def med(values):
    return statistics.median(values)


def fmt_range(values, scale, digits):
    return (f"{med(values) * scale:.{digits}f} ({min(values) * scale:.{digits}f}-"
            f"{max(values) * scale:.{digits}f})")


def ratio(a, b):
    return a / b if b > 0 else float("inf")


class Tool:
    def __init__(self, key, label, argv_for, timeout_for, env=None, cwd=None):
        self.key = key
        self.label = label
        self.argv_for = argv_for
        self.timeout_for = timeout_for
        self.env = env
        self.cwd = cwd


def make_tools(args, server):
    vexlor_env = dict(os.environ, LC_ALL="C.UTF-8")
    base_timeout = lambda page: 60 + 4 * page["size"] / MB  # noqa: E731
    return [
        Tool("vexlor", "vexlor", lambda p: [args.vexlor, server.url(p["file"])],
             lambda p: base_timeout(p) + 0.01 * p["visited"], env=vexlor_env),
        Tool("curl", "curl (fetch floor)",
             lambda p: ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download}\n",
                        server.url(p["file"])], base_timeout),
        Tool("parse5", "parse5 (Node)",
             lambda p: ["node", "--max-old-space-size=8192",
                        os.path.join(args.work, "peer_parse5.mjs"), server.url(p["file"])],
             base_timeout, cwd=args.work),
        Tool("bs4", "BeautifulSoup+lxml",
             lambda p: ["/usr/bin/python3", os.path.join(HERE, "peer_bs4.py"),
                        server.url(p["file"])], lambda p: 2 * base_timeout(p)),
        Tool("floor", "bare parse (ours)", lambda p: [args.floor, p["path"]], base_timeout),
    ]


def measure_page(page, tools, args, log):
    samples = {t.key: [] for t in tools}
    problems = []
    scratch = os.path.join(args.work, "runs")
    os.makedirs(scratch, exist_ok=True)
    results = {}
    for round_number in range(args.runs + 1):
        # Alternate: each round starts one tool further on, so no tool always follows another.
        order = tools[round_number % len(tools):] + tools[:round_number % len(tools)]
        for tool in order:
            sample = run_measured(tool.argv_for(page), tool.timeout_for(page), scratch,
                                  env=tool.env, cwd=tool.cwd)
            tag = "warm-up" if round_number == 0 else f"run {round_number}"
            log(f"  {page['kind']:8} {tag:8} {tool.key:7} wall {sample.wall * 1000:9.1f} ms  "
                f"cpu {sample.cpu * 1000:9.1f} ms  rss {sample.rss / MB:8.1f} MB"
                + ("" if sample.ok else f"  FAILED (status {sample.status}"
                   f"{', timed out' if sample.timed_out else ''})"))
            if not sample.ok:
                problems.append(f"{page['kind']}: {tool.label} {tag} failed with status "
                                f"{sample.status}"
                                f"{' after its time-out' if sample.timed_out else ''}"
                                f": {sample.stderr.decode('utf-8', 'replace')[-1500:]}"
                                f"{sample.stdout.decode('utf-8', 'replace')[-1500:]}")
                continue
            try:
                results.setdefault(tool.key, []).append(read_result(tool.key, sample))
            except BenchFailure as failure:
                problems.append(f"{page['kind']}: {tool.label} {tag}: {failure}")
                continue
            if round_number > 0:
                samples[tool.key].append(sample)
    return samples, results, problems


def read_result(key, sample):
    if key == "vexlor":
        return parse_vexlor_report(sample.stdout)
    if key == "curl":
        code, size = sample.stdout.decode().split()
        if code != "200":
            raise BenchFailure(f"curl got HTTP {code}")
        return {"bytes": int(size)}
    return parse_json_line(sample, key)


def cross_check(page, results):
    """Returns (faults, notes): faults where vexlor disagrees with parse5, notes for the
    other tools."""
    faults, notes = [], []
    reference = results.get("parse5", [None])[0]
    if reference is None:
        return [f"{page['kind']}: no parse5 result to check vexlor against"], notes
    if reference.get("bytes") != page["size"]:
        faults.append(f"{page['kind']}: parse5 received {reference.get('bytes')} bytes of "
                      f"{page['size']}")
    keys = ("title",) + SRC_TYPES + OTHER_COUNTS
    seen = set()
    for got in results.get("vexlor", []):
        diff = differences(reference, got, keys, transform_title=terminal_safe)
        if got.get("code") != 200:
            diff.append(f"response code {got.get('code')}")
        if got.get("bytes") != page["size"]:
            diff.append(f"buffer size {got.get('bytes')} instead of {page['size']}")
        for d in diff:
            if d not in seen:
                seen.add(d)
                faults.append(f"{page['kind']}: vexlor disagrees with parse5: {d}")
    if not results.get("vexlor"):
        faults.append(f"{page['kind']}: no report of vexlor to check")
    floor_keys = ("title",) + SRC_TYPES + OTHER_COUNTS
    reference_lengths = dict(reference)
    for key in SRC_TYPES:
        reference_lengths[key] = reference[key][0]
    for got in results.get("floor", [])[:1]:
        for d in differences(reference_lengths, got, floor_keys):
            notes.append(f"{page['kind']}: bare parse differs from parse5: {d}")
    for got in results.get("bs4", [])[:1]:
        for d in differences(reference, got, keys + ("bytes",)):
            notes.append(f"{page['kind']}: BeautifulSoup+lxml differs from parse5: {d}")
    for got in results.get("curl", [])[:1]:
        if got["bytes"] != page["size"]:
            faults.append(f"{page['kind']}: curl received {got['bytes']} of {page['size']} bytes")
    return faults, notes


def page_summary(page, tools, samples, results):
    lines = []
    size_mb = page["size"] / MB
    ref = results.get("parse5", [{}])[0]
    lines.append(f"== {page['kind']}: {page['size']} bytes ({size_mb:.2f} MB), sha256 "
                 f"{page['sha256'][:16]}, {page['visited']} elements in the SRC collections, "
                 f"{page['with_src']} with SRC")
    if ref:
        counts = " ".join(f"{k} {ref[k][0]}/{ref[k][1]}" for k in SRC_TYPES)
        others = " ".join(f"{k} {ref[k]}" for k in OTHER_COUNTS)
        lines.append(f"   report: {counts} (length/with SRC); {others}")
    header = (f"   {'tool':<20} {'wall ms: median (min-max)':<30} {'CPU ms: median (min-max)':<30} "
              f"{'peak RSS MB: median (min-max)':<30}")
    lines.append(header)
    for tool in tools:
        s = samples[tool.key]
        if not s:
            lines.append(f"   {tool.label:<20} no successful run")
            continue
        lines.append(f"   {tool.label:<20} {fmt_range([x.wall for x in s], 1000, 1):<30} "
                     f"{fmt_range([x.cpu for x in s], 1000, 1):<30} "
                     f"{fmt_range([x.rss for x in s], 1 / MB, 1):<30}")
    v = samples["vexlor"]
    if v:
        vw, vc, vr = med([x.wall for x in v]), med([x.cpu for x in v]), med([x.rss for x in v])
        for tool in tools[1:]:
            s = samples[tool.key]
            if not s:
                continue
            ow, oc = med([x.wall for x in s]), med([x.cpu for x in s])
            orss = med([x.rss for x in s])
            lines.append(f"   vexlor / {tool.label:<20} wall {ratio(vw, ow):6.2f}x   CPU "
                         f"{ratio(vc, oc):6.2f}x   peak RSS {ratio(vr, orss):6.2f}x")
        pauses = (EXIT_PAUSE_MS + PAUSE_PER_ELEMENT_MS * page["visited"]) / 1000
        lines.append(f"   vexlor: CPU throughput {size_mb / vc if vc else float('inf'):.1f} MB per "
                     f"CPU second; peak RSS {vr / page['size']:.1f}x the page; wall "
                     f"{vw * 1000:.0f} ms of which design pauses {pauses * 1000:.0f} ms, rest "
                     f"{(vw - pauses) * 1000:.0f}"
                     " ms")
    return lines


def target_lines(pages_done):
    lines = ["== targets (figures only; the benchmark asserts no times)"]

    def verdict(holds):
        return "holds" if holds else "DOES NOT HOLD"

    for page, samples in pages_done:
        m = {k: (med([x.wall for x in s]), med([x.cpu for x in s]), med([x.rss for x in s]))
             for k, s in samples.items() if s}
        if "vexlor" not in m:
            continue
        vw, vc, vr = m["vexlor"]
        kind = page["kind"]
        if page["size"] >= 40 * MB:
            for peer, label in (("parse5", "parse5"), ("bs4", "BeautifulSoup+lxml")):
                if peer in m:
                    lines.append(f"   {kind}: vexlor CPU {vc:.2f} s below {label} "
                                 f"{m[peer][1]:.2f} s: {verdict(vc < m[peer][1])}")
            if "floor" in m and "curl" in m:
                bound = 1.3 * (m["floor"][1] + m["curl"][1])
                lines.append(f"   {kind}: vexlor CPU {vc:.2f} s at most 1.3 x (bare parse "
                             f"{m['floor'][1]:.2f} s + curl {m['curl'][1]:.2f} s) = {bound:.2f} s: "
                             f"{verdict(vc <= bound)} ({vc / (m['floor'][1] + m['curl'][1]):.2f}x)")
            lines.append(f"   {kind}: vexlor peak RSS {vr / MB:.0f} MB at most 12 x page = "
                         f"{12 * page['size'] / MB:.0f} MB: {verdict(vr <= 12 * page['size'])} "
                         f"({vr / page['size']:.1f}x)")
        if kind == "typical":
            pauses = (EXIT_PAUSE_MS + PAUSE_PER_ELEMENT_MS * page["visited"]) / 1000
            lines.append(f"   {kind}: vexlor wall {vw * 1000:.0f} ms at most pauses "
                         f"{pauses * 1000:.0f} ms + 50 ms = {pauses * 1000 + 50:.0f} ms: "
                         f"{verdict(vw <= pauses + 0.050)}")
    return lines


# ---------------------------------------------------------------------------------------------
# Main


def describe_tools(args, server):
    def version(argv):
        try:
            r = subprocess.run(argv, capture_output=True, text=True, timeout=20)
            return (r.stdout or r.stderr).strip().splitlines()[0]
        except (OSError, subprocess.SubprocessError, IndexError):
            return "?"

    parse5_version = "?"
    try:
        with open(os.path.join(args.work, "node_modules", "parse5", "package.json")) as f:
            parse5_version = json.load(f)["version"]
    except (OSError, ValueError, KeyError):
        pass
    import bs4  # noqa: PLC0415 (Debian's python3-bs4, present when the peer runs)
    import lxml.etree  # noqa: PLC0415

    return [
        f"machine: {os.cpu_count()} CPUs, {platform_cpu()}; server: {server.kind} on 127.0.0.1",
        f"tools: {' '.join(version(['curl', '--version']).split()[:2])}; node {version(['node', '--version'])} with "
        f"parse5 {parse5_version}; python {sys.version.split()[0]} with bs4 {bs4.__version__} on "
        f"lxml {lxml.etree.__version__}",
    ]


def platform_cpu():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def on_signal(signum, _frame):
    raise KeyboardInterrupt(f"signal {signum}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vexlor", required=True, help="the Release build of vexlor")
    parser.add_argument("--floor", required=True, help="the bare-parse program")
    parser.add_argument("--launcher", required=True, help="the measuring launcher")
    parser.add_argument("--work", required=True, help="scratch folder (git-ignored)")
    parser.add_argument("--pages", default=",".join(pages.DEFAULT_KINDS),
                        help=f"page kinds, comma-separated, from {', '.join(pages.KINDS)}")
    parser.add_argument("--runs", type=int, default=5, help="measured runs per tool and page")
    parser.add_argument("--readme", help="replace the figures in this README with this run's")
    parser.add_argument("--quiet", action="store_true", help="no line per run")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    for name in ("vexlor", "floor", "launcher", "work"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    for name in ("vexlor", "floor", "launcher"):
        if not os.access(getattr(args, name), os.X_OK):
            parser.error(f"--{name}: {getattr(args, name)} is not an executable")
    global LAUNCHER
    LAUNCHER = args.launcher
    kinds = [k for k in args.pages.split(",") if k]
    for k in kinds:
        if k not in pages.KINDS:
            parser.error(f"unknown page kind {k}")

    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, on_signal)

    pages_dir = os.path.join(args.work, "pages")
    os.makedirs(pages_dir, exist_ok=True)
    shutil.copy(os.path.join(HERE, "peer_parse5.mjs"), os.path.join(args.work, "peer_parse5.mjs"))

    def log(line):
        if not args.quiet:
            print(line, flush=True)

    server = Server(pages_dir, args.work)
    output = []
    faults, notes = [], []
    pages_done = []
    try:
        page_list = []
        for kind in kinds:
            log(f"bench: page {kind} ...")
            path, size, digest = pages.ensure_page(kind, pages_dir)
            page_list.append({"kind": kind, "path": path, "file": os.path.basename(path),
                              "size": size, "sha256": digest})
        server.start()
        output += describe_tools(args, server)
        tools = make_tools(args, server)
        for page in page_list:
            # The number of visited elements fixes the design pauses and vexlor's time-out; the
            # parse5 peer gives it before the measured runs.
            peer = next(t for t in tools if t.key == "parse5")
            probe = run_measured(peer.argv_for(page), peer.timeout_for(page), args.work,
                                 env=peer.env, cwd=peer.cwd)
            if not probe.ok:
                raise BenchFailure(f"the parse5 peer failed on {page['kind']}: "
                                   f"{probe.stderr.decode('utf-8', 'replace')[-2000:]}")
            ref = parse_json_line(probe, "parse5")
            page["visited"] = sum(ref[k][0] for k in SRC_TYPES)
            page["with_src"] = sum(ref[k][1] for k in SRC_TYPES)
            samples, results, problems = measure_page(page, tools, args, log)
            page_faults, page_notes = cross_check(page, results)
            faults += problems + page_faults
            notes += page_notes
            pages_done.append((page, samples))
            summary = page_summary(page, tools, samples, results)
            output += summary
            log("\n".join(summary))
    except KeyboardInterrupt:
        if running_group is not None:
            kill_group(running_group)
        print("bench: interrupted; server stopped", file=sys.stderr)
        server.stop()
        return 130
    except BenchFailure as failure:
        server.stop()
        print(f"bench: FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        server.stop()

    output += target_lines(pages_done)
    output.append(f"== cross-check of vexlor's report against parse5: "
                  f"{'FAILED' if faults else 'agrees on every page'}")
    output += [f"   {n}" for n in notes]
    stamp = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    output.insert(0, f"vexlor benchmark, {stamp}: {args.runs} runs per tool and page after one "
                     "warm-up, tools alternating run by run")
    text = "\n".join(output) + "\n"
    print()
    print(text, end="")
    with open(os.path.join(args.work, "last-run.txt"), "w") as f:
        f.write(text)
    if args.readme and not faults:
        update_readme(args.readme, text)
    if faults:
        print("\nbench: FAILED: the benchmark found faults:", file=sys.stderr)
        for fault in faults:
            print(f"  - {fault}", file=sys.stderr)
        return 1
    return 0


def update_readme(path, text, section="figures"):
    begin, end = f"<!-- {section}:begin -->", f"<!-- {section}:end -->"
    with open(path) as f:
        readme = f.read()
    if begin not in readme or end not in readme:
        raise BenchFailure(f"{path} lacks the markers {begin} and {end}")
    head, rest = readme.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(path, "w") as f:
        f.write(f"{head}{begin}\n```\n{text}```\n{end}{tail}")
    print(f"bench: figures written into {path}")


if __name__ == "__main__":
    sys.exit(main())
