"""Where vexlor's time and memory go: a profile of one run on a generated page.

Run through ./scripts/bench --profile. Time: perf record of the run when the machine gives perf
its hardware counters (`perf stat -e instructions true` counts), else callgrind on a smaller
page (valgrind runs the program some 50 times slower), and perf sampling on the kernel's clock
of the two 50 MB pages' runs. Memory: massif's profile at the peak of the address space
(`--pages-as-heap`: the page and the tree's arrays are mappings of their own, which a heap
profile would not see). Prints the top functions and the sites that hold the peak; keeps the raw
profiles in bench/work/profile/.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

import bench
import pages


def perf_counts_instructions():
    if not shutil.which("perf"):
        return False
    try:
        r = subprocess.run(["perf", "stat", "-e", "instructions", "true"], capture_output=True,
                           text=True, timeout=30)
    except (OSError, subprocess.SubprocessError):
        return False
    return r.returncode == 0 and "<not supported>" not in r.stderr and \
        "<not counted>" not in r.stderr


def run(argv, timeout, **kwargs):
    print("$ " + " ".join(argv), flush=True)
    return subprocess.run(argv, stdin=subprocess.DEVNULL, timeout=timeout, **kwargs)


def tidy_function(text):
    """Shorter names: no argument lists, template arguments, anonymous namespaces or paths."""
    text = text.replace("(anonymous namespace)::", "").replace("[abi:cxx11]", "")
    text = re.sub(r"(?:[\w.+-]*/)+([\w.+-]+)", r"\1", text)
    while True:
        shorter = re.sub(r"<[^<>]*>", "", text)
        shorter = re.sub(r"(\w)\((?:[^()]|\([^()]*\))*\)", r"\1()", shorter)
        if shorter == text:
            return text
        text = shorter


def top_lines(text, count):
    """The total and the first `count` function lines of a callgrind_annotate or perf report
    listing, with names shortened."""
    out = []
    for line in text.splitlines():
        if re.match(r"\s*[\d,]+ \(\s*[\d.]+%\)|\s+[\d.]+%", line):
            line = re.sub(r"(\s+-)+\s*$", "", line)  # perf's empty columns
            out.append(re.sub(r"\s+$", "", tidy_function(line)[:160]))
            if len(out) > count:
                break
    return out


# The program's steps as callgrind names them, for the breakdown of instructions.
STEPS = (
    ("fetch (getIdHttpFromURL)", "vexlor::getIdHttpFromURL"),
    ("  of which body to text (decodeBody)", "vexlor::decodeBody"),
    ("page summary (loadPage: parse, title, collections)", "vexlor::loadPage"),
    ("    of which libgumbo", "gumbo_parse_with_options"),
    ("text report (writeTextReport)", "vexlor::writeTextReport"),
)


def callgrind_breakdown(out):
    """Inclusive instructions of the program's steps, from a callgrind profile."""
    listing = run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out], 300,
                  capture_output=True, text=True, check=True).stdout
    counts = {}
    total = None
    for line in listing.splitlines():
        m = re.match(r"\s*([\d,]+) \(\s*[\d.]+%\)\s+(.*)$", line)
        if not m:
            continue
        count, where = int(m.group(1).replace(",", "")), m.group(2)
        if where.startswith("PROGRAM TOTALS"):
            total = count
            continue
        function = where.split(":", 1)[1] if ":" in where.split("(")[0] else where
        for _, pattern in STEPS:
            if re.search(re.escape(pattern) + r"(\[abi:cxx11\])?\(", function) or \
                    function.startswith(pattern + " ") or function == pattern:
                counts[pattern] = max(counts.get(pattern, 0), count)
    if not total:
        return []
    lines = [f"{'step':<48} {'instructions':>15} {'share':>7}"]
    for label, pattern in STEPS:
        if pattern in counts:
            lines.append(f"{label:<48} {counts[pattern]:>15,} {100 * counts[pattern] / total:6.1f}%")
    lines.append(f"{'whole run':<48} {total:>15,} {100.0:6.1f}%")
    return lines


def perf_profile(vexlor, url, folder, env, event, kind):
    data = os.path.join(folder, f"perf-{event}-{kind}.data")
    run(["perf", "record", "-e", event, "-g", "-o", data, vexlor, url], 900, env=env,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    listing = run(["perf", "report", "--stdio", "--no-children", "-i", data, "--sort",
                   "dso,symbol", "-g", "none"], 300, capture_output=True, text=True,
                  check=True).stdout
    by_object = run(["perf", "report", "--stdio", "--no-children", "-i", data, "--sort", "dso",
                     "-g", "none"], 300, capture_output=True, text=True, check=True).stdout
    return ([f"perf record -e {event}: self time by program or library"] + top_lines(by_object, 6)
            + [f"perf record -e {event}: self time per function"] + top_lines(listing, 25))


def parse_massif_tree(lines, start):
    """The heap tree that begins at lines[start] as nested (bytes, place, children)."""
    def node(i):
        m = re.match(r"\s*n(\d+): (\d+) (.*)", lines[i])
        count, size, place = int(m.group(1)), int(m.group(2)), m.group(3)
        children = []
        i += 1
        for _ in range(count):
            child, i = node(i)
            children.append(child)
        return (size, place, children), i

    return node(start)[0]


def short_place(place):
    """A massif frame as "function (file:line)", without address, arguments or templates."""
    place = re.sub(r"^0x[0-9A-Fa-f]+: ", "", place)
    where = ""
    m = re.search(r" \((?:in )?([^()]*)\)$", place)
    if m:
        where = f" ({os.path.basename(m.group(1))})"
        place = place[:m.start()]
    place = place.replace("[abi:cxx11]", "").replace("(anonymous namespace)::", "")
    while True:
        shorter = re.sub(r"<[^<>]*>", "", re.sub(r"\([^()]*\)", "", place))
        if shorter == place:
            break
        place = shorter
    return place + where


def is_program_frame(place):
    return "vexlor::" in place or re.search(r"\((u_main|main|page_summary|text_report|http_\w+|text|"
                                            r"parse_floor)\.cpp:\d+\)", place) is not None


def massif_peak(path, frames=4):
    """The peak snapshot of a massif profile: each allocation site that holds at least 2% of the
    heap, named by its first frames in the program's own code."""
    with open(path) as f:
        lines = f.read().splitlines()
    peak_at = None
    for i, line in enumerate(lines):
        if line == "heap_tree=peak":
            peak_at = i
    if peak_at is None:
        return ["no peak snapshot in the massif profile"]
    root = parse_massif_tree(lines, peak_at + 1)
    total = root[0]
    out = [f"address space at its peak: {total / 1e6:.1f} MB mapped (the program's code and "
           f"libraries, stacks and the allocator's arenas included; not all of it touched)"]

    def describe(node, chain):
        size, place, children = node
        place = short_place(place)
        if place.startswith("_dl_map"):
            out.append(f"  {size / 1e6:7.1f} MB  the program's and its libraries' code and data, "
                       "mapped by the dynamic loader")
            return
        if is_program_frame(place) or not chain:
            chain = chain + [place]
        program_frames = [c for c in chain[1:] if is_program_frame(c)]
        big = [c for c in children if c[0] >= 0.02 * total]
        if len(program_frames) >= frames or not children:
            out.append(f"  {size / 1e6:7.1f} MB  " + "  <-  ".join(chain))
            return
        if len(big) > 1 or not big:
            # The site splits here: one line per sizeable branch.
            if not big:
                out.append(f"  {size / 1e6:7.1f} MB  " + "  <-  ".join(chain))
            for child in big:
                describe(child, chain)
            return
        describe(big[0], chain)

    for child in root[2]:
        if child[0] >= 0.02 * total:
            describe(child, [])
    # Sites reached along several paths inside a library are added up.
    sums = {}
    for line in out[1:]:
        size, chain = line.split(" MB  ", 1)
        sums[chain] = sums.get(chain, 0.0) + float(size)
    return out[:1] + [f"  {size:7.1f} MB  {chain}"
                      for chain, size in sorted(sums.items(), key=lambda item: -item[1])]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--vexlor", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--pages", help="page kind to profile (default: long with perf, "
                        "large with callgrind)")
    parser.add_argument("--readme", help="replace the profile in this README with this one")
    parser.add_argument("--runs", help=argparse.SUPPRESS)
    parser.add_argument("--quiet", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, bench.on_signal)

    args.vexlor = os.path.abspath(args.vexlor)
    args.work = os.path.abspath(args.work)
    use_perf = perf_counts_instructions()
    kind = args.pages or ("long" if use_perf else "large")
    folder = os.path.join(args.work, "profile")
    os.makedirs(folder, exist_ok=True)
    pages_dir = os.path.join(args.work, "pages")
    os.makedirs(pages_dir, exist_ok=True)
    path, size, _ = pages.ensure_page(kind, pages_dir)
    env = dict(os.environ, LC_ALL="C.UTF-8")
    stamp = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    report = [f"profile of vexlor on the {kind} page ({size / 1e6:.2f} MB), {stamp}"]
    server = bench.Server(pages_dir, args.work)
    try:
        server.start()
        url = server.url(os.path.basename(path))
        if use_perf:
            report += perf_profile(args.vexlor, url, folder, env, "cycles", kind)
        else:
            out = os.path.join(folder, "callgrind.out")
            run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", args.vexlor, url],
                3600, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            report += ["== time: callgrind, instructions by step of the program (inclusive)"]
            report += callgrind_breakdown(out)
            for inclusive in ("no", "yes"):
                listing = run(["callgrind_annotate", f"--inclusive={inclusive}", out], 300,
                              capture_output=True, text=True, check=True).stdout
                title = "self" if inclusive == "no" else "inclusive"
                report += [f"== time: callgrind, instructions per function ({title})"]
                report += top_lines(listing, 25)
            if shutil.which("perf") and not args.pages:
                # Without hardware counters perf can still sample on the kernel's clock, which
                # shows the 50 MB runs themselves rather than a smaller page under valgrind:
                # the text-heavy page and the markup-dense one.
                for big in ("long", "dense"):
                    big_path, big_size, _ = pages.ensure_page(big, pages_dir)
                    report += [f"== time: perf sampling on cpu-clock, the {big} page "
                               f"({big_size / 1e6:.2f} MB)"]
                    report += perf_profile(args.vexlor, server.url(os.path.basename(big_path)),
                                           folder, env, "cpu-clock", big)
        massif = os.path.join(folder, "massif.out")
        run(["valgrind", "--tool=massif", "--pages-as-heap=yes", "--depth=30",
             f"--massif-out-file={massif}", args.vexlor, url], 3600, env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        report += ["== memory: massif --pages-as-heap, the address space at its peak by mapping "
                   "site"]
        report += massif_peak(massif)
    except KeyboardInterrupt:
        print("profile: interrupted; server stopped", file=sys.stderr)
        return 130
    except (subprocess.SubprocessError, OSError, bench.BenchFailure) as failure:
        print(f"profile: FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        server.stop()
    text = "\n".join(report) + "\n"
    with open(os.path.join(folder, "summary.txt"), "w") as f:
        f.write(text)
    print(text, end="")
    if args.readme:
        bench.update_readme(args.readme, text, "profile")
    return 0


if __name__ == "__main__":
    sys.exit(main())
