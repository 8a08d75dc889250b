"""From what a user types to one node of the graph.

A SYMBOL is a qualified name ("shop::app.py::Order.save"), a dotted tail of
one ("Order.save", "app.py::Order.save"), or a short name ("save"). A short
name that several definitions share is not guessed: the candidates are
listed, so the user (or the agent) picks one.
"""

from __future__ import annotations

import json
import re

from vexlin.project import UserError

# Definitions first: a short name should find the function, not the File
# node or a Folder that happens to share it. Definitions of every kind rank
# alike, so a class and a function of one name are listed, not chosen.
_RANK = {"Route": 1, "File": 2}
_SCAN_LIMIT = 10_000


class AmbiguousSymbol(UserError):
    def __init__(self, symbol: str, candidates: list[dict]):
        self.symbol = symbol
        self.candidates = candidates
        shown = "\n".join(f"  {describe(n)}" for n in candidates[:20])
        more = f"\n  … and {len(candidates) - 20} more" if len(candidates) > 20 else ""
        super().__init__(
            f"'{symbol}' names {len(candidates)} symbols; give one of these qualified names:\n"
            f"{shown}{more}"
        )


def describe(node: dict) -> str:
    where = location(node)
    return f"{node['qualified_name']}  ({node['label']}{', ' + where if where else ''})"


def location(node: dict) -> str:
    path = node.get("file_path")
    if not path:
        return ""
    return f"{path}:{node['line_start']}" if node.get("line_start") else path


def exact_node(db: str, qualified_name: str) -> dict | None:
    """The node of exactly this qualified name: one key lookup, where a
    search would scan every node."""
    from vexlin import _engine

    hood = json.loads(_engine.neighbourhood(db, qualified_name, "out", 0))
    return hood["steps"][0]["node"] if hood["steps"] else None


def _search(db: str, query: str, pattern: str | None) -> list[dict]:
    import vexlin_py

    return json.loads(vexlin_py.search_nodes(db, query, limit=_SCAN_LIMIT, name_pattern=pattern))


def candidates(db: str, symbol: str) -> list[dict]:
    """Every node the symbol may mean, best kinds first."""
    import vexlin_py

    if "::" in symbol:
        node = exact_node(db, symbol)
        if node is not None:
            return [node]
        exact = json.loads(vexlin_py.search_nodes(db, symbol, limit=_SCAN_LIMIT))
        hits = [n for n in exact if n["qualified_name"] == symbol]
        if hits:
            return hits
        # A tail such as "app.py::Order.save" or "shop/app.py::Order.save":
        # the project and any leading folders left out.
        return [n for n in exact if n["qualified_name"].endswith(("::" + symbol, "/" + symbol))]
    last = symbol.rsplit(".", 1)[-1]
    pattern = "^" + re.escape(last) + "$"
    found = _search(db, last, pattern)
    if "." in symbol:
        found = [n for n in found if n["qualified_name"].endswith("::" + symbol)
                 or n["qualified_name"].endswith("." + symbol)]
    found = [n for n in found if n["label"] not in ("Project", "Folder")]
    found.sort(key=lambda n: _RANK.get(n["label"], 0))
    best = _RANK.get(found[0]["label"], 0) if found else 0
    return [n for n in found if _RANK.get(n["label"], 0) == best]


def resolve(db: str, symbol: str) -> dict:
    found = candidates(db, symbol)
    if len(found) == 1:
        return found[0]
    if found:
        raise AmbiguousSymbol(symbol, found)
    near = json.loads(__import__("vexlin_py").search_nodes(db, symbol.rsplit(".", 1)[-1], limit=8))
    hint = ""
    if near:
        hint = "; similar: " + ", ".join(n["qualified_name"] for n in near[:5])
    raise UserError(f"no symbol '{symbol}' in the graph{hint}")
