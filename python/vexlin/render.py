"""Human-readable text for the command line's answers.

Plain text with a little colour on a terminal (none when piped or when
NO_COLOR is set); rich is imported only for what needs it (highlighted
source, the progress display), since every command is a new process and its
start-up is part of the answer.
"""

from __future__ import annotations

import os
import sys
from typing import TextIO

from vexlin.project import Json
from vexlin.symbols import location


def use_colour(stream: TextIO = sys.stdout) -> bool:
    return stream.isatty() and not os.environ.get("NO_COLOR") and os.environ.get("TERM") != "dumb"


class Style:
    def __init__(self, colour: bool):
        self.colour = colour

    def _wrap(self, code: str, text: str) -> str:
        return f"\x1b[{code}m{text}\x1b[0m" if self.colour else text

    def bold(self, t: str) -> str:
        return self._wrap("1", t)

    def dim(self, t: str) -> str:
        return self._wrap("2", t)

    def cyan(self, t: str) -> str:
        return self._wrap("36", t)

    def yellow(self, t: str) -> str:
        return self._wrap("33", t)


def _constant_form(name: str) -> str:
    """"ContainsFile" (the engine's edge objects) -> "CONTAINS_FILE", the form
    used everywhere else: one spelling per type on screen."""
    return "".join("_" + c if c.isupper() and i else c for i, c in enumerate(name)).upper()


def edge_text(edge: Json | None) -> str:
    """"CALLS 0.90" for a resolved call, the bare type for a structural edge."""
    if not edge:
        return ""
    kind = edge.get("type") or _constant_form(edge.get("edge_type", ""))
    conf = edge.get("confidence")
    return kind if conf is None else f"{kind} {conf:.2f}"


def nodes(found: list[Json], s: Style) -> str:
    if not found:
        return "no match"
    width = max(len(n["label"]) for n in found)
    lines = []
    for n in found:
        where = location(n)
        lines.append(f"{s.dim(n['label'].ljust(width))}  {s.bold(n['qualified_name'])}"
                     + (f"  {s.cyan(where)}" if where else ""))
    return "\n".join(lines)


def search(found: Json, s: Style) -> str:
    """The ranked matches, then how many there are in all."""
    shown, total = len(found["results"]), found["total"]
    if not total:
        return "no match"
    more = (f"{shown:,} of {total:,} matches shown (--limit N for more)" if shown < total
            else f"{total:,} match" + ("" if total == 1 else "es"))
    return nodes(found["results"], s) + "\n" + s.dim(more)


def fan(result: Json, direction: str, s: Style) -> str:
    """Callers (or callees) as a tree: each under the one it calls (or is
    called by), with the line of the call."""
    start = result["symbol"]
    word = "callers" if direction == "in" else "callees"
    head = f"{word} of {s.bold(start['qualified_name'])}  {s.cyan(location(start))}"
    if not result["steps"]:
        return "\n".join([f"{head}\n  (none)", *_possible(result, direction, s)])
    # The walk reaches each node once, by the edge that names its parent.
    parent_end = "target" if direction == "in" else "source"
    children: dict[str, list[Json]] = {}
    for step in result["steps"]:
        children.setdefault(step["via"][parent_end], []).append(step)
    lines = [head]

    def show(qualified_name: str, seen: set[str]) -> None:
        for step in children.get(qualified_name, []):
            n = step["node"]
            indent = "  " * step["depth"]
            path = n.get("file_path")
            # Callers: where the call is in the caller; callees: the callee's
            # definition.
            line = step.get("call_line") if direction == "in" else None
            where = f"{path}:{line}" if path and line else location(n)
            lines.append(f"{indent}{s.yellow(edge_text(step['via']).ljust(10))} "
                         f"{s.bold(n['qualified_name'])}  {s.cyan(where)}")
            body = step.get("body")
            if body:
                for i, text in enumerate(body["content"].split("\n")):
                    lines.append(f"{indent}    {s.dim(str(body['line_start'] + i).rjust(5))} "
                                 f"{text}")
            if n["qualified_name"] not in seen:
                show(n["qualified_name"], seen | {n["qualified_name"]})

    show(start["qualified_name"], {start["qualified_name"]})
    if result["truncated"]:
        total = result.get("total", 0)
        lines.append(s.dim(f"… {len(result['steps']):,} of {total:,} shown "
                           f"(--limit N for more)"))
    lines.extend(_possible(result, direction, s))
    return "\n".join(lines)


def _possible(result: Json, direction: str, s: Style) -> list[str]:
    """The candidate calls, apart: listed when asked for, else counted."""
    word = "possible callers" if direction == "in" else "possible callees"
    if result.get("possible_left_out"):
        return [s.dim(f"{result['possible_left_out']:,} {word} left out (--possible lists them)")]
    maybe = result.get("possible") or []
    if not maybe:
        return []
    lines = [f"{word} (calls on a receiver of unknown type; each call could reach "
             f"any one of its candidates):"]
    for step in maybe:
        n = step["node"]
        count = (step["via"].get("properties") or {}).get("candidates", "?")
        line = step.get("call_line") if direction == "in" else None
        path = n.get("file_path")
        where = f"{path}:{line}" if path and line else location(n)
        lines.append(f"  {s.yellow(f'1 of {count}'.ljust(10))} {s.bold(n['qualified_name'])}  "
                     f"{s.cyan(where)}")
    return lines


def path(result: Json, s: Style) -> str:
    steps = result["steps"]
    if not steps:
        return (f"no path from {result['from']['qualified_name']} to "
                f"{result['to']['qualified_name']} within the depth limit")
    lines = []
    for step in steps:
        n = step["node"]
        edge = step["edge"]
        prefix = f"  {s.yellow('--' + edge_text(edge) + '-->')} " if edge else ""
        lines.append(f"{prefix}{s.bold(n['qualified_name'])}  {s.cyan(location(n))}")
    return "\n".join(lines)


def snippet(result: Json, colour: bool) -> str:
    sn = result["snippet"]
    node = result["node"]
    head = f"{node['qualified_name']}  {sn['file_path']}:{sn['line_start']}-{sn['line_end']}"
    if not colour:
        body = "\n".join(f"{sn['line_start'] + i:>5} {t}"
                         for i, t in enumerate(sn["content"].split("\n")))
        return f"{head}\n{body}"
    from rich.console import Console
    from rich.syntax import Syntax

    lexer = {"py": "python", "pyi": "python", "js": "javascript", "mjs": "javascript",
             "cjs": "javascript", "jsx": "jsx", "ts": "typescript", "tsx": "tsx", "go": "go",
             "java": "java", "rs": "rust", "rb": "ruby", "c": "c", "h": "c", "php": "php"}.get(
        sn["language"], "text")
    console = Console()
    console.print(head, style="bold", highlight=False)
    console.print(Syntax(sn["content"], lexer, line_numbers=True, start_line=sn["line_start"],
                         highlight_lines=set(range(node["line_start"], node["line_end"] + 1))))
    return ""


def counts(title: str, table: dict[str, int], s: Style) -> list[str]:
    if not table:
        return []
    width = max(len(k) for k in table)
    rows = sorted(table.items(), key=lambda kv: -kv[1])
    return [s.bold(title)] + [f"  {k.ljust(width)}  {v:>9,}" for k, v in rows]


def _plural(n: int, word: str) -> str:
    return f"{n:,} {word}" + ("" if n == 1 else "s")


def files_touched(r: Json) -> str:
    """"3 files (1 added, 2 changed)": what an update re-read or dropped."""
    parts = [(r["files_added"], "added"), (r["files_changed"], "changed"),
             (r["files_deleted"], "deleted")]
    total = sum(n for n, _ in parts)
    detail = ", ".join(f"{n:,} {what}" for n, what in parts if n)
    text = _plural(total, "file") + (f" ({detail})" if detail else "")
    # A new commit changes co-change edges even when no file changed.
    if r.get("co_change") == "recomputed":
        text += ", co-change recomputed"
    return text


def update_line(r: Json) -> str:
    """One line per run of `vexlin watch`: what happened, how long the engine
    took, and the graph's size after it."""
    graph = f"{r['node_count']:,} nodes, {r['edge_count']:,} edges"
    took = f"{r['seconds'] * 1000:,.0f} ms"
    if r["mode"] == "rebuild":
        return f"rebuilt {_plural(r['files_total'], 'file')} ({r['reason']}) in {took}: {graph}"
    if r["mode"] == "unchanged":
        return f"unchanged, checked in {took}: {graph}"
    line = f"updated {files_touched(r)} in {took}: {graph}"
    paths = r.get("changed_paths") or []
    if paths:
        line += ": " + ", ".join(paths[:5]) + (f" and {len(paths) - 5:,} more"
                                               if len(paths) > 5 else "")
    return line


def index_summary(sm: Json, s: Style) -> str:
    name = f"{s.bold(sm['project'])} ({sm['repo']})"
    took = f"{sm['seconds']:.2f} s"
    if sm["mode"] == "rebuild":
        head = f"rebuilt {name} in {took} ({sm['reason']})"
    elif sm["mode"] == "unchanged":
        head = f"unchanged {name}, checked in {took}"
    else:
        head = f"updated {name} in {took}, {files_touched(sm)}"
    lines = [f"{head}: {sm['node_count']:,} nodes, {sm['edge_count']:,} edges"]
    lines += counts("files", sm["files_by_language"], s)
    lines += counts("nodes", sm["nodes_by_label"], s)
    lines += counts("edges", sm["edges_by_type"], s)
    lines.append(f"database: {sm['db_path']}")
    return "\n".join(lines)


def overview(ov: Json, s: Style) -> str:
    import re

    # "7652 nodes" as `index` writes it: 7,652.
    summary = re.sub(r"\d{4,}", lambda m: f"{int(m.group()):,}", ov["summary"])
    lines = [f"{s.bold(ov['project'])}: {summary}"]
    lines += counts("files", ov["files_by_language"], s)
    for title, items in (("packages", ov["packages"]), ("entry points", ov["entry_points"])):
        if items:
            lines.append(s.bold(title))
            lines += [f"  {p}" for p in items[:30]]
            if len(items) > 30:
                lines.append(s.dim(f"  … {len(items) - 30:,} more (--json lists all)"))
    if ov["hotspots"]:
        lines.append(s.bold("hotspots (most called)"))
        lines += [f"  {h['callers']:>5} callers  {h['qualified_name']}  "
                  f"{s.cyan(h['file_path'] + ':' + str(h['line_start']))}" for h in ov["hotspots"]]
    if ov["routes"]:
        lines.append(s.bold("routes"))
        for r in ov["routes"]:
            served = r["handlers"]
            # Several apps serving one path are counted, not one of them picked.
            handler = served[0] if len(served) == 1 else (
                f"{len(served)} handlers" if served else "")
            lines.append(f"  {r['method'] or ''} {r['path']}".rstrip()
                         + (f"  -> {handler}" if handler else ""))
        if ov["routes_total"] > len(ov["routes"]):
            lines.append(s.dim(f"  … {ov['routes_total'] - len(ov['routes']):,} more "
                               f"(vexlin search '' --label Route --limit N)"))
    lines += counts("nodes", ov["nodes_by_label"], s)
    lines += counts("edges", ov["edges_by_type"], s)
    return "\n".join(lines)


def changes(found: list[Json]) -> str:
    if not found:
        return "no changes since indexing"
    return "\n".join(f"{c['change_type']:<9} {c['path']}" for c in found)


def status(st: Json, s: Style) -> str:
    if not st["indexed"]:
        return f"{st['project']}: not indexed (database {st['db_path']})"
    import datetime

    when = datetime.datetime.fromtimestamp(st["indexed_at"]).strftime("%Y-%m-%d %H:%M:%S")
    repo = f" from {st['repo']}" if st["repo"] else ""
    changed = st.get("changed_since_index")
    since = ("" if changed is None else "; no file changed since" if not changed
             else f"; {_plural(changed, 'file')} changed since (run `vexlin index`)")
    return (f"{s.bold(st['project'])}{repo}: {st['node_count']:,} nodes, "
            f"{st['edge_count']:,} edges, indexed {when}{since}\ndatabase: {st['db_path']}")


def projects(found: list[Json], s: Style) -> str:
    if not found:
        return "no indexed projects"
    width = max(len(p["name"]) for p in found)
    return "\n".join(f"{s.bold(p['name'].ljust(width))}  {p['node_count']:>9,} nodes "
                     f"{p['edge_count']:>10,} edges  {p['repo'] or '(repository unknown)'}  "
                     f"{s.dim(p['db_path'])}" for p in found)


def _where(n: Json, s: Style) -> str:
    return f"{s.bold(n['qualified_name'])}  {s.cyan(location(n))}"


def impact(r: Json, s: Style) -> str:
    start = r["symbol"]
    files = r["by_file"]
    lines = [f"impact of {_where(start, s)}: {_plural(r['callers'], 'caller')} in "
             f"{_plural(len(files), 'file')} within {_plural(r['depth'], 'hop')}"]
    for path, steps in files.items():
        lines.append(s.bold(path or "(no file)"))
        for st in sorted(steps, key=lambda st: (st["depth"], st["node"]["line_start"])):
            n = st["node"]
            lines.append(f"  {s.dim(str(st['depth']))} {n['qualified_name']}  "
                         f"{s.cyan(location(n))}")
    lines.append(s.bold(f"tests to run ({len(r['tests']):,})"))
    lines += [f"  {t}" for t in r["tests"]] or ["  (none found)"]
    return "\n".join(lines)


def affected(r: Json, s: Style) -> str:
    if not r["changed"]:
        return f"no definition changed in {_plural(len(r['files']), 'changed file')}"
    lines = [s.bold(f"changed ({_plural(len(r['changed']), 'definition')} in "
                    f"{_plural(len(r['files']), 'file')})")]
    lines += [f"  {_where(n, s)}" for n in r["changed"]]
    lines.append(s.bold(f"callers ({len(r['callers']):,})"))
    lines += [f"  {s.dim(str(st['depth']))} {_where(st['node'], s)}" for st in r["callers"]]
    lines.append(s.bold(f"tests to run ({len(r['tests']):,})"))
    lines += [f"  {t}" for t in r["tests"]] or ["  (none found)"]
    return "\n".join(lines)
