"""Benchmark of many pages of one host at once. Prints figures only; run through
./scripts/bench --many [--runs N] [--quiet].

400 pages of about 20 KB each (bench/pages.py's markup: style sheets, scripts, images, links, a
form, a template), each at its own path of one host, are served on 127.0.0.1 by a server in this
process that waits 50 ms before each answer and keeps HTTP/1.1 connections alive; then the same
over https with the tests' localhost certificate (tests/certificates; the clients trust its root
through SSL_CERT_FILE, --cacert or REQUESTS_CA_BUNDLE). The list of their addresses goes to:

- curl -Z --parallel-max 16, every page to /dev/null: the fetch floor, it parses nothing;
- vexlor -j --parallel=16 --per-host=16, reading the list from standard input;
- vexlor -j one page at a time (--parallel=1 where the build has it): the reference objects, run
  once per scheme (it takes 400 times the wait);
- GNU parallel with 16 jobs of vexlor -j, each on a block of 25 lines;
- a Python script with requests and BeautifulSoup (lxml) in 16 threads, a requests.Session per
  thread (bench/peer_json_report.py's fields for each page).

For each tool: pages per second (pages over wall time), CPU per page (user + sys of the tool and
every process it waited for, from the launcher's rusage), and what the server counted during its
run: connections accepted, the most open at once, requests, and over https the handshakes that
resumed a TLS session. Then the targets: vexlor's parallel run at least 0.9 times curl's pages per
second, at most 3 times its CPU per page.

A build without the parallel engine (vexlor notes --parallel=16 as an ignored argument or refuses
it) is measured all the same: the parallel row is then the one-at-a-time run, and the figures say
that the parallel run is not available in this build.

Checks, each a failure of the bench (exit status 1) when it does not hold: every tool exits with
0 and the server saw each page requested exactly once in each run; every vexlor run and the
script write one line per page, each page exactly once; the parallel run's objects equal the
reference's, sorted by index (by url where the lines have no index), elapsed_ms and wire_bytes
aside, and each index names its line of the list; GNU parallel's objects equal the reference's
(by url, the index aside: each job counts its own block); curl got 200 and the page's bytes for
every page. No time is asserted.

`python3 many_pages.py --peer [--threads N] < urls.txt` runs the Python script alone.
"""

import argparse
import asyncio
import collections
import json
import os
import queue
import ssl
import statistics
import subprocess
import sys
import threading
import time

import bench
import pages

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PAGE_COUNT = 400
PAGE_BYTES = 20 * 1000
WAIT_SECONDS = 0.05
JOBS = 16
# Fields that tell how a fetch went rather than what the page holds: they differ run by run.
TIMING_FIELDS = ("elapsed_ms", "wire_bytes")
PARALLEL = "vexlor --parallel"
SEQUENTIAL = "vexlor one at a time"
CURL = "curl -Z"
GNU_PARALLEL = "GNU parallel"
PEER = "requests+bs4"


# ---------------------------------------------------------------------------------------------
# The pages and the server


def page_bytes(n):
    """The n-th page: about PAGE_BYTES of an article, its own title and SRC values."""
    w = pages.Writer(seed=f"vexlor-many-{n}-{pages.GENERATOR_VERSION}")
    pages.head(w, f"many {n}")
    pages.navigation(w, 12)
    w.add(f"<main>\n<article>\n<h1>{n}: {w.words(3, 7)}</h1>\n")
    pages.special_elements(w, n)
    paragraph = 0
    while w.size < PAGE_BYTES - 300:
        paragraph += 1
        w.add("<p>" + w.sentence_run(30, 70, 13) + "</p>\n")
        if paragraph % 4 == 2:
            w.add(f"<figure>{w.image(f'/img/{n}/photo')}<figcaption>{w.words(3, 8)}"
                  "</figcaption></figure>\n")
    w.add("</article>\n</main>\n")
    pages.footer(w)
    return "".join(w.parts).encode("utf-8")


def page_path(n):
    return "/pages/%03d.html" % n


class Counts:
    def __init__(self):
        self.requests = 0
        self.connections = 0
        self.open = 0
        self.most_open = 0
        self.handshakes = 0
        self.resumed = 0
        self.heads = 0
        self.paths = collections.Counter()


class SlowServer:
    """An HTTP/1.1 server on 127.0.0.1 (https with a context), on an asyncio loop in a thread
    of this process: it waits before each answer, keeps connections alive unless the request
    says otherwise, and counts what each tool did. The tools run in other processes, so its CPU
    is not theirs; this process only waits for them while they run."""

    def __init__(self, bodies, wait, context=None, types=None, fields=""):
        self.bodies = bodies
        self.wait = wait  # read at each request: may change between runs
        self.context = context
        # The Content-Type of a path, text/html when it has none here; fields to add to every
        # answer's head, each ending in CR LF.
        self.types = types or {}
        self.fields = fields
        self.counts = Counts()
        self.lock = threading.Lock()
        self.loop = None
        self.server = None
        self.port = None
        self.thread = None

    @property
    def scheme(self):
        return "https" if self.context else "http"

    def url(self, path):
        return f"{self.scheme}://127.0.0.1:{self.port}{path}"

    def start(self):
        ready = threading.Event()
        failure = []

        def run():
            self.loop = asyncio.new_event_loop()
            try:
                self.server = self.loop.run_until_complete(asyncio.start_server(
                    self.serve, "127.0.0.1", 0, ssl=self.context, backlog=256))
                self.port = self.server.sockets[0].getsockname()[1]
            except Exception as error:  # reported by start()
                failure.append(error)
                ready.set()
                return
            ready.set()
            self.loop.run_forever()
            self.server.close()
            self.loop.run_until_complete(self.server.wait_closed())
            self.loop.close()

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()
        ready.wait(30)
        if failure or self.port is None:
            raise bench.BenchFailure(f"the {self.scheme} server did not start: {failure}")

    def stop(self):
        if self.loop is not None and self.thread.is_alive():
            self.loop.call_soon_threadsafe(self.loop.stop)
            self.thread.join(30)

    def take_counts(self):
        """The counts since the last call; starts new ones."""
        with self.lock:
            counts, self.counts = self.counts, Counts()
        return counts

    async def serve(self, reader, writer):
        ssl_object = writer.get_extra_info("ssl_object")
        with self.lock:
            counts = self.counts
            counts.connections += 1
            counts.open += 1
            counts.most_open = max(counts.most_open, counts.open)
            if ssl_object is not None:
                counts.handshakes += 1
                counts.resumed += 1 if ssl_object.session_reused else 0
        try:
            while True:
                try:
                    head = await reader.readuntil(b"\r\n\r\n")
                except (asyncio.IncompleteReadError, asyncio.LimitOverrunError,
                        ConnectionError, ssl.SSLError):
                    break
                lines = head.decode("latin-1").split("\r\n")
                parts = lines[0].split(" ")
                if len(parts) != 3:
                    break
                method, target, version = parts
                fields = {}
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    fields[name.strip().lower()] = value.strip().lower()
                tokens = {t.strip() for t in fields.get("connection", "").split(",")}
                close = "close" in tokens or (version == "HTTP/1.0" and "keep-alive" not in tokens)
                await asyncio.sleep(self.wait)
                body = self.bodies.get(target)
                status = "200 OK" if body is not None else "404 Not Found"
                body = body if body is not None else b"<title>not found</title>\n"
                kind = self.types.get(target, "text/html") if status == "200 OK" else "text/html"
                answer = (f"HTTP/1.1 {status}\r\nContent-Type: {kind}\r\n"
                          f"Content-Length: {len(body)}\r\n{self.fields}"
                          f"{'Connection: close' if close else 'Keep-Alive: timeout=5'}\r\n\r\n")
                writer.write(answer.encode("ascii") + (body if method != "HEAD" else b""))
                with self.lock:
                    counts.requests += 1
                    counts.heads += method == "HEAD"
                    counts.paths[target] += 1
                try:
                    await writer.drain()
                except (ConnectionError, ssl.SSLError):
                    break
                if close:
                    break
        finally:
            with self.lock:
                counts.open -= 1
            writer.close()
            try:
                await writer.wait_closed()
            except (ConnectionError, ssl.SSLError, OSError):
                pass


# ---------------------------------------------------------------------------------------------
# Runs


class Run:
    def __init__(self, wall, cpu, status, stdout, stderr, counts, rss_kb=0):
        self.wall = wall
        self.rss_kb = rss_kb  # the peak resident memory of the tool's process
        self.cpu = cpu
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.counts = counts


def measured(launcher, argv, stdin_path, scratch, env, server, timeout=600, cwd=None):
    """Runs argv through the launcher (bench/tools/run_measured.cpp) with standard input from a
    file, in its own process group (in the folder cwd, if given); gives its Run with the server's
    counts of that run."""
    result_path = os.path.join(scratch, "run.result")
    out_path = os.path.join(scratch, "run.stdout")
    err_path = os.path.join(scratch, "run.stderr")
    if os.path.exists(result_path):
        os.unlink(result_path)
    server.take_counts()
    with open(stdin_path, "rb") as stdin, open(out_path, "wb") as out, \
            open(err_path, "wb") as err:
        proc = subprocess.Popen([launcher, result_path] + argv, stdin=stdin, stdout=out,
                                stderr=err, env=env, start_new_session=True, cwd=cwd)
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            bench.kill_group(proc.pid)
            proc.wait()
        except BaseException:
            bench.kill_group(proc.pid)
            raise
    time.sleep(0.1)  # the server sees the last connections close
    counts = server.take_counts()
    with open(out_path, "rb") as f:
        stdout = f.read()
    with open(err_path, "rb") as f:
        stderr = f.read()
    try:
        with open(result_path) as f:
            wall_ns, user_us, sys_us, rss_kb, status = (int(x) for x in f.read().split())
    except (OSError, ValueError):
        return Run(float(timeout), 0.0, -1, stdout, stderr, counts)
    return Run(wall_ns / 1e9, (user_us + sys_us) / 1e6, status, stdout, stderr, counts, rss_kb)


def accepts(vexlor, switch, env):
    """Whether this build takes the switch with -j: it runs on an empty list with exit code 0 and
    nothing on standard error (a build without it notes it as an ignored argument or refuses it
    as a usage error)."""
    result = subprocess.run([vexlor, "-j", switch], stdin=subprocess.DEVNULL,
                            capture_output=True, env=env, timeout=60)
    return result.returncode == 0 and not result.stderr and not result.stdout


def json_lines(data):
    try:
        return [json.loads(line) for line in data.decode("utf-8").splitlines()]
    except ValueError as error:
        raise bench.BenchFailure(f"a line is not JSON: {error}")


def without(line, keys):
    return {k: v for k, v in line.items() if k not in keys}


def once_each(lines, urls, tool):
    """Problems unless the lines name each address of the list exactly once."""
    seen = collections.Counter(line.get("url") for line in lines)
    missing = [u for u in urls if seen[u] == 0]
    twice = [u for u, n in seen.items() if n > 1]
    extra = [u for u in seen if u not in set(urls)]
    problems = []
    if missing or twice or extra or len(lines) != len(urls):
        problems.append(f"{tool}: {len(lines)} lines for {len(urls)} pages; missing "
                        f"{missing[:3]}, more than once {twice[:3]}, not in the list {extra[:3]}")
    failed = [line for line in lines if line.get("error") is not None]
    if failed:
        problems.append(f"{tool}: {len(failed)} pages failed, as {failed[0].get('url')}: "
                        f"{failed[0]['error']}")
    return problems


def same_objects(reference, lines, tool, by_index):
    """Problems unless the lines are the reference's objects, timing fields aside: sorted by index
    when both have one, else by url with the index aside."""
    if by_index:
        key, drop = (lambda line: line["index"]), TIMING_FIELDS
    else:
        key, drop = (lambda line: line["url"]), TIMING_FIELDS + ("index",)
    ours = sorted((without(line, drop) for line in reference), key=key)
    theirs = sorted((without(line, drop) for line in lines), key=key)
    for a, b in zip(ours, theirs):
        if a != b:
            fields = sorted(k for k in set(a) | set(b) if a.get(k) != b.get(k))
            return [f"{tool}: the object of {a.get('url')} differs from the reference's in "
                    f"{', '.join(fields)}"]
    if len(ours) != len(theirs):
        return [f"{tool}: {len(theirs)} objects against the reference's {len(ours)}"]
    return []


def indexes_in_order(lines, urls, tool):
    wrong = [line for line in lines if line.get("index") is None or not
             (0 <= line["index"] < len(urls)) or urls[line["index"]] != line.get("url")]
    if wrong:
        return [f"{tool}: {len(wrong)} lines whose index does not name their line of the list, "
                f"as {without(wrong[0], ('images', 'scripts', 'embeds', 'applets', 'plugins'))}"]
    return []


def curl_checks(run, urls, sizes, tool):
    seen = collections.Counter()
    problems = []
    for line in run.stdout.decode("utf-8", "replace").splitlines():
        code, size, url = line.split(" ", 2)
        seen[url] += 1
        if code != "200" or int(size) != sizes.get(url):
            problems.append(f"{tool}: {url} gave {code} and {size} bytes")
            break
    if sorted(seen) != sorted(urls) or any(n != 1 for n in seen.values()):
        problems.append(f"{tool}: {sum(seen.values())} transfers for {len(urls)} pages, "
                        f"{len(seen)} distinct")
    return problems


def server_checks(run, paths, tool):
    counts = run.counts.paths
    if counts == collections.Counter(paths):
        return []
    twice = [p for p, n in counts.items() if n > 1]
    missing = [p for p in paths if counts[p] == 0]
    return [f"{tool}: the server saw {run.counts.requests} requests for {len(paths)} pages; "
            f"more than once {twice[:3]}, never {missing[:3]}"]


class Scheme:
    """The tools of one scheme, and what they gave."""

    def __init__(self, server, urls, sizes, paths):
        self.server = server
        self.urls = urls
        self.sizes = sizes
        self.paths = paths
        self.samples = collections.defaultdict(list)
        self.problems = []
        self.checks = []  # (what was checked, holds)


def measure_scheme(args, scheme, engine, env, scratch, log):
    server = scheme.server
    name = server.scheme
    urls_path = os.path.join(scratch, f"{name}-urls.txt")
    with open(urls_path, "w") as f:
        f.write("".join(u + "\n" for u in scheme.urls))
    curl_config = os.path.join(scratch, f"{name}-curl.conf")
    with open(curl_config, "w") as f:
        f.write("".join(f'url = "{u}"\noutput = "/dev/null"\n' for u in scheme.urls))
    root_ca = os.path.join(args.certificates, "root-ca.pem")
    tool_env = dict(env, SSL_CERT_FILE=root_ca, REQUESTS_CA_BUNDLE=root_ca)
    trust = ["--cacert", root_ca] if name == "https" else []
    # -s: a build from before -j took https without it fetches the https pages too.
    vexlor = [args.vexlor, "-j"] + (["-s"] if name == "https" else [])
    sequential = vexlor + (["--parallel=1"] if engine["parallel"] else [])
    parallel = vexlor + [f"--parallel={JOBS}"] + (
        [f"--per-host={JOBS}"] if engine["per-host"] else [])
    tools = {
        CURL: ["curl", "-s", "-Z", "--parallel-max", str(JOBS), "-w",
               "%{http_code} %{size_download} %{url}\\n", "-K", curl_config] + trust,
        GNU_PARALLEL: ["parallel", "--will-cite", "--pipe", "-N",
                       str(max(1, len(scheme.urls) // JOBS)), "-j", str(JOBS)] + vexlor,
        PEER: ["/usr/bin/python3", os.path.abspath(__file__), "--peer", "--threads", str(JOBS)],
    }
    if engine["parallel"]:
        tools[PARALLEL] = parallel
    empty = os.path.join(scratch, "empty")
    open(empty, "w").close()

    def run(tool, argv):
        stdin = empty if tool == CURL else urls_path
        result = measured(args.launcher, argv, stdin, scratch, tool_env, server)
        log(f"  {name:5} {tool:20} wall {result.wall:7.3f} s  CPU {result.cpu:7.3f} s  "
            f"connections {result.counts.connections:3}  most open {result.counts.most_open:3}  "
            f"resumed {result.counts.resumed:3}"
            + ("" if result.status == 0 else f"  FAILED (status {result.status})"))
        if result.status != 0:
            scheme.problems.append(f"{name}: {tool} exited with {result.status}: "
                                   f"{result.stderr.decode('utf-8', 'replace')[-1000:]}")
        scheme.problems.extend(server_checks(result, scheme.paths, f"{name}: {tool}"))
        return result

    # The reference, once: 400 times the wait.
    reference_run = run(SEQUENTIAL, sequential)
    scheme.samples[SEQUENTIAL].append(reference_run)
    reference = json_lines(reference_run.stdout)
    scheme.problems += once_each(reference, scheme.urls, f"{name}: {SEQUENTIAL}")
    by_index = bool(reference) and all("index" in line for line in reference)
    if by_index:
        scheme.problems += indexes_in_order(reference, scheme.urls, f"{name}: {SEQUENTIAL}")
    order = list(tools)
    for round_number in range(args.runs):
        # Each round starts one tool further on, so no tool always follows another.
        shift = round_number % len(order)
        for tool in order[shift:] + order[:shift]:
            result = run(tool, tools[tool])
            scheme.samples[tool].append(result)
            label = f"{name}: {tool} run {round_number + 1}"
            if tool == CURL:
                scheme.problems += curl_checks(result, scheme.urls, scheme.sizes, label)
                continue
            lines = json_lines(result.stdout)
            scheme.problems += once_each(lines, scheme.urls, label)
            if tool == PARALLEL:
                both = by_index and all("index" in line for line in lines)
                scheme.problems += same_objects(reference, lines, label, both)
                if both:
                    scheme.problems += indexes_in_order(lines, scheme.urls, label)
            elif tool == GNU_PARALLEL:
                scheme.problems += same_objects(reference, lines, label, False)


# ---------------------------------------------------------------------------------------------
# Figures


def figures(scheme, engine, pages_count):
    """Rows of (tool label, pages/s, CPU ms a page, connections, most open, requests, resumed),
    medians of the runs, and the parallel row's key."""
    med = statistics.median
    labels = {
        CURL: f"curl -Z --parallel-max {JOBS}",
        PARALLEL: f"vexlor -j --parallel={JOBS}"
                  + (f" --per-host={JOBS}" if engine["per-host"] else ""),
        SEQUENTIAL: "vexlor -j, one at a time" + (" (--parallel=1)" if engine["parallel"] else ""),
        GNU_PARALLEL: f"GNU parallel -j {JOBS} vexlor -j",
        PEER: f"requests+bs4, {JOBS} threads",
    }
    rows = {}
    for tool in (CURL, PARALLEL, SEQUENTIAL, GNU_PARALLEL, PEER):
        runs = scheme.samples.get(tool)
        if not runs:
            continue
        rows[tool] = (labels[tool], pages_count / med([r.wall for r in runs]),
                      1000 * med([r.cpu for r in runs]) / pages_count,
                      int(med([r.counts.connections for r in runs])),
                      int(med([r.counts.most_open for r in runs])),
                      int(med([r.counts.requests for r in runs])),
                      int(med([r.counts.resumed for r in runs])), len(runs))
    return rows


def print_scheme(scheme, engine, args, out):
    name = scheme.server.scheme
    rows = figures(scheme, engine, len(scheme.urls))
    out(f"{name}: {len(scheme.urls)} pages of about {PAGE_BYTES // 1000} KB on one host, "
        f"{int(WAIT_SECONDS * 1000)} ms before each answer (medians of {args.runs} "
        f"run{'s' if args.runs > 1 else ''}; the one-at-a-time run once)")
    out(f"    {'tool':40} {'pages/s':>8} {'CPU ms/page':>12} {'conns':>6} {'most open':>9} "
        f"{'requests':>8} {'resumed':>8}")
    for tool, (label, rate, cpu, conns, most, requests, resumed, _n) in rows.items():
        out(f"    {label:40} {rate:8.1f} {cpu:12.2f} {conns:6d} {most:9d} {requests:8d} "
            f"{resumed if name == 'https' else '-':>8}")
    if not engine["parallel"]:
        out(f"    vexlor --parallel={JOBS}: not available in this build (vexlor takes no "
            f"--parallel); the targets are read from the one-at-a-time run")
    elif not engine["per-host"]:
        out(f"    --per-host: not available in this build; the parallel run keeps the default cap")
    ours = rows[PARALLEL] if engine["parallel"] else rows[SEQUENTIAL]
    curl = rows[CURL]
    rate_ratio = ours[1] / curl[1]
    cpu_ratio = ours[2] / curl[2]
    which = "vexlor parallel" if engine["parallel"] else "vexlor one at a time"
    out(f"    target: {which} pages/s / curl's = {rate_ratio:.2f} (at least 0.90): "
        f"{'holds' if rate_ratio >= 0.9 else 'does not hold'}")
    out(f"    target: {which} CPU per page / curl's = {cpu_ratio:.2f} (at most 3): "
        f"{'holds' if cpu_ratio <= 3 else 'does not hold'}")


# ---------------------------------------------------------------------------------------------
# The Python script's run: requests and BeautifulSoup in threads


def peer_main(threads):
    import requests

    from peer_json_report import report

    targets = queue.Queue()
    for raw in sys.stdin:
        url = raw.strip()
        if url and not url.startswith("#"):
            targets.put(url)
    write = threading.Lock()

    def work():
        session = requests.Session()
        while True:
            try:
                url = targets.get_nowait()
            except queue.Empty:
                return
            line = json.dumps(report(url, session), ensure_ascii=False) + "\n"
            with write:
                sys.stdout.write(line)
                sys.stdout.flush()

    workers = [threading.Thread(target=work) for _ in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    return 0


# ---------------------------------------------------------------------------------------------


def describe(vexlor, engine, env):
    def first_line(argv):
        try:
            result = subprocess.run(argv, capture_output=True, text=True, timeout=30)
            text = (result.stdout or result.stderr).strip()
            return text.splitlines()[0] if text else "?"
        except (OSError, subprocess.SubprocessError):
            return "not found"

    git = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%h %cd", "--date=short"],
                         capture_output=True, text=True).stdout.strip()
    # The commit names the binary only when it was built from this tree.
    built_here = os.path.dirname(vexlor).startswith(os.path.join(ROOT, "build"))
    load = os.getloadavg()
    return [
        f"Many pages at once ({time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, "
        f"{os.cpu_count()} cores, load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f})",
        f"    vexlor: {vexlor}" + (f" (the tree at {git})" if built_here and git else "")
        + f"; --parallel "
        f"{'present' if engine['parallel'] else 'absent'}, --per-host "
        f"{'present' if engine['per-host'] else 'absent'}",
        f"    {' '.join(first_line(['curl', '--version']).split()[:2])}",
        f"    GNU parallel {first_line(['parallel', '--will-cite', '--version']).split()[-1]}; "
        f"{first_line(['/usr/bin/python3', '--version'])}",
        f"    server: Python asyncio on 127.0.0.1 in the bench's process, HTTP/1.1 keep-alive, "
        f"{int(WAIT_SECONDS * 1000)} ms before each answer",
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--peer", action="store_true", help="run the Python script alone")
    parser.add_argument("--threads", type=int, default=JOBS)
    parser.add_argument("--vexlor")
    parser.add_argument("--launcher")
    parser.add_argument("--certificates", default=os.path.join(ROOT, "tests", "certificates"))
    parser.add_argument("--work")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--pages", type=int, default=PAGE_COUNT)
    parser.add_argument("--scheme", choices=("http", "https", "both"), default="both")
    parser.add_argument("--quiet", action="store_true")
    args = parser.parse_args()
    if args.peer:
        return peer_main(args.threads)
    if not (args.vexlor and args.launcher and args.work):
        parser.error("--vexlor, --launcher and --work are needed")
    if args.runs < 1 or args.pages < JOBS:
        parser.error(f"--runs must be at least 1 and --pages at least {JOBS}")
    for name in ("vexlor", "launcher", "certificates", "work"):
        setattr(args, name, os.path.abspath(getattr(args, name)))

    def log(line):
        if not args.quiet:
            print(line, file=sys.stderr, flush=True)

    env = dict(os.environ, LC_ALL="C.UTF-8")
    engine = {"parallel": accepts(args.vexlor, f"--parallel={JOBS}", env),
              "per-host": accepts(args.vexlor, f"--per-host={JOBS}", env)}
    scratch = os.path.join(args.work, "many", "runs")
    os.makedirs(scratch, exist_ok=True)
    log(f"bench: {args.pages} pages, --parallel {'present' if engine['parallel'] else 'absent'}, "
        f"--per-host {'present' if engine['per-host'] else 'absent'}")
    bodies = {page_path(n): page_bytes(n) for n in range(args.pages)}
    paths = [page_path(n) for n in range(args.pages)]
    contexts = {"http": None}
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.certificates, "localhost.pem"),
                            os.path.join(args.certificates, "localhost.key"))
    contexts["https"] = context
    names = ["http", "https"] if args.scheme == "both" else [args.scheme]
    output = describe(args.vexlor, engine, env)
    output.append(f"    pages: {args.pages}, {min(map(len, bodies.values())):,} to "
                  f"{max(map(len, bodies.values())):,} bytes")
    problems = []
    for name in names:
        server = SlowServer(bodies, WAIT_SECONDS, contexts[name])
        server.start()
        try:
            urls = [server.url(p) for p in paths]
            sizes = {server.url(p): len(bodies[p]) for p in paths}
            scheme = Scheme(server, urls, sizes, paths)
            log(f"bench: {name}, {args.runs} runs")
            try:
                measure_scheme(args, scheme, engine, env, scratch, log)
            except bench.BenchFailure as failure:
                scheme.problems.append(f"{name}: {failure}")
        finally:
            server.stop()
        problems += scheme.problems
        if scheme.samples.get(CURL) and scheme.samples.get(SEQUENTIAL):
            print_scheme(scheme, engine, args, output.append)
    checks = ("every page exactly once in every run; the parallel run's and GNU parallel's "
              "objects the same as the one-at-a-time run's, timing fields aside")
    output.append(f"checks: {checks}: {'hold' if not problems else 'DO NOT HOLD'}")
    print("\n".join(output), flush=True)
    for problem in problems:
        print("  - " + problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
