"""Benchmark of the JSON report. Prints figures only; run through ./scripts/bench --json.

(a) A page of 100,000 images served on loopback: vexlor's CPU and wall time with -j beside the
    text report's on the same page, in alternating runs (the text report pauses a second in its
    listing and a quarter of a second at exit; those pauses cost no CPU).
(b) 1,000 pages of the demo site (demo/site) served on loopback, read from standard input:
    pages per second of vexlor -j in one process, of GNU parallel running vexlor -j in two jobs
    of 50 lines each, and of a Python script with requests and BeautifulSoup that extracts the
    same fields (bench/peer_json_report.py).
(c) A page of 160 KB whose base element's href is a third of it, then images whose SRC is "x":
    each url repeats the long base, so the whole line would take 500 MB. vexlor -j's line size
    and peak RSS, with its CPU and wall time: the line stays within its bound (16 MiB for this
    page) and says where it was cut.

Every run's output is checked: one line per page, every line JSON, for (b) the counts of
vexlor's lines equal to the Python script's, and for (c) the line within its bound and cut. The exit status is non-zero only when a run fails
or a check does not hold.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys

import bench

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
COUNTS = ("images", "scripts", "embeds", "applets", "plugins")


def measured(launcher, argv, stdin_path, out_path, scratch, env):
    """Runs argv through the launcher with standard input from a file; gives (wall s, cpu s,
    peak RSS bytes, exit status)."""
    result_path = os.path.join(scratch, "run.result")
    with open(stdin_path, "rb") as stdin, open(out_path, "wb") as out:
        subprocess.run([launcher, result_path] + argv, stdin=stdin, stdout=out,
                       stderr=subprocess.DEVNULL, env=env, check=False, timeout=1800)
    with open(result_path) as f:
        wall_ns, user_us, sys_us, rss_kb, status = (int(x) for x in f.read().split())
    return wall_ns / 1e9, (user_us + sys_us) / 1e6, rss_kb * 1024, status


def json_lines(path):
    with open(path, "rb") as f:
        data = f.read()
    return [json.loads(line) for line in data.decode("utf-8").splitlines()]


def images_page(path, count):
    with open(path, "w") as f:
        f.write("<!DOCTYPE html><html><head><title>%d images</title></head><body>\n" % count)
        for i in range(count):
            f.write('<img src="img/%06d.png">' % i if i % 10 else '<img src="/abs/%06d.png">' % i)
            if i % 20 == 19:
                f.write("\n")
        f.write("</body></html>\n")


def run_images(args, server, scratch, env, log):
    empty = os.path.join(scratch, "empty")
    open(empty, "w").close()
    url = server.url("images-100000.html")
    tools = {"text": [args.vexlor, url], "json": [args.vexlor, "-j", url]}
    samples = {key: [] for key in tools}
    problems = []
    for run in range(args.runs + 1):  # the first round warms up
        for key, argv in tools.items():
            out = os.path.join(scratch, "images-%s.out" % key)
            wall, cpu, rss, status = measured(args.launcher, argv, empty, out, scratch, env)
            if status != 0:
                problems.append("%s run exited with %d" % (key, status))
            if key == "json":
                lines = json_lines(out)
                if len(lines) != 1 or len(lines[0]["images"]["items"]) != 100000:
                    problems.append("the -j run did not list 100,000 images")
            if run > 0:
                samples[key].append((wall, cpu, rss))
                log("  (a) %-5s run %d: wall %.3f s, CPU %.3f s, %.1f MB" %
                    (key, run, wall, cpu, rss / 1e6))
    return samples, problems


# What -j may cost beside the text report on the page of (a), in CPU: it resolves and writes
# 100,000 addresses where the text report lists eight.
CPU_RATIO_TARGET = 1.3

LONG_BASE_PAGE_BYTES = 160000
LINE_BOUND = 16 << 20  # the bound of a report line for a page under 1 MiB


def long_base_page(path, size):
    """A page of at most `size` bytes: a base element whose href is a third of it, then
    <img src=x> to the end; the shape of tests/support/repeating_pages.h."""
    base = '<base href="http://127.0.0.1/%s/">' % ("a" * (size // 3))
    image = "<img src=x>"
    with open(path, "w") as f:
        f.write(base + image * ((size - len(base)) // len(image)))


def run_long_base(args, server, scratch, env, log):
    empty = os.path.join(scratch, "empty")
    open(empty, "w").close()
    argv = [args.vexlor, "-j", server.url("long-base-160k.html")]
    samples = []
    problems = []
    out = os.path.join(scratch, "long-base.out")
    for run in range(args.runs + 1):  # the first round warms up
        wall, cpu, rss, status = measured(args.launcher, argv, empty, out, scratch, env)
        if status != 0:
            problems.append("the long-base run exited with %d" % status)
        line_bytes = os.path.getsize(out)
        lines = json_lines(out)
        if line_bytes > LINE_BOUND or len(lines) != 1 or not lines[0]["images"].get("truncated"):
            problems.append("the long-base line (%d bytes) is not cut within %d bytes"
                            % (line_bytes, LINE_BOUND))
        if run > 0:
            samples.append((wall, cpu, rss, line_bytes))
            log("  (c) run %d: wall %.3f s, CPU %.3f s, %.1f MB, line %.1f MB" %
                (run, wall, cpu, rss / 1e6, line_bytes / 1e6))
    return samples, problems


def print_long_base(samples):
    med = statistics.median
    print("(c) a page of %d KB whose %d KB base URL each of its images repeats"
          % (LONG_BASE_PAGE_BYTES // 1000, LONG_BASE_PAGE_BYTES // 3000))
    print("    -j           CPU %6.3f s   wall %6.3f s   peak RSS %6.1f MB" %
          (med([r[1] for r in samples]), med([r[0] for r in samples]),
           med([r[2] for r in samples]) / 1e6))
    print("    line %s bytes (bound %s: 16 MiB, as the page is under 1 MiB)" %
          (format(int(med([r[3] for r in samples])), ","), format(LINE_BOUND, ",")))


def run_pages(args, server, scratch, env, log):
    urls = os.path.join(scratch, "urls.txt")
    with open(urls, "w") as f:
        for i in range(args.pages):
            f.write(server.url("%s?n=%d" % ("gallery.html" if i % 2 else "index.html", i)) + "\n")
    tools = {
        "vexlor -j": [args.vexlor, "-j"],
        "GNU parallel -j 2": ["parallel", "--will-cite", "--pipe", "-N", "50", "-j", "2",
                              args.vexlor, "-j"],
        "requests+bs4": ["/usr/bin/python3", os.path.join(HERE, "peer_json_report.py")],
    }
    samples = {key: [] for key in tools}
    outputs = {}
    problems = []
    for run in range(args.runs + 1):
        for key, argv in tools.items():
            out = os.path.join(scratch, "pages-%d.out" % len(outputs))
            outputs.setdefault(key, out)
            out = outputs[key]
            wall, cpu, rss, status = measured(args.launcher, argv, urls, out, scratch, env)
            if status != 0:
                problems.append("%s exited with %d" % (key, status))
            lines = json_lines(out)
            if len(lines) != args.pages:
                problems.append("%s wrote %d lines for %d pages" % (key, len(lines), args.pages))
            if run > 0:
                samples[key].append((wall, cpu, rss))
                log("  (b) %-18s run %d: wall %.3f s, CPU %.3f s" % (key, run, wall, cpu))
    # The counts of every page, vexlor's beside the script's.
    by_url = {}
    for key in ("vexlor -j", "requests+bs4"):
        for line in json_lines(outputs[key]):
            by_url.setdefault(line["url"], {})[key] = (
                line.get("title"), tuple(line[c]["count"] for c in COUNTS),
                tuple(len(line[c]["items"]) for c in COUNTS),
                # vexlor's lists beside the script's counts
                tuple(line[k]["count"] if isinstance(line[k], dict) else line[k]
                      for k in ("stylesheets", "links", "forms")))
    for url, seen in by_url.items():
        if len(set(seen.values())) != 1:
            problems.append("%s: vexlor and the script disagree: %s" % (url, seen))
            break
    return samples, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vexlor", required=True)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--pages", type=int, default=1000)
    parser.add_argument("--quiet", action="store_true")
    args = parser.parse_args()

    def log(line):
        if not args.quiet:
            print(line, file=sys.stderr, flush=True)

    bench.LAUNCHER = args.launcher
    site = os.path.join(args.work, "json", "site")
    scratch = os.path.join(args.work, "json", "runs")
    os.makedirs(scratch, exist_ok=True)
    shutil.rmtree(site, ignore_errors=True)
    shutil.copytree(os.path.join(ROOT, "demo", "site"), site)
    images_page(os.path.join(site, "images-100000.html"), 100000)
    long_base_page(os.path.join(site, "long-base-160k.html"), LONG_BASE_PAGE_BYTES)
    env = dict(os.environ, LC_ALL="C.UTF-8")
    server = bench.Server(site, os.path.join(args.work, "json"))
    server.start()
    try:
        log("bench: (a) a page of 100,000 images, %d runs each" % args.runs)
        images, problems_a = run_images(args, server, scratch, env, log)
        log("bench: (b) %d demo pages, %d runs each" % (args.pages, args.runs))
        pages, problems_b = run_pages(args, server, scratch, env, log)
        log("bench: (c) a page of 160 KB whose long base each url repeats, %d runs" % args.runs)
        long_base, problems_c = run_long_base(args, server, scratch, env, log)
    finally:
        server.stop()

    med = lambda values: statistics.median(values)
    text = images["text"]
    json_runs = images["json"]
    print("JSON report (server: %s, %d runs each, medians)" % (server.kind, args.runs))
    print("(a) a page of 100,000 images")
    for key, runs in (("text report", text), ("-j", json_runs)):
        print("    %-12s CPU %6.3f s   wall %6.3f s   peak RSS %6.1f MB" %
              (key, med([r[1] for r in runs]), med([r[0] for r in runs]),
               med([r[2] for r in runs]) / 1e6))
    cpu_ratio = med([r[1] for r in json_runs]) / med([r[1] for r in text])
    least_ratio = min(r[1] for r in json_runs) / min(r[1] for r in text)
    wall_ratio = med([r[0] for r in json_runs]) / med([r[0] for r in text])
    # The least of each is the steadier figure on a shared machine: other work only adds.
    print("    -j CPU / text CPU: %.2f of the medians, %.2f of the least of each   "
          "(target: at most %.2f: %s)" %
          (cpu_ratio, least_ratio, CPU_RATIO_TARGET,
           "holds" if least_ratio <= CPU_RATIO_TARGET else "MISSED"))
    print("    -j wall / text wall: %.2f   (the text report's pauses, 1.25 s, are in its wall time)"
          % wall_ratio)
    print("(b) %d pages of the demo site from standard input" % args.pages)
    rates = {}
    for key, runs in pages.items():
        wall = med([r[0] for r in runs])
        rates[key] = args.pages / wall
        print("    %-18s %8.1f pages/s   (wall %6.3f s, CPU %6.3f s)" %
              (key, rates[key], wall, med([r[1] for r in runs])))
    ratio = rates["vexlor -j"] / rates["requests+bs4"]
    print("    vexlor -j / requests+bs4: %.1f times   (target: at least 10: %s)" %
          (ratio, "holds" if ratio >= 10 else "MISSED"))
    print_long_base(long_base)
    problems = problems_a + problems_b + problems_c
    for problem in problems:
        print("  - " + problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
