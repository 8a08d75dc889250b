"""Files whose keys or contents take the less travelled paths of the store
and the extractors: names and paths past the store's key length limit,
non-ASCII names, empty files, a byte order mark, TypeScript and TSX. One
tree, one edit per row in order, each update held against a rebuild."""

from update_support import SMALL, update_and_compare, write_all

DEEP = "/".join(["d" * 200] * 3)
LONG_DEFS = ("def " + "n" * 300 + "():\n    return helper(1)\n\n"
             "class " + "K" * 250 + ":\n    def " + "m" * 250 + "(self):\n        validate(1)\n")

STEPS = [
    # (what, files written (None removes the file))
    ("keys past the length limit", {f"{DEEP}/m.py": LONG_DEFS}),
    ("non-ASCII names and paths",
     {"ünï/çødé.py": "def grüße():\n    return validate(1)\n\ndef İstanbul():\n    grüße()\n"}),
    ("an empty file", {"app/empty.py": ""}),
    ("a byte order mark", {"app/bom.py": "\ufeffdef bom():\n    helper(1)\n"}),
    ("long keys edited", {f"{DEEP}/m.py": "def " + "n" * 300 + "():\n    return 2\n"}),
    ("long keys removed", {f"{DEEP}/m.py": None}),
    ("non-ASCII removed", {"ünï/çødé.py": None}),
    ("TypeScript and TSX",
     {"web/a.ts": "export function tsf(): number { return loadUsers(); }\n"
                  "interface Shape { x: number }\nenum Kind { A }\n",
      "web/b.tsx": "export function Comp() { return <div>{tsf()}</div>; }\n"}),
    ("TypeScript edited", {"web/a.ts": "export function tsf2(): number { return 1; }\n"}),
]


def test_unusual_files_in_turn(tree):
    write_all(tree, SMALL)
    update_and_compare(tree.root, step="first update")
    for what, files in STEPS:
        for rel, text in files.items():
            if text is None:
                tree.remove(rel)
            else:
                tree.write(rel, text)
        doc = update_and_compare(tree.root, step=what)
        assert doc["mode"] == "update", (what, doc)
