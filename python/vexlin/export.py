"""The graph, or a neighbourhood of it, as files other tools read.

Every format starts from one document, {"nodes": [...], "edges": [...]},
where nodes are the engine's node objects and edges name their ends by
qualified name. JSON is that document; GraphML keeps every field; DOT and
Mermaid are pictures, readable for a neighbourhood of a few hundred nodes;
SVG is DOT laid out by Graphviz.
"""

from __future__ import annotations

import json
import shutil
import subprocess
from xml.sax.saxutils import escape, quoteattr

from vexlin.project import Json, json_object

FORMATS = ("json", "graphml", "dot", "mermaid", "svg")
# Above this many nodes a picture is a hairball; the caller is told so.
READABLE_NODES = 300
# Graphviz's layout grows much faster than the graph: past this many nodes
# `dot` runs for minutes and the picture is a blur, so SVG is refused.
SVG_MAX_NODES = 2000

# One colour per edge type, shared with the viewer.
EDGE_COLOURS = {
    "CALLS": "#1f77b4", "CONTAINS_FILE": "#b0b0b0", "CONTAINS_FOLDER": "#b0b0b0",
    "IMPORTS": "#9467bd", "TESTS_FILE": "#2ca02c", "TESTS": "#2ca02c",
    "SIMILAR_TO": "#ff7f0e", "CO_CHANGED": "#d62728", "HANDLES": "#8c564b",
}


def whole_graph(db: str) -> Json:
    from vexlin import _engine

    return json_object(_engine.export_graph(db))


def around(db: str, qualified_name: str, *, depth: int, direction: str,
           edge_types: tuple[str, ...] | None = None, max_nodes: int = 2000) -> Json:
    from vexlin import _engine

    hood = json_object(_engine.neighbourhood(db, qualified_name, direction, depth,
                                            list(edge_types) if edge_types else None, max_nodes))
    return {"nodes": [s["node"] for s in hood["steps"]], "edges": hood["edges"],
            "truncated": hood["truncated"]}


def to_json(doc: Json) -> str:
    return json.dumps({"nodes": doc["nodes"], "edges": doc["edges"]}, ensure_ascii=False) + "\n"


_NODE_KEYS = (("label", "string"), ("name", "string"), ("qualified_name", "string"),
              ("file_path", "string"), ("line_start", "int"), ("line_end", "int"))


def _properties(items: list[Json], taken: set[str]) -> list[str]:
    """The property names the items carry, in order, less those that would
    collide with a field written under the same name."""
    names = dict.fromkeys(k for it in items for k in (it.get("properties") or {}))
    return [k for k in names if k not in taken]


def to_graphml(doc: Json) -> str:
    # Properties (a route's method, a co-change count) are text, each a key
    # of its own, so that tools read them as attributes.
    node_props = _properties(doc["nodes"], {k for k, _ in _NODE_KEYS})
    edge_props = _properties(doc["edges"], {"type", "confidence"})
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<graphml xmlns="http://graphml.graphdrawing.org/xmlns">']
    for key, kind in _NODE_KEYS:
        out.append(f'  <key id="{key}" for="node" attr.name="{key}" attr.type="{kind}"/>')
    out.append('  <key id="type" for="edge" attr.name="type" attr.type="string"/>')
    out.append('  <key id="confidence" for="edge" attr.name="confidence" attr.type="double"/>')
    for kind, props in (("node", node_props), ("edge", edge_props)):
        for i, key in enumerate(props):
            out.append(f'  <key id="{kind}_p{i}" for="{kind}" attr.name={quoteattr(key)} '
                       f'attr.type="string"/>')
    out.append('  <graph id="vexlin" edgedefault="directed">')
    for n in doc["nodes"]:
        out.append(f'    <node id={quoteattr(n["qualified_name"])}>')
        for key, _ in _NODE_KEYS:
            if n.get(key) is not None:
                out.append(f'      <data key="{key}">{escape(str(n[key]))}</data>')
        out += _graphml_properties(n, node_props, "node")
        out.append("    </node>")
    for e in doc["edges"]:
        out.append(f'    <edge source={quoteattr(e["source"])} target={quoteattr(e["target"])}>')
        out.append(f'      <data key="type">{escape(e["type"])}</data>')
        if e["confidence"] is not None:
            out.append(f'      <data key="confidence">{e["confidence"]!r}</data>')
        out += _graphml_properties(e, edge_props, "edge")
        out.append("    </edge>")
    out += ["  </graph>", "</graphml>", ""]
    return "\n".join(out)


def _graphml_properties(item: Json, props: list[str], kind: str) -> list[str]:
    have = item.get("properties") or {}
    return [f'      <data key="{kind}_p{i}">{escape(str(have[key]))}</data>'
            for i, key in enumerate(props) if key in have]


def _dot_string(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def _edge_label(e: Json) -> str:
    return e["type"] if e["confidence"] is None else f'{e["type"]} {e["confidence"]:.2f}'


# Attributes a DOT node or edge is written with; a property of the same
# name is left out rather than let it change the picture.
_DOT_NODE_FIELDS = {"label", "tooltip", "file_path", "line_start", "line_end"}
_DOT_EDGE_FIELDS = {"label", "color", "style", "confidence", "penwidth"}


def _dot_properties(item: Json, taken: set[str]) -> str:
    return "".join(f", {_dot_string(k)}={_dot_string(str(v))}"
                   for k, v in (item.get("properties") or {}).items() if k not in taken)


def to_dot(doc: Json) -> str:
    out = ["digraph vexlin {", "  rankdir=LR;",
           '  node [shape=box, style="rounded,filled", fillcolor="#f7f7f7", fontname="Helvetica"];',
           '  edge [fontname="Helvetica", fontsize=9];']
    for n in doc["nodes"]:
        label = f'{n["name"]}\\n{n["label"]}'
        # Where it is, as attributes of its own: what JSON and GraphML keep.
        where = "".join(f", {key}={_dot_string(str(n[key]))}"
                        for key in ("file_path", "line_start", "line_end")
                        if n.get(key) is not None) + _dot_properties(n, _DOT_NODE_FIELDS)
        out.append(f'  {_dot_string(n["qualified_name"])} [label="{label.replace(chr(34), "")}"'
                   f', tooltip={_dot_string(n["qualified_name"])}{where}];')
    for e in doc["edges"]:
        colour = EDGE_COLOURS.get(e["type"], "#444444")
        conf = e["confidence"]
        # As the viewer draws it: a guess must not look like a fact, so
        # uncertain calls are dashed, and the surer a call the thicker.
        style = "dashed" if conf is not None and conf < 0.8 else "solid"
        extra = ("" if conf is None else
                 f', confidence={_dot_string(repr(conf))}, penwidth={1 + 3 * conf:.2f}')
        extra += _dot_properties(e, _DOT_EDGE_FIELDS)
        out.append(f'  {_dot_string(e["source"])} -> {_dot_string(e["target"])} '
                   f'[label={_dot_string(_edge_label(e))}, color="{colour}", style={style}'
                   f'{extra}];')
    out += ["}", ""]
    return "\n".join(out)


def _mermaid_text(text: str) -> str:
    return text.replace('"', "#quot;").replace("<", "#lt;").replace(">", "#gt;")


def to_mermaid(doc: Json) -> str:
    ids = {n["qualified_name"]: f"n{i}" for i, n in enumerate(doc["nodes"])}
    out = ["flowchart LR"]
    for n in doc["nodes"]:
        out.append(f'  {ids[n["qualified_name"]]}["{_mermaid_text(n["name"])}<br/>'
                   f'<small>{_mermaid_text(n["label"])}</small>"]')
    for e in doc["edges"]:
        if e["source"] in ids and e["target"] in ids:
            arrow = "-.->" if e["confidence"] is not None and e["confidence"] < 0.8 else "-->"
            out.append(f'  {ids[e["source"]]} {arrow}|"{_mermaid_text(_edge_label(e))}"| '
                       f'{ids[e["target"]]}')
    return "\n".join(out) + "\n"


class GraphvizMissing(Exception):
    """SVG cannot be drawn: no `dot`, too large a graph, or `dot` failed or
    ran out of time. The message is one line saying what to do instead."""


_SMALLER = "use --around SYMBOL --depth N for a neighbourhood, or --format dot"


def to_svg(doc: Json, timeout: float = 120.0) -> str:
    n = len(doc["nodes"])
    if n > SVG_MAX_NODES:
        raise GraphvizMissing(f"{n:,} nodes are too many to draw as SVG (at most "
                              f"{SVG_MAX_NODES:,}); {_SMALLER}")
    dot = shutil.which("dot")
    if dot is None:
        raise GraphvizMissing(
            "SVG needs Graphviz's `dot`, which is not installed (Debian: apt-get install graphviz)")
    try:
        done = subprocess.run([dot, "-Tsvg"], input=to_dot(doc).encode(), capture_output=True,
                              timeout=timeout, check=False)
    except subprocess.TimeoutExpired:
        raise GraphvizMissing(f"`dot` did not finish drawing {n:,} nodes within "
                              f"{timeout:.0f} s; {_SMALLER}") from None
    if done.returncode != 0:
        first = done.stderr.decode(errors="replace").strip().split("\n", 1)[0]
        raise GraphvizMissing(f"`dot` failed: {first}")
    return done.stdout.decode()


def render(doc: Json, fmt: str) -> str:
    return {"json": to_json, "graphml": to_graphml, "dot": to_dot, "mermaid": to_mermaid,
            "svg": to_svg}[fmt](doc)
