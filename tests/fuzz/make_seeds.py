#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into OUT/<target>/.

Seeds are small valid (and a few deliberately broken) inputs built here from
the record layout, the ignore-file and decorator syntax, and real source files
(the Python standard library, this repository's tests, the grammar packages'
own JavaScript and TypeScript files), so nothing large is committed. The
hand-written seeds under tests/fuzz/seeds/<target>/ are copied in as well.

usage: make_seeds.py OUT
"""
import hashlib
import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
MAX_SOURCE = 16 * 1024


def write(out, target, data):
    if isinstance(data, str):
        data = data.encode()
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# --- record codec: selector byte (0 node, 1 edge, 2 text list, 3 stamp) ---

def u32(v):
    return struct.pack("<I", v)


def u64(v):
    return struct.pack("<Q", v)


def text(s):
    b = s.encode() if isinstance(s, str) else s
    return u64(len(b)) + b


def props(pairs):
    return u64(len(pairs)) + b"".join(text(k) + text(v) for k, v in pairs)


def node(id_, label, name, qn, path, ls, le, pairs=()):
    opt = b"\x00" if path is None else b"\x01" + text(path)
    return u64(id_) + u32(label) + text(name) + text(qn) + opt + u32(ls) + u32(le) + props(pairs)


def edge(src, dst, type_, conf, pairs=()):
    opt = b"\x00" if conf is None else b"\x01" + struct.pack("<d", conf)
    return u64(src) + u64(dst) + u32(type_) + opt + props(pairs)


def record_seeds(out):
    t = "record_codec"
    nodes = [
        node(1, 0, "proj", "proj", None, 0, 0),
        node(42, 3, "main", "proj::app.py::main", "app.py", 3, 9, [("is_test", "false")]),
        node(7, 4, "run", "proj::a/b.ts::Svc.run", "a/b.ts", 10, 12,
             [("route_path", "/users/:id"), ("route_method", "GET")]),
        node(9, 11, "tést_ünïcode", "p::t.py::tést_ünïcode", "t.py", 1, 1),
        node(3, 12, "bad label", "x", None, 0, 0),              # label out of range
        node(3, 2, "bad tag", "x", None, 0, 0).replace(b"\x00", b"\x02", 1),
        node(5, 1, b"\xff\xfe", "x", None, 0, 0),              # invalid UTF-8
    ]
    for n in nodes:
        write(out, t, b"\x00" + n)
        write(out, t, b"\x00" + n[: len(n) // 2])              # cut short
    edges = [
        edge(1, 2, 2, None),
        edge(1, 2, 10, 0.75, [("count", "3")]),
        edge(5, 5, 14, float("nan")),
        edge(5, 6, 15, 1.0),                                   # type out of range
        edge(8, 9, 7, -0.0, [("k", "v"), ("k", "v2")]),
    ]
    for e in edges:
        write(out, t, b"\x01" + e)
        write(out, t, b"\x01" + e[:-3])
    lists = [[], ["1"], ["12", "345", "6789"], ["ü" * 5, ""]]
    for items in lists:
        write(out, t, b"\x02" + u64(len(items)) + b"".join(text(s) for s in items))
    write(out, t, b"\x02" + u64(2**63) + text("x"))                # forged count
    write(out, t, b"\x02" + u64(1) + u64(2**40) + b"abc")          # forged length
    write(out, t, b"\x03" + u64(1700000000) + u64(1234))
    write(out, t, b"\x03" + u64(0) + u64(2**64 - 1) + b"trailing")
    write(out, t, b"\x03" + b"\x01" * 15)


# --- JSON writer: mode 0 string, 1 double, 2 document ---

def json_seeds(out):
    t = "json_writer"
    strings = ["", "plain", 'quote " and \\ backslash', "\b\t\n\f\r", "\x00\x01\x1f\x7f",
               "/solidus/ é ü 中文 🎉", "\u2028\u2029"]
    for s in strings:
        write(out, t, b"\x00" + s.encode())
    write(out, t, b"\x00" + b"\xff\xc3(")                      # not UTF-8: passed through
    doubles = [0.0, -0.0, 1.0, -1.5, 0.1, 1e-5, 9.99999e-6, 1e16, 9999999999999998.0,
               1e21, 123456789.125, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
               math.pi, 1 / 3, float("nan"), float("inf"), -float("inf"), 100.0, 1e-7]
    for d in doubles:
        write(out, t, b"\x01" + struct.pack("<d", d))
    doc = b"\x02" + b"name\x00value\x00score\x00" + b"\xff" + struct.pack("<d", 0.25) + \
        b"path\x00a\"b\\c\n\x00" + b"\xff" + struct.pack("<d", float("nan"))
    write(out, t, doc)
    write(out, t, b"\x02" + b"\xff" + struct.pack("<d", 1e300) + b"k\x00")


# --- ignore rules: ignore file, NUL, paths separated by NUL or newline ---

IGNORE_FILES = [
    "*.log\n!keep.log\nbuild/\n/root.txt\n",
    "# comment\n\\#not-comment\n\\!bang\ntrailing\\ \nspaces   \n\n",
    "a/**/b\n**/foo\nfoo/**\n/**/x\nabc/**/def/**/g\n",
    "[a-z]*.c\n[!0-9]x\n[]]y\n[^a]z\n[[:alpha:]][[:digit:]]\n[a-\n\\[\n",
    "\ufeff*.pyc\r\n__pycache__/\r\nnode_modules\r\n",
    "a**/b\n*a*b*c*d*e*f\n?.txt\n*.[oa]\n",
    "/\n//\n!\n!/\n\\\n*\n",
    "src/*.js\ndocs/**/*.md\n!docs/keep/**\n",
]
PATHS = ["keep.log", "x.log", "build", "build/x", "root.txt", "sub/root.txt", "#not-comment",
         "a/b", "a/x/y/b", "foo", "q/foo", "foo/bar", "x", "abc/def/g", "b.c", "A.c", "]y",
         "1x", "x.pyc", "__pycache__", "node_modules/p/i.js", "ab/b", "aXbYcZdWeVf", "a.txt",
         "src/a.js", "src/d/a.js", "docs/a/b.md", "docs/keep/k.md", "trailing ", "spaces"]


CLASSES = ["alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower", "print", "punct",
           "space", "upper", "xdigit", "bogus"]


def ignore_seeds(out):
    paths = "\n".join(PATHS)
    for f in IGNORE_FILES:
        write(out, "ignore_rules", f + "\0" + paths)
    # Every named class against names holding every printable and control byte.
    classes = "".join(f"x[[:{c}:]]y\n" for c in CLASSES) + "x[![:space:]]y\nx[a-[:digit:]]y\n"
    names = "\0".join("x" + chr(c) + "y" for c in range(1, 128) if chr(c) not in "/\n")
    write(out, "ignore_rules", classes + "\0" + names)


# --- route patterns: decorator texts and callee names ---

DECORATORS = [
    "@app.get('/users')", '@app.post("/items/{id}")', "@router.delete( '/x' )",
    "@app.route('/a')", "@app.route('/b', methods=['GET', 'POST'])",
    '@bp.route("/c", methods = ["put"])', "@Get()", "@Post(':id')", "@Patch( '' )",
    "@Options('a/b')", "@All()", "@app.ALL('/any')", "@app.optionſ('/long-s')",
    "@app.get('/ünï')", "@blueprint.route('/d', methods=['ＧＥＴ'])", "get", "POST",
    "Delete", "patch", "head", "options", "all", "fetch", "@Get(\u3000'/wide-space'\u3000)",
]


def route_seeds(out):
    for d in DECORATORS:
        write(out, "route_patterns", d)


# --- extraction: real files and snippets per grammar ---

PY_SNIPPETS = [
    "import os\nfrom a.b import c, d as e\n\ndef f(x):\n    return g(x)\n",
    "class A(Base):\n    @property\n    def m(self):\n        self.n()\n\n    async def n(self):\n"
    "        await h()\n",
    "@app.get('/users/{id}')\ndef read(id):\n    return db.get(id)\n\n"
    "@app.route('/x', methods=['GET', 'POST'])\ndef x():\n    pass\n",
    "def outer():\n    def inner():\n        lambda: call()\n    return inner\n",
    "def broken(:\n  pass\nclass\n",
]
JS_SNIPPETS = [
    "import x, { y as z } from './m';\nconst a = require('b');\nfunction f() { return g(); }\n",
    "class A extends B {\n  m() { this.n(); }\n  static s = () => h();\n}\n",
    "const app = express();\napp.get('/users/:id', getUser);\nrouter.post('/x', ctrl.create);\n",
    "export default function () { return obj.method().chain(); }\nconst f = function named() {};\n",
    "function broken( { return\nclass {\n",
]
TS_SNIPPETS = [
    "interface I { m(): void }\nenum E { A, B }\ntype T = { a: number };\n"
    "export class C implements I { m(): void { helper(); } }\n",
    "@Controller('users')\nexport class UsersController {\n  @Get(':id')\n  find(@Param('id') id: string) {"
    " return this.svc.find(id); }\n\n  @Post()\n  create() {}\n}\n",
    "namespace N { export function f<T>(x: T): T { return x; } }\n"
    "abstract class A { abstract g(): void; }\n",
    "import type { X } from './x';\nconst f = async (a: number): Promise<void> => { await g(a); };\n",
]
TSX_SNIPPETS = [
    "export function App({ items }: Props) {\n  return <ul>{items.map(i => <li key={i}>{fmt(i)}</li>)}"
    "</ul>;\n}\n",
    "class View extends React.Component<P> {\n  render() { return <div onClick={() => this.go()} />; }\n}\n",
    "const C = () => <><A b=\"c\" {...rest}>text</A></>;\n",
]


def source_files(roots, exts, limit):
    found = []
    for root in roots:
        if not os.path.isdir(root):
            continue
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames[:] = sorted(d for d in dirnames if d not in ("node_modules", "__pycache__"))
            for name in sorted(filenames):
                if name.endswith(exts):
                    p = os.path.join(dirpath, name)
                    if os.path.getsize(p) <= MAX_SOURCE:
                        found.append(p)
    # An even spread over the tree rather than the first directory only.
    step = max(1, len(found) // limit)
    return found[::step][:limit]


def extract_seeds(out):
    stdlib = os.path.dirname(os.__file__)
    py = source_files([stdlib, os.path.join(ROOT, "tests", "python")], (".py",), 60)
    deps = os.path.join(ROOT, ".deps")
    js = source_files([deps], (".js", ".mjs", ".cjs"), 30)
    ts = source_files([deps], (".ts",), 30)
    for target, snippets, files in (("extract_python", PY_SNIPPETS, py),
                                     ("extract_javascript", JS_SNIPPETS, js),
                                     ("extract_typescript", TS_SNIPPETS + JS_SNIPPETS, ts + js),
                                     ("extract_tsx", TSX_SNIPPETS + TS_SNIPPETS, ts)):
        for s in snippets:
            write(out, target, s)
        for p in files:
            with open(p, "rb") as f:
                write(out, target, f.read())


def committed_seeds(out):
    seeds = os.path.join(HERE, "seeds")
    if not os.path.isdir(seeds):
        return
    for target in sorted(os.listdir(seeds)):
        for name in sorted(os.listdir(os.path.join(seeds, target))):
            with open(os.path.join(seeds, target, name), "rb") as f:
                write(out, target, f.read())


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    record_seeds(out)
    json_seeds(out)
    ignore_seeds(out)
    route_seeds(out)
    extract_seeds(out)
    committed_seeds(out)
    for target in sorted(os.listdir(out)):
        print(f"{target}: {len(os.listdir(os.path.join(out, target)))} seeds")


if __name__ == "__main__":
    main()
