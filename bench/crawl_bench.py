"""Benchmark of a crawl of a whole site. Prints figures only; run through
./scripts/bench --crawl [--runs N] [--quiet].

A generated site of 1,000 pages of about 20 KB each is served on 127.0.0.1 by a server in this
process (bench/many_pages.py's: Python asyncio, HTTP/1.1 keep-alive) that waits 30 ms before each
answer. Each page has a style sheet, 2 scripts and 15 images (3 of the images, the style sheet
and one script are the same on every page, one script is one of ten sections', the other 12
images are the page's own: 12,015 distinct files besides the pages, each a small file that
exists), and links: the index and the ten pages of the first level, its parent, its ten children
(page n has 10n+1 to 10n+10, so a breadth-first crawl from the index finds all 1,000 pages, 3
links deep at most), its neighbours, one page further away and a fragment of its own.

First the server alone: its answers per second to curl -Z with 16 connections, without the wait
(what its own CPU allows: at least 600 is needed so that it does not bound 16 connections at
30 ms, 533 answers a second) and with it. Then, every tool with 16 connections to the one host:

- held to pages: vexlor -j --crawl --parallel=16 --per-host=16, wget2 --recursive --spider
  --max-threads=16 --ignore-tags=img,link,script, linkchecker --threads=16 --ignore-url (the
  images, scripts and style sheets), its per-host rate raised in its configuration
  (maxrequestspersecond, which it honours above 10 only from a server that answers with a
  LinkChecker field, as this one does);
- as given: vexlor -j --crawl --check with the same switches (in a build that has --check),
  wget2 and linkchecker without the holding switches: every image, script and style sheet is
  requested too.

For each: wall time, pages (or addresses) per second, CPU per page or address (user + sys of the
tool and what it waited for, from the launcher's rusage), peak RSS, and what the server counted
(requests, HEAD requests, the most connections open at once); then the set of pages each tool
requested against the site's. Then the memory of a crawl: the peak RSS of
vexlor -j --parallel=16 --per-host=16 over 16 of the site's pages given as targets (16 pages in
flight at once, one in each slot, and nothing else) is the reference; the crawl's peak, less the
estimated size of its set of seen addresses, over the reference, is the ratio (at most 1.5).

Checks, each a failure of the bench (exit status 1): vexlor exits with 0; its crawl writes one
line per page of the site, each exactly once, with status 200, no error, and the index, depth and
found_on that a breadth-first walk of the site's links gives; the server saw each page once, and
in the --check run each file once. A peer that is missing, fails or finds another set is printed
(loudly) and the bench goes on. No time is asserted.
"""

import argparse
import collections
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import bench
import many_pages
import pages

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PAGE_COUNT = 1000
PAGE_BYTES = 20 * 1000
WAIT_SECONDS = 0.03
JOBS = 16
FANOUT = 10
OWN_IMAGES = 12
SECTIONS = 10
SHARED_IMAGES = ("/img/logo.png", "/img/icon-mail.png", "/img/icon-search.png")
STYLE_SHEET = "/css/site.css"
SITE_SCRIPT = "/js/site.js"
# What 16 connections allow when each answer waits 30 ms.
CEILING = JOBS / WAIT_SECONDS
# The smallest PNG: one transparent pixel.
PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360000002000005000157c2d2660000000049454e44ae426082")
VEXLOR = "vexlor"
VEXLOR_LIST = "vexlor-list"
WGET2 = "wget2"
LINKCHECKER = "linkchecker"
TIMEOUT = 240


# ---------------------------------------------------------------------------------------------
# The site


def page_path(n):
    return "/" if n == 0 else "/pages/%04d.html" % n


def section_script(n):
    return "/js/section-%d.js" % (n % SECTIONS)


def own_image(n, k):
    return "/img/%04d/%02d.png" % (n, k)


def page_links(n, count=PAGE_COUNT):
    """The hrefs of page n's a elements in document order, fragments included."""
    links = ["/"] + [page_path(i) for i in range(1, min(FANOUT, count - 1) + 1)]
    if n > 0:
        links.append(page_path((n - 1) // FANOUT))
    links += [page_path(c) for c in range(FANOUT * n + 1, FANOUT * n + FANOUT + 1) if c < count]
    links += [page_path(m) for m in (n - 1, n + 1) if 0 <= m < count]
    links.append(page_path((n * 37 + 11) % count))
    links.append(page_path(n) + "#part-2")
    links.append("/#top")
    return links


def page_resources(n):
    return ([STYLE_SHEET, SITE_SCRIPT, section_script(n)] + list(SHARED_IMAGES)
            + [own_image(n, k) for k in range(OWN_IMAGES)])


def page_bytes(n, count=PAGE_COUNT):
    """Page n: about PAGE_BYTES of an article with its links, images, scripts and style sheet."""
    w = pages.Writer(seed=f"vexlor-crawl-{n}-{pages.GENERATOR_VERSION}")
    links = page_links(n, count)
    nav = 1 + min(FANOUT, count - 1)
    w.add("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n")
    w.add(f"<title>Page {n} &amp; {w.words(2, 5)}</title>\n")
    w.add(f'<link rel="stylesheet" href="{STYLE_SHEET}">\n')
    w.add(f'<script src="{SITE_SCRIPT}" defer></script>\n'
          f'<script src="{section_script(n)}" defer></script>\n</head>\n')
    w.add('<body>\n<header>\n' + "".join(
        f'<img src="{src}" alt="{w.words(1, 2)}" width="24" height="24">\n'
        for src in SHARED_IMAGES))
    w.add("<nav><ul>\n" + "".join(f'<li><a href="{h}">{w.words(1, 3)}</a></li>\n'
                                  for h in links[:nav]) + "</ul></nav>\n</header>\n")
    w.add(f"<main>\n<article>\n<h1 id=\"top\">{n}: {w.words(3, 7)}</h1>\n")
    rest = links[nav:]
    image = 0
    paragraph = 0
    while w.size < PAGE_BYTES - 600 or image < OWN_IMAGES or rest:
        paragraph += 1
        text = w.sentence_run(30, 70, 0)
        if rest:
            text += f' <a href="{rest.pop(0)}">{w.words(1, 4)}</a>.'
        w.add(f'<p id="part-{paragraph}">{text}</p>\n')
        if image < OWN_IMAGES and paragraph % 2 == 0:
            w.add(f'<figure><img src="{own_image(n, image)}" alt="{w.words(2, 5)}" '
                  f'width="320" height="200"><figcaption>{w.words(3, 8)}</figcaption>'
                  "</figure>\n")
            image += 1
    w.add("</article>\n</main>\n<footer><p>&copy; 2027 Bench</p></footer>\n</body>\n</html>\n")
    return "".join(w.parts).encode("utf-8")


def site(count=PAGE_COUNT):
    """The bodies and Content-Types of every path of the site."""
    bodies, types = {}, {}
    for n in range(count):
        bodies[page_path(n)] = page_bytes(n, count)
        types[page_path(n)] = "text/html; charset=utf-8"
        for path in page_resources(n):
            if path.endswith(".png"):
                bodies[path], types[path] = PNG, "image/png"
            elif path.endswith(".js"):
                bodies[path] = f"/* {path} */\nwindow.loaded = (window.loaded || 0) + 1;\n".encode()
                types[path] = "text/javascript"
            else:
                bodies[path], types[path] = b"body { margin: 0 auto; max-width: 48em }\n", "text/css"
    return bodies, types


def breadth_first(base, count=PAGE_COUNT):
    """What a breadth-first crawl from the index gives each page address: (index, depth,
    found_on), each page's links taken in document order, fragments dropped, each address once."""
    start = base + "/"
    found = {start: (0, 0, None)}
    order = [start]
    for url in order:
        n = 0 if url == start else int(url.rsplit("/", 1)[1].split(".")[0])
        depth = found[url][1]
        for href in page_links(n, count):
            address = base + href.split("#")[0]
            if address not in found:
                found[address] = (len(order), depth + 1, url)
                order.append(address)
    return found


# ---------------------------------------------------------------------------------------------
# Runs


class Tool:
    def __init__(self, name, label, argv, counts_pages, stdin=None):
        self.name = name
        self.label = label
        self.argv = argv
        self.counts_pages = counts_pages  # held to pages: its rate is pages, else addresses
        self.stdin = stdin  # a file of targets, else an empty one
        self.runs = []
        self.problems = []  # a peer's are printed; vexlor's fail the bench


def run_tool(args, tool, server, scratch, env, log):
    folder = tempfile.mkdtemp(prefix=tool.name + "-", dir=scratch)
    os.chmod(folder, 0o755)  # linkchecker run by root works as nobody
    stdin = tool.stdin or os.path.join(scratch, "empty")
    result = many_pages.measured(args.launcher, tool.argv, stdin, scratch, env, server,
                                 timeout=TIMEOUT, cwd=folder)
    shutil.rmtree(folder, ignore_errors=True)
    tool.runs.append(result)
    log(f"  {tool.label:74} wall {result.wall:7.2f} s  CPU {result.cpu:7.2f} s  "
        f"RSS {result.rss_kb / 1024:6.1f} MB  requests {result.counts.requests:6}"
        + ("" if result.status == 0 else f"  exit status {result.status}"))
    return result


def page_set(counts, page_paths):
    return {p for p in counts.paths if p in page_paths}


def vexlor_lines(result, expected, label):
    """Problems unless the crawl's lines are the site's pages, each once, as a breadth-first walk
    finds them."""
    try:
        lines = [json.loads(line) for line in result.stdout.decode("utf-8").splitlines()]
    except ValueError as error:
        return [f"{label}: a line is not JSON: {error}"], []
    problems = []
    seen = collections.Counter(line.get("url") for line in lines)
    missing = sorted(u for u in expected if seen[u] == 0)
    twice = sorted(u for u, k in seen.items() if k > 1)
    extra = sorted(u for u in seen if u not in expected)
    if missing or twice or extra:
        problems.append(f"{label}: {len(lines)} lines for {len(expected)} pages; missing "
                        f"{len(missing)} {missing[:3]}, more than once {twice[:3]}, not of the "
                        f"site {extra[:3]}")
    wrong = [line for line in lines if line.get("url") in expected and
             (line.get("index"), line.get("depth"), line.get("found_on")) != expected[line["url"]]]
    if wrong:
        line = wrong[0]
        problems.append(f"{label}: {len(wrong)} pages whose index, depth or found_on differ from "
                        f"a breadth-first walk's, as {line.get('url')}: "
                        f"{(line.get('index'), line.get('depth'), line.get('found_on'))} where "
                        f"{expected[line['url']]} was expected")
    failed = [line for line in lines if line.get("status") != 200 or line.get("error")]
    if failed:
        problems.append(f"{label}: {len(failed)} pages failed, as {failed[0].get('url')}: "
                        f"{failed[0].get('status')} {failed[0].get('error')}")
    return problems, lines


def checked_items(lines):
    """The resource items of the lines, and those whose check is not a 200."""
    items = [item for line in lines for item in line.get("resources", {}).get("items", [])]
    bad = [item for item in items if not isinstance(item.get("check"), dict)
           or item["check"].get("status") != 200]
    return items, bad


def server_once(result, paths, label):
    counts = result.counts.paths
    missing = [p for p in paths if counts[p] == 0]
    twice = [p for p in paths if counts[p] > 1]
    if missing or twice:
        return [f"{label}: the server saw {len(missing)} of the {len(paths)} addresses never "
                f"{missing[:3]}, {len(twice)} more than once {twice[:3]}"]
    return []


def accepts(vexlor, switches, env):
    """Whether this build takes the switches with -j: it runs on an empty list with exit code 0,
    no output and nothing on standard error that notes an ignored argument (a build without one
    notes it so, or refuses it as a usage error, exit code 1; one with --check writes its
    summary line there)."""
    result = subprocess.run([vexlor, "-j"] + switches, stdin=subprocess.DEVNULL,
                            capture_output=True, env=env, timeout=60)
    return (result.returncode == 0 and not result.stdout
            and b"ignored" not in result.stderr.lower())


def capacity(args, server, urls, scratch, env, wait, log):
    """Answers a second of the server to curl -Z with 16 connections at the given wait."""
    config = os.path.join(scratch, "capacity-curl.conf")
    with open(config, "w") as f:
        f.write("".join(f'url = "{u}"\noutput = "/dev/null"\n' for u in urls))
    before = server.wait
    server.wait = wait
    try:
        result = many_pages.measured(
            args.launcher, ["curl", "-s", "-Z", "--parallel-max", str(JOBS), "-K", config],
            os.path.join(scratch, "empty"), scratch, env, server, timeout=TIMEOUT)
    finally:
        server.wait = before
    rate = result.counts.requests / result.wall if result.wall else 0.0
    log(f"  curl -Z, {len(urls)} files, {int(wait * 1000)} ms wait: {rate:.0f} answers/s, "
        f"most open {result.counts.most_open}")
    return rate, result


# ---------------------------------------------------------------------------------------------
# Figures


def med(values):
    return statistics.median(values) if values else float("nan")


def rows(tools, page_paths, all_paths):
    """Per tool: (label, rate, CPU ms per unit, peak MB, requests, HEAD, distinct, most open,
    pages found) medians of its runs; the unit is a page held to pages, else an address."""
    out = {}
    for tool in tools:
        if not tool.runs:
            continue
        units = []
        for r in tool.runs:
            distinct = {p for p in r.counts.paths if p in all_paths}
            units.append(len(page_set(r.counts, page_paths)) if tool.counts_pages
                         else len(distinct))
        unit = med(units)
        wall = med([r.wall for r in tool.runs])
        out[tool.name] = dict(
            label=tool.label, rate=unit / wall if wall else 0.0,
            cpu=1000 * med([r.cpu for r in tool.runs]) / unit if unit else float("nan"),
            wall=wall, rss=med([r.rss_kb for r in tool.runs]) / 1024,
            requests=int(med([r.counts.requests for r in tool.runs])),
            heads=int(med([r.counts.heads for r in tool.runs])),
            distinct=int(med([len({p for p in r.counts.paths if p in all_paths})
                              for r in tool.runs])),
            most_open=int(med([r.counts.most_open for r in tool.runs])),
            pages=int(med([len(page_set(r.counts, page_paths)) for r in tool.runs])),
            failed=[r.status for r in tool.runs if r.status != 0])
    return out


def table(out, figures, unit):
    out(f"    {'tool':74} {'wall s':>7} {unit + '/s':>11} {'CPU ms/' + unit:>15} "
        f"{'peak MB':>8} {'requests':>8} {'HEAD':>6} {'distinct':>8} {'open':>5}")
    for f in figures.values():
        out(f"    {f['label']:74} {f['wall']:7.2f} {f['rate']:11.1f} {f['cpu']:15.3f} "
            f"{f['rss']:8.1f} {f['requests']:8d} {f['heads']:6d} {f['distinct']:8d} "
            f"{f['most_open']:5d}" + (f"  exit status {f['failed']}" if f["failed"] else ""))


def verdict(holds):
    return "holds" if holds else "does not hold"


def version(argv):
    try:
        result = subprocess.run(argv, capture_output=True, text=True, timeout=30)
        text = (result.stdout or result.stderr).strip()
        lines = [line for line in text.splitlines() if not line.startswith("WARNING")]
        return lines[0] if lines else "?"
    except (OSError, subprocess.SubprocessError):
        return "not found"


def linkchecker_config(scratch):
    """linkchecker's configuration: 16 threads, the per-host rate raised, nothing written."""
    path = os.path.join(scratch, "linkcheckerrc")
    with open(path, "w") as f:
        f.write("[checking]\nthreads=16\nmaxrequestspersecond=10000\n")
    os.chmod(path, 0o644)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vexlor", required=True)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runs", type=int, default=3, help="runs of each tool held to pages")
    parser.add_argument("--given-runs", type=int, default=1,
                        help="runs of each tool as given (each takes 25 to 60 s)")
    parser.add_argument("--pages", type=int, default=PAGE_COUNT)
    parser.add_argument("--skip-given", action="store_true",
                        help="leave out the runs that request every file (a quick look)")
    parser.add_argument("--quiet", action="store_true")
    args = parser.parse_args()
    if args.runs < 1 or args.given_runs < 1 or args.pages < 2 * JOBS:
        parser.error(f"--runs and --given-runs must be at least 1, --pages at least {2 * JOBS}")
    for name in ("vexlor", "launcher", "work"):
        setattr(args, name, os.path.abspath(getattr(args, name)))

    def log(line):
        if not args.quiet:
            print(line, file=sys.stderr, flush=True)

    # Every tool goes straight to the server on loopback: no proxy from the environment.
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    env["LC_ALL"] = "C.UTF-8"
    scratch = os.path.join(args.work, "crawl", "runs")
    os.makedirs(scratch, exist_ok=True)
    os.chmod(scratch, 0o755)
    open(os.path.join(scratch, "empty"), "w").close()
    has_check = accepts(args.vexlor, ["--check"], env)
    bodies, types = site(args.pages)
    page_paths = {page_path(n) for n in range(args.pages)}
    file_paths = sorted(set(bodies) - page_paths)
    all_paths = set(bodies)
    sizes = [len(bodies[p]) for p in page_paths]
    server = many_pages.SlowServer(bodies, WAIT_SECONDS, types=types,
                                   fields="LinkChecker: vexlor-bench\r\n")
    server.start()
    output = []
    problems = []
    out = output.append
    try:
        base = f"http://127.0.0.1:{server.port}"
        index = base + "/"
        expected = breadth_first(base, args.pages)
        load = os.getloadavg()
        git = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%h %cd", "--date=short"],
                             capture_output=True, text=True).stdout.strip()
        out(f"Crawl of a site ({time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, "
            f"{os.cpu_count()} cores, load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f})")
        out(f"    vexlor: {args.vexlor}"
            + (f" (the tree at {git})" if args.vexlor.startswith(ROOT) and git else "")
            + f"; --check {'present' if has_check else 'absent'}")
        out(f"    {version([WGET2, '--version'])}; {version([LINKCHECKER, '--version'])}; "
            f"{' '.join(version(['curl', '--version']).split()[:2])}")
        out(f"    site: {args.pages} pages of {min(sizes):,} to {max(sizes):,} bytes, "
            f"{len(file_paths):,} other files (15 images, 2 scripts and a style sheet a page, "
            f"{len(SHARED_IMAGES) + 2} of them shared), {max(d for _, d, _ in expected.values())} "
            f"links deep; served by Python asyncio on 127.0.0.1, HTTP/1.1 keep-alive, "
            f"{int(WAIT_SECONDS * 1000)} ms before each answer")

        # The server alone: its own CPU must not bound 16 connections.
        log("bench: the server's rate")
        sample = [base + p for p in file_paths[:3000]]
        bare, _ = capacity(args, server, sample, scratch, env, 0.0, log)
        waited, _ = capacity(args, server, sample[:1500], scratch, env, WAIT_SECONDS, log)
        out(f"server: curl -Z --parallel-max {JOBS} on {len(sample)} files without the wait "
            f"{bare:.0f} answers/s ({'more' if bare > 600 else 'NOT more'} than 600: the server "
            f"{'does not bound' if bare > 600 else 'MAY BOUND'} the figures); on "
            f"{len(sample[:1500])} with the {int(WAIT_SECONDS * 1000)} ms wait {waited:.0f} "
            f"(16 connections allow {CEILING:.0f})")

        missing_peers = [p for p in (WGET2, LINKCHECKER) if shutil.which(p) is None]
        for peer in missing_peers:
            out(f"    {peer}: not installed; its rows are left out")
        rc = linkchecker_config(scratch)
        resource_pattern = r"^http://127\.0\.0\.1:%d/(img|js|css)/" % server.port
        vexlor = [args.vexlor, "-j", "--crawl", f"--parallel={JOBS}", f"--per-host={JOBS}"]
        held = [Tool(VEXLOR, f"vexlor -j --crawl --parallel={JOBS} --per-host={JOBS}",
                     vexlor + [index], True),
                Tool(WGET2, f"wget2 --recursive --spider --max-threads={JOBS} "
                            "--ignore-tags=img,link,script",
                     [WGET2, "--no-config", "-q", "--recursive", "--spider",
                      f"--max-threads={JOBS}", "--ignore-tags=img,link,script", index], True),
                Tool(LINKCHECKER, f"linkchecker --threads={JOBS} --ignore-url=(img|js|css)/",
                     [LINKCHECKER, "-f", rc, f"--threads={JOBS}", "--no-status", "-o", "none",
                      f"--ignore-url={resource_pattern}", index], True)]
        given = [Tool(VEXLOR, f"vexlor -j --crawl --check --parallel={JOBS} --per-host={JOBS}",
                      vexlor + ["--check", index], False),
                 Tool(WGET2, f"wget2 --recursive --spider --max-threads={JOBS}",
                      [WGET2, "--no-config", "-q", "--recursive", "--spider",
                       f"--max-threads={JOBS}", index], False),
                 Tool(LINKCHECKER, f"linkchecker --threads={JOBS}",
                      [LINKCHECKER, "-f", rc, f"--threads={JOBS}", "--no-status", "-o", "none",
                       index], False)]
        # The addresses that the tools as given request, as a list: one GET each, no --check.
        every = os.path.join(scratch, "every-address.txt")
        with open(every, "w") as f:
            f.write("".join(base + p + "\n" for p in sorted(page_paths) + file_paths))
        given.append(Tool(VEXLOR_LIST, f"vexlor -j --crawl=0 --parallel={JOBS} --per-host={JOBS}"
                                       " < the addresses", vexlor[:2] + ["--crawl=0"] + vexlor[3:],
                          False, stdin=every))
        held = [t for t in held if t.name not in missing_peers]
        given = [t for t in given if t.name not in missing_peers and
                 (t.name != VEXLOR or has_check)]

        def measure(tools, title, runs):
            log(f"bench: {title}, {runs} run{'s' if runs > 1 else ''}")
            for round_number in range(runs):
                shift = round_number % len(tools)
                for tool in tools[shift:] + tools[:shift]:
                    if tool not in tools:
                        continue  # refused in an earlier round
                    result = run_tool(args, tool, server, scratch, env, log)
                    label = f"{tool.label} (run {round_number + 1})"
                    if (tool.name == VEXLOR and not tool.counts_pages and result.status == 1
                            and not result.stdout):
                        # A build that refuses --check with --crawl: a usage error.
                        out("vexlor --check: not built (refused: "
                            + result.stderr.decode("utf-8", "replace").strip()[:200] + ")")
                        tools.remove(tool)
                        continue
                    if result.status != 0:
                        tool.problems.append(f"{label} exited with {result.status}: "
                                             + result.stderr.decode("utf-8", "replace")[-600:])
                    found = page_set(result.counts, page_paths)
                    if found != page_paths:
                        tool.problems.append(
                            f"{label}: requested {len(found)} of the site's {len(page_paths)} "
                            f"pages; missing {sorted(page_paths - found)[:3]}")
                    if tool.name == VEXLOR_LIST:
                        tool.problems += server_once(result, sorted(page_paths) + file_paths,
                                                     label)
                        count = result.stdout.count(b"\n")
                        if count != len(all_paths):
                            tool.problems.append(f"{label}: {count} lines for {len(all_paths)} "
                                                 "addresses")
                    if tool.name != VEXLOR:
                        continue
                    lines_problems, lines = vexlor_lines(result, expected, label)
                    tool.problems += lines_problems
                    tool.problems += server_once(
                        result, sorted(page_paths) + (file_paths if not tool.counts_pages
                                                      else []), label)
                    if not tool.counts_pages:
                        items, bad = checked_items(lines)
                        if bad:
                            tool.problems.append(f"{label}: {len(bad)} of {len(items)} resource "
                                                 f"items without a check of 200, as {bad[0]}")

        measure(held, "held to pages", args.runs)
        held_rows = rows(held, page_paths, all_paths)
        out(f"held to pages: a crawl from the index, {JOBS} connections to the one host "
            f"(medians of {args.runs} run{'s' if args.runs > 1 else ''})")
        table(out, held_rows, "page")
        for tool in held:
            found = [len(page_set(r.counts, page_paths)) for r in tool.runs]
            same = all(n == len(page_paths) for n in found) and not any(
                "requested" in p for p in tool.problems)
            out(f"    pages found by {tool.name}: {found} of {len(page_paths)}: "
                + ("the site's set" if same else "!!! NOT THE SITE'S SET !!!"))
        ours = held_rows.get(VEXLOR)
        peers = [held_rows[n] for n in (WGET2, LINKCHECKER) if n in held_rows
                 and not held_rows[n]["failed"]]
        if ours and peers:
            faster = max(peers, key=lambda f: f["rate"])
            ratio = ours["rate"] / faster["rate"]
            out(f"    target: vexlor pages/s / the faster peer's ({faster['label'].split()[0]}) "
                f"= {ratio:.2f} (at least 0.90): {verdict(ratio >= 0.9)}")
        if ours and WGET2 in held_rows and not held_rows[WGET2]["failed"]:
            ratio = ours["cpu"] / held_rows[WGET2]["cpu"]
            out(f"    target: vexlor CPU per page / wget2's = {ratio:.2f} (at most 4): "
                f"{verdict(ratio <= 4)}")

        if not args.skip_given:
            if not has_check:
                out("vexlor --check: not built")
            measure(given, "as given", args.given_runs)
            given_rows = rows(given, page_paths, all_paths)
            out(f"as given: every page, image, script and style sheet ({len(all_paths):,} "
                f"addresses), {JOBS} connections (medians of {args.given_runs} "
                f"run{'s' if args.given_runs > 1 else ''})")
            table(out, given_rows, "address")
            if VEXLOR not in given_rows:
                out("    vexlor --check: not built; its targets are not measured")
            if VEXLOR_LIST in given_rows:
                out("    (vexlor --crawl=0 over the same addresses given as a list: one GET each, "
                    "the pages parsed and reported, the other files' bodies counted and dropped; "
                    "what --check's requests would cost at the least, no target read from it)")
            ours = given_rows.get(VEXLOR)
            peers = [given_rows[n] for n in (WGET2, LINKCHECKER) if n in given_rows
                     and not given_rows[n]["failed"]]
            if ours:
                ratio = ours["rate"] / CEILING
                out(f"    target: vexlor --check addresses/s / {CEILING:.0f} = {ratio:.2f} "
                    f"(at least 0.90): {verdict(ratio >= 0.9)}")
                if peers:
                    ahead = all(ours["rate"] > p["rate"] for p in peers)
                    out(f"    target: vexlor --check ahead of "
                        f"{' and '.join(p['label'].split()[0] for p in peers)}: {verdict(ahead)}")
                    cheaper = min(peers, key=lambda f: f["cpu"])
                    ratio = ours["cpu"] / cheaper["cpu"]
                    out(f"    target: vexlor CPU per address / the cheaper peer's "
                        f"({cheaper['label'].split()[0]}) = {ratio:.2f} (at most 1): "
                        f"{verdict(ratio <= 1)}")

        # Memory: 16 pages in flight and nothing else, against the crawl.
        log("bench: memory")
        targets = os.path.join(scratch, "sixteen.txt")
        deep = sorted(p for p in page_paths if p.count("/") > 1)[-JOBS:]
        with open(targets, "w") as f:
            f.write("".join(base + p + "\n" for p in deep))
        empty = os.path.join(scratch, "empty")
        bases = [many_pages.measured(
            args.launcher, [args.vexlor, "-j", f"--parallel={JOBS}", f"--per-host={JOBS}"],
            empty, scratch, env, server, timeout=TIMEOUT).rss_kb for _ in range(3)]
        reference = []
        for _ in range(3):
            result = many_pages.measured(
                args.launcher, [args.vexlor, "-j", f"--parallel={JOBS}", f"--per-host={JOBS}"],
                targets, scratch, env, server, timeout=TIMEOUT)
            if result.status != 0 or result.counts.most_open < JOBS:
                problems.append(f"the reference run of {JOBS} pages: exit status "
                                f"{result.status}, {result.counts.most_open} connections at once")
            reference.append(result.rss_kb)
        crawl_rss = [r.rss_kb for t in held if t.name == VEXLOR for r in t.runs]
        addresses = list(expected)
        # Each seen address: a std::string in a node of an unordered_set (next pointer, the
        # string, its hash: 48 bytes, a 64-byte block), its text on the heap past 15 bytes
        # (rounded up to 16, with malloc's 8), and a bucket pointer.
        seen_bytes = sum(64 + 8 + ((len(a) + 1 + 15) // 16 * 16 + 8 if len(a) > 15 else 0)
                         for a in addresses)
        ref = med(reference)
        base_rss = med(bases)
        out(f"memory: the reference is the peak RSS of vexlor -j --parallel={JOBS} "
            f"--per-host={JOBS} over {JOBS} of the site's pages given as targets (all {JOBS} in "
            f"flight at once, one a slot): {ref / 1024:.1f} MB (median of {len(reference)}: "
            f"{', '.join(f'{r / 1024:.1f}' for r in reference)})")
        if crawl_rss:
            peak = med(crawl_rss)
            ratio = (peak - seen_bytes / 1024) / ref
            out(f"    the crawl of {args.pages} pages: peak RSS {peak / 1024:.1f} MB; its set "
                f"of {len(addresses):,} seen addresses estimated at {seen_bytes / 1024:.0f} KB "
                f"(a 64-byte node and a bucket each, the text past 15 bytes on the heap)")
            out(f"    target: the crawl's peak less the seen set / the reference = {ratio:.2f} "
                f"(below 1.5): {verdict(ratio < 1.5)}")
            above = (peak - seen_bytes / 1024 - base_rss) / (ref - base_rss)
            out(f"    above the process's own {base_rss / 1024:.1f} MB (the same run on an empty "
                f"list: code, libraries, {JOBS} threads' stacks touched): the crawl "
                f"{(peak - seen_bytes / 1024 - base_rss) / 1024:.1f} MB against the "
                f"{JOBS} pages' {(ref - base_rss) / 1024:.1f} MB = {above:.2f}")
    finally:
        server.stop()

    for tool in held + (given if not args.skip_given else []):
        if tool.name in (VEXLOR, VEXLOR_LIST):
            problems += tool.problems
        else:
            for problem in tool.problems:
                out(f"    !!! {problem.splitlines()[0][:300]}")
    out(f"checks: vexlor's crawl finds the site's pages, each once, in breadth-first order, and "
        f"the server saw each once: {'hold' if not problems else 'DO NOT HOLD'}")
    print("\n".join(output), flush=True)
    for problem in problems:
        print("  - " + problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except bench.BenchFailure as failure:
        print(f"bench: {failure}", file=sys.stderr)
        sys.exit(1)
