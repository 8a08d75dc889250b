"""From what a user types to one node of the graph.

A SYMBOL is a qualified name ("shop::app.py::Order.save"), a dotted tail of
one ("Order.save", "app.py::Order.save"), or a short name ("save"). A short
name that several definitions share is not guessed: the candidates are
listed, so the user (or the agent) picks one.
"""

from __future__ import annotations

import re

from vexlin.project import Json, UserError, json_list, json_object

# Definitions first: a short name should find the function, not the File
# node or a Folder that happens to share it. Definitions of every kind rank
# alike, so a class and a function of one name are listed, not chosen.
_RANK = {"Route": 1, "File": 2}
_SCAN_LIMIT = 10_000


class AmbiguousSymbol(UserError):
    def __init__(self, symbol: str, candidates: list[Json]):
        self.symbol = symbol
        self.candidates = candidates
        shown = "\n".join(f"  {describe(n)}" for n in candidates[:20])
        more = f"\n  … and {len(candidates) - 20} more" if len(candidates) > 20 else ""
        super().__init__(
            f"'{symbol}' names {len(candidates)} symbols; give one of these qualified names:\n"
            f"{shown}{more}"
        )


def describe(node: Json) -> str:
    where = location(node)
    return f"{node['qualified_name']}  ({node['label']}{', ' + where if where else ''})"


def location(node: Json) -> str:
    path = node.get("file_path")
    if not path:
        return ""
    return f"{path}:{node['line_start']}" if node.get("line_start") else path


def exact_node(db: str, qualified_name: str) -> Json | None:
    """The node of exactly this qualified name: one key lookup, where a
    search would scan every node."""
    from vexlin import _engine

    hood = json_object(_engine.neighbourhood(db, qualified_name, "out", 0))
    return hood["steps"][0]["node"] if hood["steps"] else None


def _search(db: str, query: str, pattern: str | None) -> list[Json]:
    from vexlin import _engine

    return json_list(_engine.search_nodes(db, query, limit=_SCAN_LIMIT, name_pattern=pattern))


def candidates(db: str, symbol: str) -> list[Json]:
    """Every node the symbol may mean, best kinds first."""
    from vexlin import _engine

    # A whole qualified name, a route's ("route:GET:/items/") among them.
    node = exact_node(db, symbol)
    if node is not None:
        return [node]
    if "::" in symbol:
        exact = json_list(_engine.search_nodes(db, symbol, limit=_SCAN_LIMIT))
        hits = [n for n in exact if n["qualified_name"] == symbol]
        if hits:
            return hits
        # A tail such as "app.py::Order.save" or "shop/app.py::Order.save":
        # the project and any leading folders left out.
        return [n for n in exact if n["qualified_name"].endswith(("::" + symbol, "/" + symbol))]
    # "Order.save", and Ruby's "Store#add" for an instance method.
    last = re.split(r"[.#]", symbol)[-1]
    # A name the graph's index (when read already) does not hold: no scan.
    known = _index.get(_key(db))
    if known is not None and last not in known.short:
        return []
    pattern = "^" + re.escape(last) + "$"
    found = _search(db, last, pattern)
    if last != symbol:
        found = [n for n in found if n["qualified_name"].endswith("::" + symbol)
                 or n["qualified_name"].endswith("." + symbol)]
    found = [n for n in found if n["label"] not in ("Project", "Folder")]
    found.sort(key=lambda n: _RANK.get(n["label"], 0))
    best = _RANK.get(found[0]["label"], 0) if found else 0
    return [n for n in found if _RANK.get(n["label"], 0) == best]


class _NameIndex:
    """The graph's names for suggestions: each with its lower-case form and
    bigrams, grouped by length; and the set of short names, which tells at
    once that a name is not there."""

    def __init__(self, nodes: list[Json]):
        names: set[str] = set()
        self.short: set[str] = set()
        for n in nodes:
            if n["label"] not in ("Project", "Folder"):
                # "save", and "Order.save" for a dotted symbol to be near.
                self.short.add(n["name"])
                names.add(n["name"])
                names.add(n["qualified_name"].rsplit("::", 1)[-1])
        self.names = sorted(names)
        self.by_length: dict[int, list[tuple[str, str, frozenset[str]]]] = {}
        for name in self.names:
            low = name.lower()
            self.by_length.setdefault(len(low), []).append((name, low, _bigrams(low)))


_index: dict[tuple[str, int, int], _NameIndex] = {}


def _key(db: str) -> tuple[str, int, int]:
    import os

    st = os.stat(db)
    # An update writes a new file: its inode or time tells a new graph.
    return (db, st.st_ino, st.st_mtime_ns)


def name_index(db: str) -> _NameIndex:
    """The graph's name index, read once per database file."""
    from vexlin import _engine

    key = _key(db)
    if key not in _index:
        _index.clear()
        _index[key] = _NameIndex(json_list(_engine.search_nodes(db, "", limit=10_000_000)))
    return _index[key]


def all_names(db: str) -> list[str]:
    """Every distinct short name and dotted tail ("Order.save") of a
    definition, route or file: what a misspelt symbol is compared with."""
    return name_index(db).names


def edit_distance(a: str, b: str, cap: int) -> int:
    """Levenshtein distance of a and b, or cap + 1 once it must exceed cap
    (only the band of width 2 * cap + 1 around the diagonal is filled)."""
    if abs(len(a) - len(b)) > cap:
        return cap + 1
    big = cap + 1
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        lo, hi = max(1, i - cap), min(len(b), i + cap)
        cur = [big] * (len(b) + 1)
        cur[0] = i if i <= cap else big
        best = cur[0]
        for j in range(lo, hi + 1):
            d = min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != b[j - 1]))
            cur[j] = d
            best = min(best, d)
        if best > cap:
            return big
        prev = cur
    return min(prev[len(b)], big)


def _bigrams(text: str) -> frozenset[str]:
    return frozenset(text[i:i + 2] for i in range(len(text) - 1))


# Suggestions further than this many edits help nobody.
_MAX_EDITS = 4


def _near(entries: list[tuple[str, str, frozenset[str]]], w: str, wb: frozenset[str],
          cap: int) -> list[tuple[int, str]]:
    out = []
    for name, low, nb in entries:
        # One edit removes at most two of word's bigrams: more missing than
        # twice the cap cannot be near, and a set difference is cheap.
        if len(wb - nb) > 2 * cap:
            continue
        d = edit_distance(w, low, cap)
        if d <= cap:
            out.append((d, name))
    return out


def closest(names: list[str] | _NameIndex, word: str, count: int = 5) -> list[str]:
    """The names nearest to word by edit distance (ignoring case), nearest
    first; none further than a third of the word's length (at least 1, at
    most _MAX_EDITS)."""
    cap = max(1, min(len(word) // 3, _MAX_EDITS))
    w = word.lower()
    wb = _bigrams(w)
    scored: list[tuple[int, str]] = []
    if isinstance(names, _NameIndex):
        for length in range(len(w) - cap, len(w) + cap + 1):
            scored += _near(names.by_length.get(length, []), w, wb, cap)
    else:
        scored = _near([(n, n.lower(), _bigrams(n.lower())) for n in names
                        if abs(len(n) - len(w)) <= cap], w, wb, cap)
    scored.sort()
    return [name for _, name in scored[:count]]


def not_found(db: str, symbol: str) -> UserError:
    """The error for a symbol that names nothing, with the nearest names to
    try instead."""
    word = symbol.rsplit("::", 1)[-1]
    near = closest(name_index(db), word)
    hint = f"; did you mean: {', '.join(near)}" if near else ""
    return UserError(f"no symbol '{symbol}' in the graph{hint}")


def resolve(db: str, symbol: str) -> Json:
    found = candidates(db, symbol)
    if len(found) == 1:
        return found[0]
    if found:
        raise AmbiguousSymbol(symbol, found)
    raise not_found(db, symbol)
