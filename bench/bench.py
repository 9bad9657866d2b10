"""Side-by-side benchmark of vexlor against the fetch floor, two peer parsers and its own parser.

Run through ./scripts/bench, which builds the binaries and installs the tools first. For each
page it runs every tool once as a warm-up and then --runs times, alternating the tools run by
run, and measures each run's wall time, CPU time (user + sys) and peak resident memory from the
child's rusage. The tools are vexlor, curl, the parse5 and BeautifulSoup peers, and the bare
parses of the page file: ours, libgumbo's, and on Node parse5's, htmlparser2's and
html-rewriter-wasm's. Then the bare parses run on the hostile shapes at 1, 2 and 4 MiB. It
prints medians and spreads, the ratios of vexlor to each other tool, the bare parses' speeds,
the shapes' times and growth per doubling, and a summary of the targets. It never asserts
times: the exit status is non-zero only when a run fails or when vexlor's report disagrees with
the parse5 peer (a correctness fault in one of the two).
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
# Default runs per tool: pages under this size get 5, larger ones (the 50 MB pages) 3.
SMALL_PAGE = 10 * MB
# A tool whose warm-up takes longer (wall seconds) is slow: its warm-up counts as its first
# measured run (a cold start is lost in so long a run) and it runs one time fewer.
SLOW_RUN = 20
SHAPE_SIZES_MIB = (1, 2, 4)
# Pages from this size (the 50 MB pages) are also fetched by curl into a file in tmpfs: the floor
# of a reader that keeps the page, which pays for fresh memory as vexlor does.
KEPT_PAGE_FROM = 40 * MB
# The bare parses: (tool key, short name). The first is ours.
BARE = (("floor", "ours"), ("gumbo", "libgumbo"), ("parse5bare", "parse5"),
        ("htmlparser2", "htmlparser2"), ("rewriter", "html-rewriter-wasm"))
# The Node peers of the bare parse: (tool key, script, npm package). scripts/bench installs the
# packages, at the versions it pins, into the work folder.
NODE_PEERS = (("parse5bare", "peer_parse5.mjs", "parse5"),
              ("htmlparser2", "peer_htmlparser2.mjs", "htmlparser2"),
              ("rewriter", "peer_html_rewriter.mjs", "html-rewriter-wasm"))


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
        self.result = None  # what the tool printed, read back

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

    def __init__(self, pages_dir, work_dir, certificates=None):
        self.pages_dir = pages_dir
        self.dir = os.path.join(work_dir, "nginx")
        self.certificates = certificates
        self.proc = None
        self.port = None
        self.tls_port = None  # https with the tests' localhost certificate; nginx only
        self.kind = None

    def tls_server(self, tls_port):
        if not self.certificates or tls_port is None:
            return ""
        return f"""  server {{
    listen 127.0.0.1:{tls_port} ssl;
    ssl_certificate {self.certificates}/localhost.pem;
    ssl_certificate_key {self.certificates}/localhost.key;
    root {self.pages_dir};
    location / {{ }}
  }}
"""

    def nginx_config(self, port, tls_port=None):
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
{self.tls_server(tls_port)}}}
"""

    def start(self):
        os.makedirs(os.path.join(self.dir, "tmp"), exist_ok=True)
        nginx = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx")
                                           else None)
        if nginx:
            for _ in range(3):
                port = free_port()
                tls_port = free_port() if self.certificates else None
                conf = os.path.join(self.dir, "nginx.conf")
                with open(conf, "w") as f:
                    f.write(self.nginx_config(port, tls_port))
                self.proc = subprocess.Popen(
                    [nginx, "-p", self.dir, "-c", conf, "-e", os.path.join(self.dir, "error.log")],
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                    start_new_session=True)
                if wait_for_port(port, self.proc) and (
                        tls_port is None or wait_for_port(tls_port, self.proc)):
                    self.port, self.kind = port, "nginx " + nginx_version(nginx)
                    self.tls_port = tls_port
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

    def tls_url(self, name):
        return f"https://localhost:{self.tls_port}/{name}"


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


def gumbo_text(text):
    return "".join("\ufffd" if 0x80 <= ord(c) <= 0x9F else c for c in text)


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
    def __init__(self, key, label, argv_for, timeout_for, env=None, cwd=None, after=None):
        self.key = key
        self.label = label
        self.argv_for = argv_for
        self.timeout_for = timeout_for
        self.env = env
        self.cwd = cwd
        self.after = after  # called after each run, outside the measured time


def base_timeout(page):
    return 60 + 4 * page["size"] / MB


def bare_tools(args):
    """The bare parses of a page file; libgumbo's only when its program was built."""
    tools = [Tool("floor", "bare parse (ours)", lambda p: [args.floor, p["path"]], base_timeout)]
    if args.gumbo:
        tools.append(Tool("gumbo", "bare parse (libgumbo)", lambda p: [args.gumbo, p["path"]],
                          base_timeout))
    names = dict(BARE)
    for key, script, _ in NODE_PEERS:
        peer = os.path.join(args.work, script)
        tools.append(Tool(key, f"bare parse ({names[key]})",
                          lambda p, peer=peer: ["node", "--max-old-space-size=8192", peer,
                                                "--file", p["path"]],
                          base_timeout, cwd=args.work))
    return tools


def make_tools(args, server):
    vexlor_env = dict(os.environ, LC_ALL="C.UTF-8")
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
    ] + bare_tools(args)


def tmpfs_folder():
    """A folder on a tmpfs (memory) file system for curl's kept copy of the page, or None."""
    candidates = ["/dev/shm", os.environ.get("XDG_RUNTIME_DIR", "")]
    try:
        with open("/proc/mounts") as f:
            mounts = {fields[1]: fields[2] for fields in (line.split() for line in f)
                      if len(fields) >= 3}
    except OSError:
        return None
    for folder in candidates:
        if folder and mounts.get(folder) == "tmpfs" and os.access(folder, os.W_OK):
            return folder
    return None


def kept_page_tools(server, folder):
    """curl writing the page into a file in tmpfs, the file removed after each run (so every run
    writes to fresh memory, as vexlor's page text does)."""
    if folder is None:
        return []
    target = os.path.join(folder, f"vexlor-bench-{os.getpid()}.html")

    def remove(_page):
        try:
            os.unlink(target)
        except FileNotFoundError:
            pass

    return [Tool("curl-tmpfs", "curl to tmpfs",
                 lambda p: ["curl", "-s", "-o", target, "-w", "%{http_code} %{size_download}\n",
                            server.url(p["file"])], base_timeout, after=remove)]


# The https fetches: of the long page only, vexlor whole and the client's fetch alone, each over
# http and https, and the client's transfer alone (the fetch without the decoding into page
# text) over https, beside curl's https fetch.
HTTPS_PAGE = "long"


def https_tools(args, server):
    if server.tls_port is None or not args.fetch:
        return []
    trusted = dict(os.environ, LC_ALL="C.UTF-8",
                   SSL_CERT_FILE=os.path.join(args.certificates, "root-ca.pem"))
    return [
        Tool("vexlor-https", "vexlor over https",
             lambda p: [args.vexlor, server.tls_url(p["file"]), "-s"],
             lambda p: base_timeout(p) + 0.01 * p["visited"], env=trusted),
        Tool("fetch-http", "fetch alone, http", lambda p: [args.fetch, "--get",
                                                           server.url(p["file"])],
             base_timeout, env=trusted),
        Tool("fetch-https", "fetch alone, https",
             lambda p: [args.fetch, "--get", server.tls_url(p["file"])], base_timeout,
             env=trusted),
        Tool("transfer-https", "transfer alone, https",
             lambda p: [args.fetch, "--transfer", server.tls_url(p["file"])], base_timeout,
             env=trusted),
        Tool("curl-https", "curl over https",
             lambda p: ["curl", "-s", "--cacert", os.path.join(args.certificates, "root-ca.pem"),
                        "-o", "/dev/null", "-w", "%{http_code} %{size_download}\n",
                        server.tls_url(p["file"])], base_timeout),
    ]


def runs_for(page, args):
    if args.runs:
        return args.runs
    return 5 if page["size"] < SMALL_PAGE else 3


def measure_page(page, tools, args, log):
    samples = {t.key: [] for t in tools}
    problems = []
    scratch = os.path.join(args.work, "runs")
    os.makedirs(scratch, exist_ok=True)
    results = {}
    peer = next(t for t in tools if t.key == "parse5")
    runs = runs_for(page, args)
    slow = set()
    attempts = {t.key: 0 for t in tools}
    for round_number in range(runs + 1):
        if round_number == 0:
            # The parse5 peer warms up first: its counts give the number of elements vexlor
            # visits, which fixes the design pauses and vexlor's time-out.
            order = [peer] + [t for t in tools if t is not peer]
        else:
            # Alternate: each round starts one tool further on, so no tool always follows
            # another.
            order = tools[round_number % len(tools):] + tools[:round_number % len(tools)]
        for tool in order:
            if tool.key in slow and attempts[tool.key] >= max(1, runs - 1):
                continue
            sample = run_measured(tool.argv_for(page), tool.timeout_for(page), scratch,
                                  env=tool.env, cwd=tool.cwd)
            if tool.after:
                tool.after(page)
            if round_number == 0 and sample.wall > SLOW_RUN:
                slow.add(tool.key)
            measured = round_number > 0 or tool.key in slow
            if measured:
                attempts[tool.key] += 1
            tag = ("warm-up" if not measured else
                   f"run {attempts[tool.key]}" + (" (slow: no separate warm-up)"
                                                  if round_number == 0 else ""))
            log(f"  {page['kind']:8} {tag:8} {tool.key:10} wall {sample.wall * 1000:9.1f} ms  "
                f"cpu {sample.cpu * 1000:9.1f} ms  rss {sample.rss / MB:8.1f} MB"
                + ("" if sample.ok else f"  FAILED (status {sample.status}"
                   f"{', timed out' if sample.timed_out else ''})"))
            if tool is peer and "visited" not in page:
                if not sample.ok:
                    raise BenchFailure(f"the parse5 peer failed on {page['kind']}: "
                                       f"{sample.stderr.decode('utf-8', 'replace')[-2000:]}")
                ref = parse_json_line(sample, "parse5")
                page["visited"] = sum(ref[k][0] for k in SRC_TYPES)
                page["with_src"] = sum(ref[k][1] for k in SRC_TYPES)
            if not sample.ok:
                problems.append(f"{page['kind']}: {tool.label} {tag} failed with status "
                                f"{sample.status}"
                                f"{' after its time-out' if sample.timed_out else ''}"
                                f": {sample.stderr.decode('utf-8', 'replace')[-1500:]}"
                                f"{sample.stdout.decode('utf-8', 'replace')[-1500:]}")
                continue
            try:
                sample.result = read_result(tool.key, sample)
                results.setdefault(tool.key, []).append(sample.result)
            except BenchFailure as failure:
                problems.append(f"{page['kind']}: {tool.label} {tag}: {failure}")
                continue
            if measured:
                samples[tool.key].append(sample)
    return samples, results, problems


# The tools that print curl's "%{http_code} %{size_download}".
CURL_LIKE = ("curl", "curl-tmpfs", "curl-https", "fetch-http", "fetch-https", "transfer-https")


def read_result(key, sample):
    if key in ("vexlor", "vexlor-https"):
        return parse_vexlor_report(sample.stdout)
    if key in CURL_LIKE:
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
    for got in results.get("parse5bare", [])[:1]:
        for d in differences(reference, got, keys + ("bytes",)):
            notes.append(f"{page['kind']}: parse5's bare parse differs from the parse5 peer: {d}")
    # Neither builds the standard's tree (htmlparser2 has its own rules, html-rewriter-wasm builds
    # none and gives texts as written, character references and all): their differences are
    # shown, not counted as faults.
    names = dict(BARE)
    for key in ("htmlparser2", "rewriter"):
        name = names[key]
        for got in results.get(key, [])[:1]:
            for d in differences(reference, got, keys + ("bytes",)):
                notes.append(f"{page['kind']}: {name} differs from parse5: {d}")
    for got in results.get("gumbo", [])[:1]:
        # libgumbo 0.10.1 turns the characters U+0080 to U+009F into U+FFFD (the page's title
        # holds two); the title is compared after the same replacement.
        for d in differences(reference, got, keys + ("bytes",), transform_title=gumbo_text):
            notes.append(f"{page['kind']}: libgumbo differs from parse5: {d}")
    for key in CURL_LIKE:
        for got in results.get(key, [])[:1]:
            if got["bytes"] != page["size"]:
                faults.append(f"{page['kind']}: {key} received {got['bytes']} of {page['size']} "
                              "bytes")
    for got in results.get("vexlor-https", [])[:1]:
        if got.get("code") != 200 or got.get("bytes") != page["size"]:
            faults.append(f"{page['kind']}: vexlor over https got code {got.get('code')} and "
                          f"{got.get('bytes')} of {page['size']} bytes")
    return faults, notes


def medians(samples):
    """{tool key: (wall, CPU, peak RSS)} medians of the tools with successful runs."""
    return {k: (med([x.wall for x in s]), med([x.cpu for x in s]), med([x.rss for x in s]))
            for k, s in samples.items() if s}


def page_summary(page, tools, samples, results):
    lines = []
    size_mb = page["size"] / MB
    ref = results.get("parse5", [{}])[0]
    runs = max((len(s) for s in samples.values()), default=0)
    fewer = [f"{t.label} {len(samples[t.key])}" for t in tools if 0 < len(samples[t.key]) < runs]
    lines.append(f"== {page['kind']}: {page['size']} bytes ({size_mb:.2f} MB), sha256 "
                 f"{page['sha256'][:16]}, {page['visited']} elements in the SRC collections, "
                 f"{page['with_src']} with SRC; {runs} run{'s' if runs != 1 else ''} per tool"
                 + (f" ({', '.join(fewer)}: slow, warm-up counted)" if fewer else ""))
    if ref:
        counts = " ".join(f"{k} {ref[k][0]}/{ref[k][1]}" for k in SRC_TYPES)
        others = " ".join(f"{k} {ref[k]}" for k in OTHER_COUNTS)
        lines.append(f"   report: {counts} (length/with SRC); {others}")
    width = max([22] + [len(t.label) for t in tools])
    header = (f"   {'tool':<{width}} {'wall ms: median (min-max)':<30} "
              f"{'CPU ms: median (min-max)':<30} {'peak RSS MB: median (min-max)':<30}")
    lines.append(header)
    for tool in tools:
        s = samples[tool.key]
        if not s:
            lines.append(f"   {tool.label:<{width}} no successful run")
            continue
        lines.append(f"   {tool.label:<{width}} {fmt_range([x.wall for x in s], 1000, 1):<30} "
                     f"{fmt_range([x.cpu for x in s], 1000, 1):<30} "
                     f"{fmt_range([x.rss for x in s], 1 / MB, 1):<30}")
    m = medians(samples)
    if "vexlor" in m:
        vw, vc, vr = m["vexlor"]
        for tool in tools:
            if tool.key not in ("curl", "curl-tmpfs", "parse5", "bs4", "floor"):
                continue
            if tool.key not in m:
                continue
            ow, oc, orss = m[tool.key]
            lines.append(f"   vexlor / {tool.label:<20} wall {ratio(vw, ow):6.2f}x   CPU "
                         f"{ratio(vc, oc):6.2f}x   peak RSS {ratio(vr, orss):6.2f}x")
        pauses = (EXIT_PAUSE_MS + PAUSE_PER_ELEMENT_MS * page["visited"]) / 1000
        lines.append(f"   vexlor: CPU throughput {size_mb / vc if vc else float('inf'):.1f} MB per "
                     f"CPU second; peak RSS {vr / page['size']:.1f}x the page; wall "
                     f"{vw * 1000:.0f} ms of which design pauses {pauses * 1000:.0f} ms, rest "
                     f"{(vw - pauses) * 1000:.0f}"
                     " ms")
    bare = [(key, name) for key, name in BARE if key in m]
    if bare:
        speeds = ", ".join(f"{name} {size_mb / m[key][1]:.1f}" for key, name in bare)
        lines.append(f"   bare parse: page MB per CPU second {speeds}")
        in_process = []
        for key, name in bare:
            values = [x.result["cpu_ms"] for x in samples[key] if "cpu_ms" in x.result]
            if values:
                in_process.append(f"{name} {med(values):.0f} ms")
        if in_process:
            lines.append(f"   bare parse: CPU of decoding, parse, counts and freeing alone (in "
                         f"process): {', '.join(in_process)}")
        if "floor" in m:
            for key, name in bare[1:]:
                lines.append(f"   bare parse: ours at {ratio(m[key][1], m['floor'][1]):.2f}x "
                             f"{name}'s speed (CPU), peak RSS "
                             f"{ratio(m['floor'][2], m[key][2]):.2f}x {name}'s")
    return lines


def verdict(holds):
    return "holds" if holds else "does not hold"


def curl_null_ratio(m, vc):
    """The text that gives vexlor's CPU as a multiple of curl's to /dev/null ("; 4.40x ...")."""
    if "curl" not in m:
        return ""
    cc = m["curl"][1]
    return f"; {ratio(vc, cc):.2f}x curl's to /dev/null {cc * 1000:.0f} ms"


def target_lines(pages_done, shapes_done, args):
    lines = ["== targets (figures only; the benchmark asserts no times)"]
    for page, samples in pages_done:
        m = medians(samples)
        kind = page["kind"]
        size_mb = page["size"] / MB
        if "vexlor" in m:
            vw, vc, vr = m["vexlor"]
            goal = {"long": 300, "dense": 100}.get(kind)
            if goal:
                lines.append(f"   {kind}: vexlor end to end {size_mb / vc:.1f} MB per CPU second, "
                             f"at least {goal}: {verdict(size_mb / vc >= goal)}")
            # End to end beside the fetch alone: CPU as a multiple of curl's into a file in
            # tmpfs (the floor of a reader that keeps the page), and of curl's to /dev/null beside
            # it; peak as a multiple of the page.
            ceilings = {"long": (1.2, 1.5), "dense": (5, 3)}.get(kind)
            if ceilings and "curl-tmpfs" in m:
                kc = m["curl-tmpfs"][1]
                lines.append(f"   {kind}: vexlor CPU {vc * 1000:.0f} ms at most {ceilings[0]:g} x "
                             f"curl's to tmpfs {kc * 1000:.0f} ms: "
                             f"{verdict(vc <= ceilings[0] * kc)} ({ratio(vc, kc):.2f}x"
                             f"{curl_null_ratio(m, vc)})")
            elif ceilings and "curl" in m:
                lines.append(f"   {kind}: vexlor CPU {vc * 1000:.0f} ms; curl to tmpfs not "
                             f"measured, its target unknown ({curl_null_ratio(m, vc)[2:]})")
            if ceilings:
                lines.append(f"   {kind}: vexlor peak RSS at most {ceilings[1]:g} x the page: "
                             f"{verdict(vr <= ceilings[1] * page['size'])} "
                             f"({vr / page['size']:.2f}x)")
        if "floor" in m and "gumbo" in m and page["size"] >= 40 * MB:
            speedup = m["gumbo"][1] / m["floor"][1]
            lines.append(f"   {kind}: bare parse ours {size_mb / m['floor'][1]:.1f} MB/CPU s, "
                         f"{speedup:.2f}x libgumbo's {size_mb / m['gumbo'][1]:.1f}, at least 10x: "
                         f"{verdict(speedup >= 10)}")
        if "vexlor" not in m:
            continue
        if kind == "long":
            lines.append(f"   {kind}: vexlor peak RSS {vr / MB:.0f} MB at most 4 x page = "
                         f"{4 * size_mb:.0f} MB: {verdict(vr <= 4 * page['size'])} "
                         f"({vr / page['size']:.1f}x)")
        if page["size"] >= 40 * MB:
            lines.append(f"   {kind}: vexlor peak RSS {vr / MB:.0f} MB at most 12 x page = "
                         f"{12 * size_mb:.0f} MB: {verdict(vr <= 12 * page['size'])} "
                         f"({vr / page['size']:.1f}x)")
            for peer, label in (("parse5", "parse5"), ("bs4", "BeautifulSoup+lxml")):
                if peer in m:
                    lines.append(f"   {kind}: vexlor CPU {vc:.2f} s below {label} "
                                 f"{m[peer][1]:.2f} s: {verdict(vc < m[peer][1])}")
            if "floor" in m and "curl" in m:
                floor_curl = m["floor"][1] + m["curl"][1]
                kept = ""
                if "curl-tmpfs" in m:
                    floor_kept = m["floor"][1] + m["curl-tmpfs"][1]
                    kept = (f"; with curl to tmpfs {m['curl-tmpfs'][1]:.2f} s: "
                            f"{vc / floor_kept:.2f}x")
                lines.append(f"   {kind}: vexlor CPU {vc:.2f} s at most 1.3 x (bare parse "
                             f"{m['floor'][1]:.2f} s + curl {m['curl'][1]:.2f} s) = "
                             f"{1.3 * floor_curl:.2f} s: {verdict(vc <= 1.3 * floor_curl)} "
                             f"({vc / floor_curl:.2f}x{kept})")
        if "fetch-https" in m and "curl-https" in m:
            fc, cc = m["fetch-https"][1], m["curl-https"][1]
            lines.append(f"   {kind}: https fetch alone CPU {fc:.2f} s at most 1.2 x curl's https "
                         f"CPU {cc:.2f} s = {1.2 * cc:.2f} s: {verdict(fc <= 1.2 * cc)} "
                         f"({ratio(fc, cc):.2f}x; wall {m['fetch-https'][0]:.2f} s against "
                         f"{m['curl-https'][0]:.2f} s)")
            if "transfer-https" in m:
                tc = m["transfer-https"][1]
                lines.append(f"   {kind}: https transfer alone (the fetch without the decoding "
                             f"into page text, which curl does not make) CPU {tc:.2f} s at most "
                             f"1.2 x curl's https CPU {cc:.2f} s = {1.2 * cc:.2f} s: "
                             f"{verdict(tc <= 1.2 * cc)} ({ratio(tc, cc):.2f}x)")
            if "fetch-http" in m and "curl" in m:
                ours = fc - m["fetch-http"][1]
                theirs = cc - m["curl"][1]
                lines.append(f"   {kind}: TLS adds {ours:.2f} s CPU to the fetch alone and "
                             f"{theirs:.2f} s to curl's; vexlor whole over https "
                             f"{m['vexlor-https'][1] if 'vexlor-https' in m else float('nan'):.2f}"
                             f" s CPU against {vc:.2f} s over http")
        if kind == "typical":
            pauses = (EXIT_PAUSE_MS + PAUSE_PER_ELEMENT_MS * page["visited"]) / 1000
            lines.append(f"   {kind}: vexlor wall {vw * 1000:.0f} ms at most pauses "
                         f"{pauses * 1000:.0f} ms + 50 ms = {pauses * 1000 + 50:.0f} ms: "
                         f"{verdict(vw <= pauses + 0.050)}")
    for shape in shapes_done:
        first, growth = shape_targets(shape)
        lines.append(f"   shape {shape['name']}: ours {first}; {growth}")
    return lines


# ---------------------------------------------------------------------------------------------
# Hostile shapes


def measure_shapes(args, names, log):
    """Runs the bare parses on each shape at 1, 2 and 4 MiB. Returns (shapes, faults, notes);
    each shape is {"name", "pieces": {MiB: count}, "times": {tool key: {MiB: ms or a word}}}."""
    folder = os.path.join(args.work, "shapes")
    scratch = os.path.join(args.work, "runs")
    os.makedirs(folder, exist_ok=True)
    os.makedirs(scratch, exist_ok=True)
    tools = bare_tools(args)
    done, faults, notes = [], [], []
    for name in names:
        shape = {"name": name, "pieces": {}, "times": {}}
        paths = {}
        for mib in SHAPE_SIZES_MIB:
            paths[mib], _, shape["pieces"][mib] = pages.ensure_shape(name, mib, folder)
        for tool in tools:
            times = shape["times"][tool.key] = {}
            for mib in SHAPE_SIZES_MIB:
                if any(isinstance(t, str) for t in times.values()):
                    times[mib] = "skipped"
                    continue
                values = []
                for _ in range(args.shape_runs):
                    sample = run_measured(tool.argv_for({"path": paths[mib]}), args.shape_timeout,
                                          scratch, cwd=tool.cwd)
                    if sample.timed_out:
                        times[mib] = "time-out"
                        break
                    try:
                        if not sample.ok:
                            raise BenchFailure(f"status {sample.status}: "
                                               f"{sample.stderr.decode('utf-8', 'replace')[-500:]}")
                        values.append(float(parse_json_line(sample, tool.label)["cpu_ms"]))
                    except (BenchFailure, KeyError) as failure:
                        times[mib] = "failed"
                        problem = f"shape {name} at {mib} MiB: {tool.label} failed: {failure}"
                        (faults if tool.key == "floor" else notes).append(problem)
                        break
                    # A run of a second or more varies little: one is enough.
                    if sample.wall >= 1.0:
                        break
                if mib not in times:
                    # Other work on the machine only adds to a run's time: the least is the
                    # parser's own.
                    times[mib] = min(values)
                shown = times[mib] if isinstance(times[mib], str) else f"{times[mib]:.1f} ms"
                log(f"  shape {name:26} {mib} MiB {tool.key:10} {shown}")
        done.append(shape)
    return done, faults, notes


def growths(times):
    """Time per doubling of the size: 2 MiB over 1 MiB, 4 MiB over 2 MiB (None where unknown)."""
    out = []
    for small, large in zip(SHAPE_SIZES_MIB, SHAPE_SIZES_MIB[1:]):
        a, b = times.get(small), times.get(large)
        ok = isinstance(a, float) and isinstance(b, float) and a > 0
        out.append(b / a if ok else None)
    return out


def shape_targets(shape):
    """The targets of our parser on one shape: under 50 ms at 1 MiB, at most 2.2x per doubling."""
    times = shape["times"].get("floor", {})
    first = times.get(SHAPE_SIZES_MIB[0])
    if isinstance(first, float):
        first_text = f"{first:.1f} ms at 1 MiB, under 50 ms: {verdict(first < 50)}"
    else:
        first_text = f"{first or 'no run'} at 1 MiB, under 50 ms: {verdict(False)}"
    g = growths(times)
    if all(x is not None for x in g):
        growth_text = (f"growth {', '.join(f'{x:.2f}x' for x in g)} per doubling, at most 2.2x: "
                       f"{verdict(max(g) <= 2.2)}")
    else:
        growth_text = f"growth per doubling unknown, at most 2.2x: {verdict(False)}"
    return first_text, growth_text


def shape_lines(shapes_done, args):
    runs = f"least of up to {args.shape_runs} runs" if args.shape_runs > 1 else "one run"
    lines = [f"== hostile shapes: bare parse CPU ms in process ({runs}) at 1, 2 and 4 MiB and "
             f"growth per doubling; a run over {args.shape_timeout:g} s wall is a time-out and the "
             "larger sizes are then skipped"]
    lines.append(f"   {'shape':<28} {'parser':<18} {'1 MiB':>10} {'2 MiB':>10} {'4 MiB':>10} "
                 f"{'1->2':>6} {'2->4':>6}   targets of ours")
    for shape in shapes_done:
        piece = pages.SHAPES[shape["name"]][0](0)
        if piece.startswith(" a0"):
            piece = "aN=x"
        keys = [(k, n) for k, n in BARE if k in shape["times"]]
        for i, (key, name) in enumerate(keys):
            left = (shape["name"] if i == 0 else
                    f"  {piece} x {shape['pieces'][SHAPE_SIZES_MIB[0]]:,}" if i == 1 else "")
            times = shape["times"][key]
            cells = [(f"{times[m]:.1f}" if isinstance(times[m], float) else times[m])
                     for m in SHAPE_SIZES_MIB]
            g = [f"{x:.2f}" if x is not None else "-" for x in growths(times)]
            line = f"   {left:<28} {name:<18} " + " ".join(f"{c:>10}" for c in cells)
            line += " " + " ".join(f"{x:>6}" for x in g)
            if key == "floor":
                first, g = times.get(SHAPE_SIZES_MIB[0]), growths(times)
                fast = isinstance(first, float) and first < 50
                linear = all(x is not None for x in g) and max(g) <= 2.2
                line += f"   < 50 ms: {verdict(fast)}; <= 2.2x: {verdict(linear)}"
            lines.append(line)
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

    def package_version(package):
        try:
            with open(os.path.join(args.work, "node_modules", package, "package.json")) as f:
                return json.load(f)["version"]
        except (OSError, ValueError, KeyError):
            return "?"

    node_peers = ", ".join(f"{package} {package_version(package)}"
                           for _, _, package in NODE_PEERS)
    import bs4  # noqa: PLC0415 (Debian's python3-bs4, present when the peer runs)
    import lxml.etree  # noqa: PLC0415

    gumbo = (f"libgumbo {version(['pkg-config', '--modversion', 'gumbo'])} (max_errors 0)"
             if args.gumbo else "libgumbo not built (pkg-config found no gumbo)")
    served = f"; server: {server.kind} on 127.0.0.1" if server.kind else ""
    return [
        f"machine: {os.cpu_count()} CPUs, {platform_cpu()}{served}",
        f"tools: {' '.join(version(['curl', '--version']).split()[:2])}; node "
        f"{version(['node', '--version'])} with {node_peers}; python "
        f"{sys.version.split()[0]} with bs4 {bs4.__version__} on lxml {lxml.etree.__version__}; "
        f"{gumbo}",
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
    parser.add_argument("--gumbo", help="libgumbo's bare-parse program (left out when not given)")
    parser.add_argument("--launcher", required=True, help="the measuring launcher")
    parser.add_argument("--fetch", help="the fetch bench program, for the https fetches")
    parser.add_argument("--certificates", help="tests/certificates, for the https server")
    parser.add_argument("--work", required=True, help="scratch folder (git-ignored)")
    parser.add_argument("--pages",
                        help=f"page kinds, comma-separated, from {', '.join(pages.KINDS)}, or "
                             f"none (default: all; given alone it leaves out the shapes)")
    parser.add_argument("--runs", type=int,
                        help="measured runs per tool and page (default: 5 on pages under 10 MB, "
                             "3 on the larger ones)")
    parser.add_argument("--shapes",
                        help="hostile shapes, comma-separated parts of their names, all, or none "
                             "(default: all, or none when --pages is given)")
    parser.add_argument("--shapes-only", action="store_true",
                        help="only the hostile shapes: the same as --pages none --shapes all")
    parser.add_argument("--shape-timeout", type=float, default=20.0,
                        help="seconds of wall time after which a shape's run is a time-out")
    parser.add_argument("--shape-runs", type=int, default=5,
                        help="runs per parser, shape and size at most; a run of 1 s or more is "
                             "not repeated")
    parser.add_argument("--readme", help="replace the figures in this README with this run's")
    parser.add_argument("--quiet", action="store_true", help="no line per run")
    args = parser.parse_args()
    if args.runs is not None and args.runs < 1:
        parser.error("--runs must be at least 1")
    if args.shape_runs < 1 or args.shape_timeout <= 0:
        parser.error("--shape-runs and --shape-timeout must be positive")
    for name in ("vexlor", "floor", "launcher", "work", "gumbo", "fetch", "certificates"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    for name in ("vexlor", "floor", "launcher", "gumbo", "fetch"):
        if getattr(args, name) and not os.access(getattr(args, name), os.X_OK):
            parser.error(f"--{name}: {getattr(args, name)} is not an executable")
    global LAUNCHER
    LAUNCHER = args.launcher
    if args.shapes_only:
        args.pages, args.shapes = "none", args.shapes or "all"
    if args.shapes is None:
        args.shapes = "none" if args.pages else "all"
    kinds = [k for k in (args.pages or ",".join(pages.DEFAULT_KINDS)).split(",")
             if k and k != "none"]
    for k in kinds:
        if k not in pages.KINDS:
            parser.error(f"unknown page kind {k}")
    shape_names = []
    for part in args.shapes.split(","):
        if part == "none" or not part:
            continue
        found = [n for n in pages.SHAPES if part == "all" or part in n]
        if not found:
            parser.error(f"no shape's name holds {part!r}; shapes: {', '.join(pages.SHAPES)}")
        shape_names += [n for n in found if n not in shape_names]
    if not kinds and not shape_names:
        parser.error("nothing to measure: no page and no shape")

    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, on_signal)

    pages_dir = os.path.join(args.work, "pages")
    os.makedirs(pages_dir, exist_ok=True)
    # The peers' scripts run from the work folder, where node_modules is; the two that build a
    # tree share the counting walk of peer_counts.mjs.
    for script in [s for _, s, _ in NODE_PEERS] + ["peer_counts.mjs"]:
        shutil.copy(os.path.join(HERE, script), os.path.join(args.work, script))

    def log(line):
        if not args.quiet:
            print(line, flush=True)

    server = Server(pages_dir, args.work, args.certificates)
    output = []
    faults, notes = [], []
    pages_done, shapes_done = [], []
    page_list, kept = [], []
    try:
        page_list = []
        for kind in kinds:
            log(f"bench: page {kind} ...")
            path, size, digest = pages.ensure_page(kind, pages_dir)
            page_list.append({"kind": kind, "path": path, "file": os.path.basename(path),
                              "size": size, "sha256": digest})
        if page_list:
            server.start()
        output += describe_tools(args, server)
        if page_list:
            tools = make_tools(args, server)
            kept = kept_page_tools(server, tmpfs_folder())
            if not kept and any(p["size"] >= KEPT_PAGE_FROM for p in page_list):
                notes.append("no writable tmpfs folder (/dev/shm, $XDG_RUNTIME_DIR): curl's "
                             "fetch into a kept file is left out")
        for page in page_list:
            # curl to tmpfs beside curl to /dev/null on the large pages.
            page_tools = tools[:2] + (kept if page["size"] >= KEPT_PAGE_FROM else []) + tools[2:]
            page_tools += https_tools(args, server) if page["kind"] == HTTPS_PAGE else []
            samples, results, problems = measure_page(page, page_tools, args, log)
            page_faults, page_notes = cross_check(page, results)
            faults += problems + page_faults
            notes += page_notes
            pages_done.append((page, samples))
            summary = page_summary(page, page_tools, samples, results)
            output += summary
            log("\n".join(summary))
        server.stop()
        if shape_names:
            log("bench: hostile shapes ...")
            shapes_done, shape_faults, shape_notes = measure_shapes(args, shape_names, log)
            faults += shape_faults
            notes += shape_notes
            output += shape_lines(shapes_done, args)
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
        for tool in kept:
            tool.after(None)

    if args.fetch and any(p["kind"] == HTTPS_PAGE for p, _ in pages_done):
        # What setting up TLS costs each fetch: many small https fetches in a row, each with a
        # client of its own as every cycle has.
        r = subprocess.run([args.fetch, "--tls-repeat", "100"], capture_output=True, text=True,
                           timeout=300)
        line = (r.stdout.strip() or r.stderr.strip() or "no output").splitlines()[0]
        output.append(f"== {line}")
        log(output[-1])

    output += target_lines(pages_done, shapes_done, args)
    if pages_done:
        output.append(f"== cross-check of vexlor's report against parse5 "
                      f"({', '.join(p['kind'] for p, _ in pages_done)}): "
                      f"{'FAILED' if faults else 'agrees on every page'}")
    elif faults:
        output.append("== FAILED: see the faults below")
    output += [f"   note: {n}" for n in notes]
    stamp = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    if not pages_done:
        runs = "hostile shapes only"
    elif args.runs:
        runs = (f"{args.runs} run{'s' if args.runs != 1 else ''} per tool and page after one "
                "warm-up, tools alternating run by run")
    else:
        runs = ("5 runs per tool on pages under 10 MB, 3 on the larger ones, after one warm-up, "
                "tools alternating run by run")
    output.insert(0, f"vexlor benchmark, {stamp}: {runs}")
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
