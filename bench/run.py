#!/usr/bin/env python3
"""Whole-engine benchmark: index runs against their floor and against the
tools users would pick instead, query latencies, and BENCHMARKS.md.

Run through `bench/run` (it builds the module and tools, installs the
comparison tools and matplotlib); see BENCHMARKS.md for what is measured.
"""
import argparse
import datetime
import json
import os
import pathlib
import platform
import shlex
import shutil
import statistics
import subprocess
import sys
import sysconfig
import tarfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "bench" / "out"
TOOLS = OUT / "tools"
WORK = pathlib.Path("/tmp/vxbench")
CORPORA = WORK / "corpora"
CACHE = pathlib.Path("/tmp/vexlin")
SOURCE_EXTS = (".py", ".js", ".jsx", ".mjs", ".cjs", ".ts", ".tsx")
NPM_PACKAGES = ["rxjs", "effect", "@tanstack/query-core", "@effect/platform", "zod", "three",
                "ramda"]
GENERATED = {"vxb_gen1k": 1000, "vxb_gen10k": 10000, "vxb_gen100k": 100000}
QUICK_GENERATED = {"vxb_gen1k": 1000, "vxb_gen3k": 3000}
STDLIB_CANDIDATES = [pathlib.Path("/root/.pyenv/versions/3.13.0/lib/python3.13"),
                     pathlib.Path("/usr/lib/python3.13")]

NOTES = []  # Lines for the corpus notes in BENCHMARKS.md.


def log(*args):
    print(time.strftime("%H:%M:%S"), *args, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- corpora

def prepare_stdlib(dest, limit=None):
    src = next((p for p in STDLIB_CANDIDATES if (p / "os.py").exists()), None)
    if src is None:
        src = pathlib.Path(sysconfig.get_paths()["stdlib"])
    stamp = dest.with_suffix(".json")
    if dest.exists() and stamp.exists():
        info = json.loads(stamp.read_text())
        NOTES.append(info["note"])
        return dest
    shutil.rmtree(dest, ignore_errors=True)
    taken = skipped_pkgs = skipped_utf8 = skipped_links = 0
    bad = []
    for path in sorted(src.rglob("*.py")):
        rel = path.relative_to(src)
        if rel.parts[0] in ("site-packages", "dist-packages"):
            skipped_pkgs += 1
            continue
        if path.is_symlink():
            skipped_links += 1
            continue
        data = path.read_bytes()
        try:
            data.decode("utf-8")
        except UnicodeDecodeError:
            skipped_utf8 += 1
            bad.append(str(rel))
            continue
        if limit is not None and taken >= limit:
            break
        out = dest / rel
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_bytes(data)
        taken += 1
    note = (f"stdlib: {taken} `.py` files copied from `{src}`; left out: "
            f"{skipped_pkgs} under site-packages, {skipped_links} symbolic links, "
            f"{skipped_utf8} not valid UTF-8 (left out so that the corpus stays the one "
            f"earlier runs measured): {', '.join(bad) or 'none'}"
            + (f"; --quick keeps only the first {limit} files" if limit else "") + ".")
    stamp.write_text(json.dumps({"note": note}))
    NOTES.append(note)
    return dest


def prepare_npm(dest, packages):
    """npm packages that ship their TypeScript/JavaScript sources, each laid
    out as <package>/src (the packages' own dist/ trees are not used)."""
    stamp = dest.with_suffix(".json")
    if dest.exists() and stamp.exists():
        NOTES.append(json.loads(stamp.read_text())["note"])
        return dest
    shutil.rmtree(dest, ignore_errors=True)
    packs = WORK / "npm_packs"
    shutil.rmtree(packs, ignore_errors=True)
    packs.mkdir(parents=True)
    done = subprocess.run(["npm", "pack", "--silent", "--json", *packages], cwd=packs,
                          check=True, capture_output=True, text=True)
    versions = {p["name"]: (p["version"], p["filename"]) for p in json.loads(done.stdout)}
    counts = []
    left_out = 0
    for name in packages:
        version, filename = versions[name]
        unpacked = packs / ("x_" + name.replace("/", "_").replace("@", ""))
        with tarfile.open(packs / filename) as tar:
            tar.extractall(unpacked, filter="data")
        src = unpacked / "package" / "src"
        n = 0
        for path in sorted(src.rglob("*")):
            if not path.is_file() or not path.name.endswith(SOURCE_EXTS):
                continue
            data = path.read_bytes()
            try:
                data.decode("utf-8")
            except UnicodeDecodeError:
                left_out += 1
                continue
            out = dest / name.replace("@", "").replace("/", "__") / "src" / path.relative_to(src)
            out.parent.mkdir(parents=True, exist_ok=True)
            out.write_bytes(data)
            n += 1
        counts.append(f"{name}@{version} ({n})")
    note = (f"npm: the `src/` trees of {', '.join(counts)}, from `npm pack`, laid out as "
            f"`<package>/src/...` (a neutral name: the walk prunes `dist/` and `node_modules/`); "
            f"only `.js .jsx .mjs .cjs .ts .tsx` files; {left_out} not valid UTF-8 left out.")
    stamp.write_text(json.dumps({"note": note}))
    NOTES.append(note)
    return dest


def prepare_generated(dest, files):
    stamp = dest.with_suffix(".json")
    generator = (ROOT / "bench" / "make_repo.py").read_bytes()
    key = f"{files} {hash(generator) if False else len(generator)} {generator[-200:]!r}"
    if dest.exists() and stamp.exists() and json.loads(stamp.read_text()).get("key") == key:
        return dest
    shutil.rmtree(dest, ignore_errors=True)
    log(f"generating {dest.name} ({files} files)")
    subprocess.run([sys.executable, str(ROOT / "bench" / "make_repo.py"), str(dest), str(files)],
                   check=True)
    stamp.write_text(json.dumps({"key": key}))
    return dest


def count_sources(root):
    n = 0
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if d not in (".git", ".codegraph")]
        n += sum(1 for f in filenames if f.endswith(SOURCE_EXTS))
    return n


# ------------------------------------------------------------ measurement

GNU_TIME = "/usr/bin/time"


def run_measured(cmd, env=None, cwd=None, timeout=None):
    """Runs cmd; answers (wall seconds, peak RSS bytes, return code or None on
    timeout, stdout, stderr). The peak is the largest resident set of any
    process of the command, as GNU time reports it: time is a small program,
    so the figure does not include the memory of this driver, which a child
    forked from Python would carry into its own peak until it execs."""
    out_path = WORK / "child.out"
    err_path = WORK / "child.err"
    rss_path = WORK / "child.rss"
    rss_path.unlink(missing_ok=True)
    full = [GNU_TIME, "-f", "%M", "-o", str(rss_path), *cmd]
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        start = time.perf_counter()
        proc = subprocess.Popen(full, env=env, cwd=cwd, stdout=out, stderr=err,
                                start_new_session=True)
        try:
            rc = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, 9)
            proc.wait()
            rc = None
        wall = time.perf_counter() - start
    rss = 0
    try:
        rss = int(rss_path.read_text().split()[-1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return (wall, rss, rc, out_path.read_text(errors="replace"),
            err_path.read_text(errors="replace"))


INDEX_CHILD = r"""
import json, sys, time, vexlin_py
path, mode = sys.argv[1], sys.argv[2]
t = time.perf_counter()
r = json.loads(vexlin_py.index_repository(path, mode))
r["call_s"] = time.perf_counter() - t
print(json.dumps(r))
"""


def db_path(name):
    return CACHE / f"{name}.grph"


def measure_vexlin(build, corpus, mode):
    env = dict(os.environ, PYTHONPATH=str(build))
    wall, rss, rc, out, err = run_measured([sys.executable, "-c", INDEX_CHILD, str(corpus), mode],
                                           env=env)
    if rc != 0:
        return {"error": (err or out).strip().splitlines()[-1] if (err or out).strip() else f"rc {rc}"}
    r = json.loads(out)
    st = os.stat(db_path(corpus.name))
    return {"s": r["call_s"], "process_s": wall, "rss": rss, "nodes": r["node_count"],
            "edges": r["edge_count"], "db_bytes": st.st_size, "db_alloc": st.st_blocks * 512}


def measure_floor(build, corpus, db_bytes):
    scratch = WORK / "floor_scratch.bin"
    wall, rss, rc, out, err = run_measured(
        [str(build / "index_floor"), str(corpus), str(db_bytes), str(scratch)])
    if rc != 0:
        return {"error": err.strip() or f"rc {rc}"}
    f = out.split()
    vals = dict(zip(f[0::2], f[1::2]))
    return {"s": float(vals["floor_s"]), "parse_s": float(vals["parse_s"]),
            "write_s": float(vals["write_s"]), "list_s": float(vals["list_s"]),
            "files": int(vals["files"]), "process_s": wall, "rss": rss}


def measure_ctags(corpus):
    tags = WORK / "ctags.tags"
    cmd = ["ctags", "-R", "--languages=Python,JavaScript,TypeScript",
           "--langmap=TypeScript:+.tsx", "-f", str(tags), str(corpus)]
    wall, rss, rc, out, err = run_measured(cmd)
    size = tags.stat().st_size if tags.exists() else 0
    tags.unlink(missing_ok=True)
    if rc != 0:
        return {"error": err.strip()[-300:] or f"rc {rc}"}
    return {"s": wall, "process_s": wall, "rss": rss, "db_bytes": size}


def tool_env(node22):
    home = OUT / "tool_home"
    home.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ)
    env.update({
        "HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"),
        "XDG_CACHE_HOME": str(home / ".cache"), "XDG_DATA_HOME": str(home / ".local/share"),
        "DO_NOT_TRACK": "1", "NO_UPDATE_CHECK": "1", "CI": "1", "NO_COLOR": "1",
        # @optave/codegraph: keep its project registry out of the real home.
        "CODEGRAPH_REGISTRY_PATH": str(home / "registry.json"),
        # @colbymchenry/codegraph: telemetry, update check, daemon, watcher,
        # installer refresh and agent prompt hook off.
        "CODEGRAPH_TELEMETRY": "0", "CODEGRAPH_NO_UPDATE_CHECK": "1",
        "CODEGRAPH_NO_DAEMON": "1", "CODEGRAPH_NO_WATCH": "1",
        "CODEGRAPH_NO_INSTALL_REFRESH": "1", "CODEGRAPH_NO_PROMPT_HOOK": "1",
    })
    if node22:
        env["PATH"] = f"{node22}:{env['PATH']}"
    return env


def dir_bytes(path):
    total = 0
    for dirpath, _, filenames in os.walk(path):
        for f in filenames:
            try:
                total += os.stat(os.path.join(dirpath, f)).st_size
            except OSError:
                pass
    return total


def measure_codegraph(kind, corpus, timeout):
    bin_dir = TOOLS / "node_modules" / ".bin"
    node22 = TOOLS / "node_modules" / "node" / "bin"
    if kind == "optave":
        cmd = [str(bin_dir / "codegraph"), "build", "--no-incremental", str(corpus)]
        tool = TOOLS / "node_modules" / "@optave" / "codegraph"
        env = tool_env(node22)
        cmd = [str(node22 / "node"), str(tool / json.loads(
            (tool / "package.json").read_text())["bin"]["codegraph"]),
            "build", "--no-incremental", str(corpus)]
    else:
        tool = TOOLS / "node_modules" / "@colbymchenry" / "codegraph"
        cmd = [str(node22 / "node"), str(tool / "npm-shim.js"), "init", "--yes", str(corpus)]
        env = tool_env(None)
    state = corpus / ".codegraph"
    shutil.rmtree(state, ignore_errors=True)
    try:
        wall, rss, rc, out, err = run_measured(cmd, env=env, cwd=corpus, timeout=timeout)
        size = dir_bytes(state)
    finally:
        shutil.rmtree(state, ignore_errors=True)
    if rc is None:
        return {"error": f"timed out after {timeout:.0f} s", "timeout": True}
    if rc != 0:
        text = (err.strip() or out.strip())
        return {"error": f"exit {rc}: " + " ".join(text.splitlines()[-3:])[:400]}
    return {"s": wall, "process_s": wall, "rss": rss, "db_bytes": size,
            "log": " ".join(out.strip().splitlines()[-2:])[:300]}


# ---------------------------------------------------------------- queries

QUERY_CHILD = r"""
import json, statistics, sys, time, vexlin_py as v
args = json.loads(sys.argv[1])
db, project, runs = args["db"], args["project"], args["runs"]
def timed(fn, *a, **k):
    out, ts = None, []
    for _ in range(runs):
        t = time.perf_counter(); out = fn(*a, **k); ts.append(time.perf_counter() - t)
    return out, [statistics.median(ts), min(ts), max(ts)]
res = {}
# The first call of a process on a database checks the seal over the whole
# file; later calls on the unchanged file skip that. Measured once, with a
# lookup that finds nothing, so the time is that of opening the file.
t = time.perf_counter(); v.trace_path(db, "", "", 1); first_open = time.perf_counter() - t
# Hub: of the generator's core files' main functions, the one with the most
# steps within one inbound hop.
best = None
for qn in args["hubs"]:
    n = len(json.loads(v.trace_fan(db, qn, "inbound", 1)))
    if best is None or n > best[1]:
        best = (qn, n)
hub = best[0]
out, res["index_status"] = timed(v.index_status, db)
out, res["search_nodes empty query"] = timed(v.search_nodes, db, "")
out, res["search_nodes name_pattern"] = timed(v.search_nodes, db, "", name_pattern="^validate_.*ka$")
fan, res["trace_fan depth 3 (hub, both)"] = timed(v.trace_fan, db, hub, "both", 3)
fan_n = len(json.loads(fan))
# A pair 5 hops apart: a node first reached at depth 5 going outbound.
start = far = None
for qn in args["starts"]:
    steps = json.loads(v.trace_fan(db, qn, "outbound", 5))
    deep = [s for s in steps if s["depth"] == 5]
    if deep:
        start, far = qn, deep[0]["node"]["qualified_name"]
        break
path_len = None
if far:
    p, res["trace_path 5 hops"] = timed(v.trace_path, db, start, far, 5)
    path_len = len(json.loads(p)) - 1
out, res["get_architecture"] = timed(v.get_architecture, db, project)
if args.get("db10k"):
    ch, res[args["changes_label"]] = timed(v.detect_changes, args["db10k"], args["repo10k"])
    changes = len(json.loads(ch))
else:
    changes = None
print(json.dumps({"times": res, "hub": hub, "hub_in_degree_depth1": best[1], "fan_nodes": fan_n,
                  "path": [start, far, path_len], "changes": changes, "first_open": first_open}))
"""


def main_qn(project, j):
    sys.path.insert(0, str(ROOT / "bench"))
    import make_repo
    name = make_repo.names(j)["main"]
    if make_repo.language_of(j) != "py":
        name = make_repo.camel(name)
    return f"{project}::{make_repo.rel_path(j)}::{name}"


def measure_queries(build, db, project, files, repo10k, db10k, runs, changes_label):
    sys.path.insert(0, str(ROOT / "bench"))
    import make_repo
    hubs = [main_qn(project, j) for j in range(make_repo.CORE_FILES) if not make_repo.is_test(j)]
    starts = [main_qn(project, j) for j in range(files // 2, files // 2 + 60)
              if not make_repo.is_test(j)]
    args = {"db": str(db), "project": project, "runs": runs, "hubs": hubs, "starts": starts,
            "repo10k": str(repo10k) if repo10k else None, "db10k": str(db10k) if db10k else None,
            "changes_label": changes_label}
    env = dict(os.environ, PYTHONPATH=str(build))
    done = subprocess.run([sys.executable, "-c", QUERY_CHILD, json.dumps(args)], env=env,
                          capture_output=True, text=True)
    if done.returncode != 0:
        return {"error": done.stderr.strip()[-600:]}
    return json.loads(done.stdout)


# ----------------------------------------------------------------- report

def med(runs, key="s"):
    vals = [r[key] for r in runs if key in r]
    if not vals:
        return None
    return statistics.median(vals), min(vals), max(vals)


def fmt_s(t):
    if t is None:
        return "—"
    m, lo, hi = t
    return f"{m:.2f} s ({lo:.2f}–{hi:.2f})" if m >= 0.1 else f"{m*1000:.0f} ms ({lo*1000:.0f}–{hi*1000:.0f})"


def fmt_mb(b):
    return "—" if b is None else f"{b / 2**20:,.0f} MiB"


def error_of(runs):
    errs = [r["error"] for r in runs if "error" in r]
    return errs[0] if errs else None


def plot(results, gen_names, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, (ax1, ax2) = plt.subplots(1, 2, figsize=(12, 4.8))
    series = [("floor", "floor (read+parse+traverse+write)"), ("full", "vexlin full"),
              ("fast", "vexlin fast"), ("ctags", "universal-ctags -R"),
              ("optave", "@optave/codegraph build"), ("colby", "@colbymchenry/codegraph init")]
    for key, label in series:
        xs, ys, ms = [], [], []
        for name in gen_names:
            runs = results[name].get(key, [])
            t = med(runs)
            if t is None:
                continue
            files = results[name]["files"]
            xs.append(files)
            ys.append(t[0] / files * 1e6)
            ms.append(statistics.median(r["rss"] for r in runs if "rss" in r) / 2**20)
        if xs:
            ax1.plot(xs, ys, marker="o", label=label)
            ax2.plot(xs, ms, marker="o", label=label)
    ax1.set_xscale("log")
    ax1.set_yscale("log")
    ax1.set_xlabel("files in generated repository")
    ax1.set_ylabel("wall time per file (µs, median)")
    ax1.set_title("Time per file")
    ax2.set_xscale("log")
    ax2.set_yscale("log")
    ax2.set_xlabel("files in generated repository")
    ax2.set_ylabel("peak RSS (MiB, median)")
    ax2.set_title("Peak memory")
    for ax in (ax1, ax2):
        ax.grid(True, which="both", alpha=0.3)
    ax1.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def query_limit(name):
    limits = {"index_status": 0.001, "search_nodes empty query": 0.05,
              "search_nodes name_pattern": 0.05, "trace_fan depth 3 (hub, both)": 0.02,
              "trace_path 5 hops": 0.02, "get_architecture": 0.1, "detect_changes": 0.3}
    return limits.get(name) or limits[name.split(" (")[0]]


def ratio_text(value, limit, smaller_is_better=True):
    if value is None:
        return "not measured", False
    met = value <= limit if smaller_is_better else value >= limit
    return f"{value:.2f}x", met


def write_report(args, results, queries, meta, plot_path, report_path):
    cmd = meta.get("command") or "bench/run" + (" --quick" if args.quick else "")
    lines = []
    add = lines.append
    add("# Benchmarks")
    add("")
    if meta.get("partial"):
        add(f"**Partial report**: written while the run was still going; corpora measured so "
            f"far: {', '.join(results)}. Queries are measured at the end.")
        add("")
    add(f"Every figure below was produced by one run of `{cmd}` "
        f"(started {meta['started']}, finished {meta['finished']}, commit `{meta['commit']}`"
        f"{', with uncommitted changes' if meta['dirty'] else ''}).")
    add(f"Machine: {meta['cpus']} logical processors, {meta['mem']}, {meta['platform']}. "
        f"The machine was shared with other engineers' builds and tests: load average "
        f"{meta['load_start']} at the start, {meta['load_end']} at the end "
        f"(1, 5, 15 minutes), so absolute times vary by up to 2x between runs; the ratios "
        f"compare measurements taken back to back within each repetition.")
    add("")
    add(f"Each measurement ran {meta['repeat']} time(s) per corpus "
        f"({meta['repeat_big']} for the 100,000-file repository), interleaved; cells show the "
        f"median and, in parentheses, the min–max"
        + (f"; the two code-graph tools ran {args.tool_repeat_big} time(s) on the 100,000-file "
           f"repository" if not args.quick else "") +
        f". Times are wall-clock. Peak memory is the largest resident set of the measured "
        f"command's processes as GNU time (`/usr/bin/time -f %M`) reports it, median. A Python "
        f"process that has only imported `vexlin_py` peaks at {fmt_mb(meta['baseline_rss'])}; "
        f"that is part of every index run's peak.")
    add("")
    add("What each column measures:")
    add("")
    add("- **floor**: `bench/tools/index_floor` — read, tree-sitter parse and one full cursor "
        "traversal of every file the walk takes, on all cores (the engine's worker pool), plus "
        "writing as many bytes as the full-mode database holds to a new file with one `fsync`. "
        "Listing the files is not counted. No indexer of these files can do less.")
    add("- **full**, **fast**: `vexlin_py.index_repository(path, mode)` in a fresh Python "
        "process each time; the time is that of the call (the process start and import add "
        "about 0.05 s, included in the tool comparison below).")
    add("- **ctags**: `ctags -R --languages=Python,JavaScript,TypeScript "
        "--langmap=TypeScript:+.tsx -f <file> <corpus>` (Debian universal-ctags 5.9.0): a "
        "symbol table without calls or a graph; a reference, not a target.")
    add(f"- **optave**: `@optave/codegraph@{meta['optave_version']}` `codegraph build "
        f"--no-incremental <corpus>` under Node {meta['node22']} (npm's `node@22`), with "
        f"`NO_UPDATE_CHECK=1 DO_NOT_TRACK=1` and its registry file and `HOME` moved to "
        f"`bench/out/tool_home`; its `.codegraph/` is removed before each run.")
    add(f"- **colby**: `@colbymchenry/codegraph@{meta['colby_version']}` `codegraph init "
        f"<corpus>` (its own bundled runtime) with `CODEGRAPH_TELEMETRY=0 DO_NOT_TRACK=1 "
        f"CODEGRAPH_NO_UPDATE_CHECK=1 CODEGRAPH_NO_DAEMON=1 CODEGRAPH_NO_WATCH=1 "
        f"CODEGRAPH_NO_INSTALL_REFRESH=1 CODEGRAPH_NO_PROMPT_HOOK=1` and the same `HOME`; "
        f"its `.codegraph/` is removed before each run. Tool runs are stopped after "
        f"{args.tool_timeout:.0f} s.")
    add("")
    add("Corpora (prepared by `bench/run` under `/tmp/vxbench/corpora`, never committed):")
    add("")
    for n in NOTES:
        add(f"- {n}")
    add("- generated: `bench/make_repo.py DIR N` — N files, 40% Python, 20% JavaScript, 25% "
        "TypeScript, 15% TSX, one in ten a test file (`test_*.py`, `*.test.ts`); each other "
        "file has three functions, a class with three methods, imports of three other files "
        "whose functions it calls (a few core files get a large fan-in), one file in five "
        "registers Flask/Express routes; a 300-commit `git` history written with "
        "`git fast-import`.")
    add("")
    add(f"## Index runs (`{cmd}`)")
    add("")
    add("| corpus | files (full/fast) | nodes | edges | floor | full | fast | ctags | optave | "
        "colby | full/floor | optave/full | colby/full |")
    add("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for name, r in results.items():
        full = med(r.get("full", []))
        fl = med(r.get("floor", []))
        full_p = med(r.get("full", []), "process_s")
        cells = []
        for key in ("floor", "full", "fast", "ctags", "optave", "colby"):
            t = med(r.get(key, []))
            cells.append(fmt_s(t) if t else ("failed" if error_of(r.get(key, [])) else "—"))
        fr = r.get("full", [{}])
        n_full = statistics.median(x["nodes"] for x in fr if "nodes" in x) if med(fr) else None
        e_full = statistics.median(x["edges"] for x in fr if "edges" in x) if med(fr) else None
        op, co = med(r.get("optave", [])), med(r.get("colby", []))
        row = (f"| {name} | {r['files']}/{r.get('fast_files', '?')} | "
               + ("—" if n_full is None else f"{n_full:,.0f}") + " | "
               + ("—" if e_full is None else f"{e_full:,.0f}") + " | " + " | ".join(cells))
        row += f" | {full[0] / fl[0]:.2f}x" if full and fl else " | —"
        row += f" | {op[0] / full_p[0]:.1f}x" if op and full_p else " | —"
        row += f" | {co[0] / full_p[0]:.1f}x |" if co and full_p else " | — |"
        add(row)
    add("")
    add("Tool ratios (optave/full, colby/full) divide the tool's process wall time by the "
        "full-mode process wall time (Python start and import included), so both sides pay "
        "their start-up.")
    add("")
    add(f"## Memory and database size (`{cmd}`)")
    add("")
    add("| corpus | floor peak | full peak | fast peak | ctags peak | optave peak | colby peak | "
        "full database | full peak / database | full peak per node | optave db | colby db |")
    add("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for name, r in results.items():
        def rss(key):
            v = [x["rss"] for x in r.get(key, []) if "rss" in x]
            return statistics.median(v) if v else None
        def size(key):
            v = [x["db_bytes"] for x in r.get(key, []) if "db_bytes" in x]
            return statistics.median(v) if v else None
        fr = [x for x in r.get("full", []) if "nodes" in x]
        db = size("full")
        peak = rss("full")
        per_node = f"{peak / statistics.median(x['nodes'] for x in fr):,.0f} B" if fr else "—"
        add(f"| {name} | " + " | ".join(fmt_mb(rss(k)) for k in
                                       ("floor", "full", "fast", "ctags", "optave", "colby")) +
            f" | {fmt_mb(db)} | " + (f"{peak / db:.2f}x" if peak and db else "—") +
            f" | {per_node} | {fmt_mb(size('optave'))} | {fmt_mb(size('colby'))} |")
    add("")
    add("Database sizes are file sizes (`st_size`); for the two code-graph tools, everything "
        "in their `.codegraph/` directory after the run.")
    errors = []
    for name, r in results.items():
        for key in ("floor", "full", "fast", "ctags", "optave", "colby"):
            e = error_of(r.get(key, []))
            if e:
                errors.append(f"- {name}, {key}: {e}")
    if errors:
        add("")
        add("Failures (first error of each):")
        add("")
        lines.extend(errors)
    for note in getattr(args, "note", []):
        add("")
        add(note)
    add("")
    add(f"## Scaling (`{cmd}`)")
    add("")
    add(f"![time per file and peak memory against repository size]({plot_path.name})")
    add("")
    add(f"`{plot_path.relative_to(ROOT)}`: generated repositories, median wall time per file "
        "and median peak memory, log scales.")
    add("")
    gen = [n for n in results if n.startswith("vxb_gen")]
    add("| corpus | full: µs per file | full: peak bytes per node | fast: µs per file |")
    add("|---|---|---|---|")
    per_file, per_node = {}, {}
    for name in gen:
        r = results[name]
        t = med(r.get("full", []))
        tf = med(r.get("fast", []))
        fr = [x for x in r.get("full", []) if "nodes" in x]
        if not t or not fr:
            continue
        per_file[name] = t[0] / r["files"] * 1e6
        per_node[name] = statistics.median(x["rss"] for x in fr) / statistics.median(
            x["nodes"] for x in fr)
        add(f"| {name} | {per_file[name]:.0f} | {per_node[name]:,.0f} | "
            + (f"{tf[0] / r['fast_files'] * 1e6:.0f} |" if tf and r.get("fast_files") else "— |"))
    add("")
    add(f"## Queries on the largest generated database (`{cmd}`)")
    add("")
    if "error" in queries:
        add(f"The query run failed: `{queries['error']}`")
    elif queries:
        add(f"Through the Python module, each call repeated {queries['runs']} times in one "
            f"process on `{queries['db']}`; median (min–max). Hub for `trace_fan`: "
            f"`{queries['hub']}` ({queries['hub_in_degree_depth1']} steps within one inbound "
            f"hop; the depth-3 fan returned {queries['fan_nodes']} steps). `trace_path` from "
            f"`{queries['path'][0]}` to `{queries['path'][1]}` "
            f"(a node first reached at depth 5 outbound; the path found has "
            f"{queries['path'][2]} edges).")
        add("")
        add("| query | median | min–max | target | met |")
        add("|---|---|---|---|---|")
        for q, (m, lo, hi) in queries["times"].items():
            lim = query_limit(q)
            add(f"| {q} | {m*1000:.3f} ms | {lo*1000:.3f}–{hi*1000:.3f} ms | "
                f"< {lim*1000:g} ms | {'yes' if m < lim else 'no'} |")
        if queries.get("first_open") is not None:
            size = os.path.getsize(queries["db"]) if os.path.exists(queries["db"]) else 0
            add("")
            add(f"The first call of the process paid {queries['first_open']*1000:.1f} ms to open "
                f"the database ({size / 2**20:,.0f} MiB): the check of its seal, a hash over the "
                f"whole file, which later calls skip while the file is unchanged (single "
                f"reading, `trace_path` between two names that do not exist). The rows above are "
                f"calls after that first one.")
    add("")
    add(f"## Targets (`{cmd}`)")
    add("")
    add("| target | reached | met |")
    add("|---|---|---|")
    for name, r in results.items():
        full, fl = med(r.get("full", [])), med(r.get("floor", []))
        txt, ok = ratio_text(full[0] / fl[0] if full and fl else None, 1.3)
        add(f"| full index ≤ 1.3x floor, {name} | {txt} | {'yes' if ok else 'no'} |")
    for name, r in results.items():
        full_p = med(r.get("full", []), "process_s")
        for key, need in (("optave", 3), ("colby", 10)):
            t = med(r.get(key, []))
            txt, ok = ratio_text(t[0] / full_p[0] if t and full_p else None, need, False)
            if not t and error_of(r.get(key, [])):
                txt = "tool failed" + (" (timed out: ratio above " + f"{args.tool_timeout / full_p[0]:.1f}x)"
                                       if full_p and any(x.get("timeout") for x in r.get(key, [])) else "")
                ok = bool(full_p and any(x.get("timeout") for x in r.get(key, []))
                          and args.tool_timeout / full_p[0] >= need)
            add(f"| ≥ {need}x faster than {key}, {name} | {txt} | {'yes' if ok else 'no'} |")
        for key in ("optave", "colby"):
            a = [x["rss"] for x in r.get("full", []) if "rss" in x]
            b = [x["rss"] for x in r.get(key, []) if "rss" in x]
            if a and b:
                ra = statistics.median(a) / statistics.median(b)
                add(f"| peak memory below {key}'s, {name} | {ra:.2f}x of it | "
                    f"{'yes' if ra < 1 else 'no'} |")
            else:
                add(f"| peak memory below {key}'s, {name} | not measured | no |")
    if len(per_file) >= 2:
        small, big = gen[0], [g for g in gen if g in per_file][-1]
        tr = per_file[big] / per_file[small]
        nr = per_node[big] / per_node[small]
        add(f"| time per file flat ({big} / {small}) ≤ 1.3x | {tr:.2f}x | {'yes' if tr <= 1.3 else 'no'} |")
        add(f"| peak memory per node flat ({big} / {small}) ≤ 1.3x | {nr:.2f}x | {'yes' if nr <= 1.3 else 'no'} |")
    for name, r in results.items():
        a = [x["rss"] for x in r.get("full", []) if "rss" in x]
        d = [x["db_bytes"] for x in r.get("full", []) if "db_bytes" in x]
        if a and d:
            q = statistics.median(a) / statistics.median(d)
            add(f"| peak memory ≤ 3x database, {name} | {q:.2f}x | {'yes' if q <= 3 else 'no'} |")
    big = [n for n in results if n == "vxb_gen100k"]
    for name in big:
        a = [x["rss"] for x in results[name].get("full", []) if "rss" in x]
        if a:
            m = statistics.median(a)
            add(f"| peak memory < 4 GiB, {name} | {m / 2**30:.2f} GiB | {'yes' if m < 4 * 2**30 else 'no'} |")
    if queries and "times" in queries:
        for q, (m, lo, hi) in queries["times"].items():
            lim = query_limit(q)
            add(f"| {q} < {lim*1000:g} ms | {m*1000:.3f} ms | {'yes' if m < lim else 'no'} |")
    add("")
    report_path.write_text("\n".join(lines) + "\n")


# ------------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="small corpora, one repetition")
    ap.add_argument("--repeat", type=int, default=None)
    ap.add_argument("--repeat-big", type=int, default=None,
                    help="repetitions for the 100,000-file repository")
    ap.add_argument("--build", default=str(ROOT / "build" / "bench-py"))
    ap.add_argument("--only", default="", help="comma-separated corpus names")
    ap.add_argument("--skip", default="", help="comma-separated measurements to skip")
    ap.add_argument("--tool-repeat-big", type=int, default=1,
                    help="repetitions of the two code-graph tools on the 100,000-file repository")
    ap.add_argument("--tool-timeout", type=float, default=1800.0)
    ap.add_argument("--query-runs", type=int, default=21)
    ap.add_argument("--report", default=str(ROOT / "BENCHMARKS.md"))
    ap.add_argument("--report-only", action="store_true",
                    help="render the report again from bench/out/results.json, measuring nothing")
    ap.add_argument("--note", action="append", default=[],
                    help="with --report-only: a note printed under the failures (repeatable)")
    ap.add_argument("--command", default=None,
                    help="with --report-only: the command that measured the results")
    args = ap.parse_args()
    if args.report_only:
        saved = json.loads((OUT / "results.json").read_text())
        meta = saved["meta"]
        if args.command:
            meta["command"] = args.command
        args.quick = meta.get("quick", args.quick)
        # The report states the timeout the measurements ran with.
        args.tool_timeout = meta.get("tool_timeout", args.tool_timeout)
        prepare_notes(args.quick)
        finish(args, saved["results"], saved["queries"], meta, partial=meta.get("partial", False),
               keep_times=True)
        return
    args.repeat_given = args.repeat is not None
    repeat = args.repeat or (1 if args.quick else 3)
    repeat_big = args.repeat_big or (1 if args.quick else min(repeat, 2))
    build = pathlib.Path(args.build)
    skip = set(filter(None, args.skip.split(",")))
    CORPORA.mkdir(parents=True, exist_ok=True)
    CACHE.mkdir(parents=True, exist_ok=True)

    meta = {"started": datetime.datetime.now(datetime.UTC).strftime("%Y-%m-%d %H:%M UTC"),
            "command": " ".join(["bench/run", *(shlex.quote(a) for a in sys.argv[1:])]),
            "quick": args.quick,
            "commit": subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=ROOT,
                                     capture_output=True, text=True).stdout.strip(),
            "dirty": bool(subprocess.run(["git", "status", "--porcelain", "--untracked-files=no",
                                          "core", "bindings"], cwd=ROOT, capture_output=True,
                                         text=True).stdout.strip()),
            "load_start": ", ".join(f"{x:.2f}" for x in os.getloadavg()),
            "repeat": repeat, "repeat_big": repeat_big, "tool_timeout": args.tool_timeout}
    # Memory of a Python process that has only imported the module: part of
    # every index run's peak, and most of it on small corpora.
    base = run_measured([sys.executable, "-c", "import vexlin_py"],
                        env=dict(os.environ, PYTHONPATH=str(build)))
    meta["baseline_rss"] = base[1]
    corpora = {}
    if args.quick:
        corpora["vxb_stdlib"] = prepare_stdlib(CORPORA / "vxb_stdlib_quick", limit=400)
        corpora["vxb_npm"] = prepare_npm(CORPORA / "vxb_npm_quick", ["rxjs"])
        gens = QUICK_GENERATED
    else:
        corpora["vxb_stdlib"] = prepare_stdlib(CORPORA / "vxb_stdlib")
        corpora["vxb_npm"] = prepare_npm(CORPORA / "vxb_npm", NPM_PACKAGES)
        gens = GENERATED
    for name, n in gens.items():
        corpora[name] = prepare_generated(CORPORA / name, n)
    if args.only:
        keep = set(args.only.split(","))
        corpora = {k: v for k, v in corpora.items() if k in keep}

    results = {}
    for label, corpus in corpora.items():
        r = results[label] = {"files": count_sources(corpus)}
        reps = repeat_big if label == "vxb_gen100k" else repeat
        for rep in range(reps):
            log(f"{label} ({r['files']} files) repetition {rep + 1}/{reps}")
            # Fast first, so that the full-mode database is the one left behind.
            if "fast" not in skip:
                res = measure_vexlin(build, corpus, "fast")
                r.setdefault("fast", []).append(res)
                log("  fast", res)
                if "error" not in res:
                    r["fast_files"] = count_fast_files(build, corpus)
            res = measure_vexlin(build, corpus, "full")
            r.setdefault("full", []).append(res)
            log("  full", res)
            db_bytes = res.get("db_bytes") or 0
            res = measure_floor(build, corpus, db_bytes)
            r.setdefault("floor", []).append(res)
            log("  floor", res)
            if "files" in res:
                r["files"] = res["files"]
            if "ctags" not in skip:
                res = measure_ctags(corpus)
                r.setdefault("ctags", []).append(res)
                log("  ctags", res)
            for kind in ("optave", "colby"):
                if kind in skip or (label == "vxb_gen100k" and rep >= args.tool_repeat_big):
                    continue
                prev = r.get(kind, [])
                if prev and prev[-1].get("timeout"):
                    continue  # once is enough to know it is slower than the timeout
                res = measure_codegraph(kind, corpus, args.tool_timeout)
                r.setdefault(kind, []).append(res)
                log(f"  {kind}", res)
        if len(results) < len(corpora):
            finish(args, results, {}, meta, partial=True)

    queries = {}
    gen_names = [n for n in results if n.startswith("vxb_gen")]
    if gen_names and "queries" not in skip:
        big = gen_names[-1]
        # detect_changes on the 10,000-file repository (the largest generated
        # one in a quick run), unchanged since its full-mode index run.
        ten = "vxb_gen10k" if "vxb_gen10k" in results else big
        label = f"detect_changes ({results[ten]['files']:,}-file repo)"
        log(f"queries on {big}")
        queries = measure_queries(build, db_path(big), big, results[big]["files"], corpora[ten],
                                  db_path(ten), args.query_runs, label)
        queries.update({"runs": args.query_runs, "db": str(db_path(big))})
        log("  queries", queries)

    finish(args, results, queries, meta, partial=False)


def prepare_notes(quick):
    """The corpus notes of an earlier run, from the corpora's stamp files."""
    if quick:
        prepare_stdlib(CORPORA / "vxb_stdlib_quick", limit=400)
        prepare_npm(CORPORA / "vxb_npm_quick", ["rxjs"])
    else:
        prepare_stdlib(CORPORA / "vxb_stdlib")
        prepare_npm(CORPORA / "vxb_npm", NPM_PACKAGES)


def finish(args, results, queries, meta, partial, keep_times=False):
    """Writes the plot, results.json and the report; a partial report (after
    each corpus) says which corpora are still to come."""
    gen_names = [n for n in results if n.startswith("vxb_gen")]
    plot_path = ROOT / "bench" / "scaling.png"
    if gen_names:
        plot(results, gen_names, plot_path)
    if not keep_times:
        meta.update(finished=datetime.datetime.now(datetime.UTC).strftime("%H:%M UTC"),
                    load_end=", ".join(f"{x:.2f}" for x in os.getloadavg()))
    meta.update(cpus=os.cpu_count(), platform=platform.platform(),
                mem=f"{os.sysconf('SC_PAGE_SIZE') * os.sysconf('SC_PHYS_PAGES') / 2**30:.0f} GiB RAM",
                optave_version=package_version("@optave/codegraph"),
                colby_version=package_version("@colbymchenry/codegraph"),
                node22=node22_version(), partial=partial)
    (OUT / "results.json").write_text(json.dumps({"results": results, "queries": queries,
                                                  "meta": meta}, indent=1))
    write_report(args, results, queries, meta, plot_path, pathlib.Path(args.report))
    log(f"wrote {args.report}" + (" (partial)" if partial else ""))


def count_fast_files(build, corpus):
    wall, rss, rc, out, err = run_measured(
        [str(build / "index_floor"), str(corpus), "0", str(WORK / "fast_count.bin"), "1", "1"])
    if rc != 0:
        return None
    f = out.split()
    return int(dict(zip(f[0::2], f[1::2]))["files"])


def package_version(name):
    try:
        return json.loads((TOOLS / "node_modules" / name / "package.json").read_text())["version"]
    except OSError:
        return "not installed"


def node22_version():
    node = TOOLS / "node_modules" / "node" / "bin" / "node"
    try:
        return subprocess.run([str(node), "--version"], capture_output=True, text=True).stdout.strip()
    except OSError:
        return "not installed"


if __name__ == "__main__":
    main()
