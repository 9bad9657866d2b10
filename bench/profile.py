"""Where vexlor's time and memory go: a profile of one run on a generated page.

Run through ./scripts/bench --profile. Time: perf record of the run when the machine gives perf
its hardware counters (`perf stat -e instructions true` counts), else callgrind on a smaller
page (valgrind runs the program some 50 times slower). Memory: massif's heap profile at the
peak. Prints the top functions and the allocation sites that hold the peak; keeps the raw
profiles in bench/work/profile/.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys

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


def top_lines(text, count):
    """The total and the first `count` function lines of a callgrind_annotate or perf report
    listing, long paths shortened."""
    out = []
    for line in text.splitlines():
        if re.match(r"\s*[\d,]+ \(\s*[\d.]+%\)|\s+[\d.]+%", line):
            line = re.sub(r" \[/[^\]]*/([^/\]]+)\]$", r" [\1]", line)
            out.append(line.rstrip()[:200])
            if len(out) > count:
                break
    return out


def perf_profile(vexlor, url, folder, env, event):
    data = os.path.join(folder, f"perf-{event}.data")
    run(["perf", "record", "-e", event, "-g", "-o", data, vexlor, url], 900, env=env,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    listing = run(["perf", "report", "--stdio", "--no-children", "-i", data, "--sort",
                   "dso,symbol", "-g", "none"], 300, capture_output=True, text=True,
                  check=True).stdout
    return [f"perf record -e {event}: self time per function"] + top_lines(listing, 25)


def massif_peak(path, depth):
    """The peak snapshot of a massif profile as an indented tree of its larger allocation
    sites, `depth` levels deep."""
    with open(path) as f:
        lines = f.read().splitlines()
    snapshots = []
    current = None
    for i, line in enumerate(lines):
        if line.startswith("snapshot="):
            current = {"start": i}
            snapshots.append(current)
        elif current is not None and "=" in line and not line.startswith(" ") and \
                not line.startswith("n"):
            key, value = line.split("=", 1)
            current[key] = value
    peak = next((s for s in snapshots if s.get("heap_tree") == "peak"), None)
    if peak is None:
        return ["no peak snapshot in the massif profile"]
    total = int(peak["mem_heap_B"]) + int(peak["mem_heap_extra_B"])
    out = [f"heap at its peak: {int(peak['mem_heap_B']) / 1e6:.1f} MB useful + "
           f"{int(peak['mem_heap_extra_B']) / 1e6:.1f} MB allocator overhead; stacks not counted"]
    i = peak["start"]
    while not lines[i].startswith("n"):
        i += 1
    while i < len(lines) and not lines[i].startswith("#") and not lines[i].startswith("snapshot"):
        m = re.match(r"(\s*)n(\d+): (\d+) (.*)", lines[i])
        if m:
            level = len(m.group(1))
            size = int(m.group(3))
            if level <= depth and size >= 0.02 * total:
                where = m.group(4)
                where = re.sub(r"^0x[0-9A-F]+: ", "", where)
                where = re.sub(r" \(in /[^)]*\)$", "", where)
                where = re.sub(r" \(([^)]*/)?([^/)]+:\d+)\)$", r" (\2)", where)
                out.append(f"{'  ' * level}{size / 1e6:8.1f} MB  {where[:150]}")
        i += 1
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--vexlor", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--pages", help="page kind to profile (default: long with perf, "
                        "large with callgrind)")
    parser.add_argument("--runs", help=argparse.SUPPRESS)
    parser.add_argument("--quiet", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, bench.on_signal)

    use_perf = perf_counts_instructions()
    kind = args.pages or ("long" if use_perf else "large")
    folder = os.path.join(args.work, "profile")
    os.makedirs(folder, exist_ok=True)
    pages_dir = os.path.join(args.work, "pages")
    os.makedirs(pages_dir, exist_ok=True)
    path, size, _ = pages.ensure_page(kind, pages_dir)
    env = dict(os.environ, LC_ALL="C.UTF-8")
    report = [f"profile of vexlor on the {kind} page ({size / 1e6:.2f} MB)"]
    server = bench.Server(pages_dir, args.work)
    try:
        server.start()
        url = server.url(os.path.basename(path))
        if use_perf:
            report += perf_profile(args.vexlor, url, folder, env, "cycles")
        else:
            out = os.path.join(folder, "callgrind.out")
            run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", args.vexlor, url],
                3600, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            for inclusive in ("no", "yes"):
                listing = run(["callgrind_annotate", f"--inclusive={inclusive}", out], 300,
                              capture_output=True, text=True, check=True).stdout
                title = "self" if inclusive == "no" else "inclusive"
                report += [f"== time: callgrind, instructions per function ({title})"]
                report += top_lines(listing, 25)
            if shutil.which("perf") and not args.pages:
                # Without hardware counters perf can still sample on the kernel's clock, which
                # shows the 50 MB run itself rather than a smaller page under valgrind.
                long_path, long_size, _ = pages.ensure_page("long", pages_dir)
                report += [f"== time: perf sampling on cpu-clock, the long page "
                           f"({long_size / 1e6:.2f} MB)"]
                report += perf_profile(args.vexlor, server.url(os.path.basename(long_path)),
                                       folder, env, "cpu-clock")
        massif = os.path.join(folder, "massif.out")
        run(["valgrind", "--tool=massif", "--depth=12", f"--massif-out-file={massif}",
             args.vexlor, url], 3600, env=env, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, check=True)
        report += ["== memory: massif, the heap at its peak by allocation site"]
        report += massif_peak(massif, 5)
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
    return 0


if __name__ == "__main__":
    sys.exit(main())
