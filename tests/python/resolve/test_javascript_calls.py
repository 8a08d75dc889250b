"""JavaScript and TypeScript calls under the product's rules, one small
program per construct with every call edge it must give: (caller, callee,
line, confidence), callers and callees named by path and name inside the
project. The edges of each program are compared whole, so an edge too many
fails as surely as one missing."""

import json
import textwrap
import uuid
from pathlib import Path

import pytest
from vexlin import _engine

from index_files import remove_index

CASES = {
    "functions bound to names: const, let, var, named function expressions": ({
        "a.js": """\
            const f = () => 1;
            let g = function () { return f(); };
            var h = function named() { return g(); };
            function run() {
              f();
              h();
            }
            """,
    }, {("a.js::g", "a.js::f", 2, 1.0), ("a.js::named", "a.js::g", 3, 1.0),
        ("a.js::run", "a.js::f", 5, 1.0), ("a.js::run", "a.js::named", 6, 1.0)}),
    "ES modules: named, aliased, default and namespace imports": ({
        "lib/math.js": """\
            export function add() {}
            export default function mul() {}
            export const sub = () => 0;
            """,
        "main.js": """\
            import mul, { add, sub as minus } from './lib/math.js';
            import * as m from './lib/math';
            export function run() {
              add();
              minus();
              mul();
              m.add();
              m.default();
            }
            """,
    }, {("main.js::run", "lib/math.js::add", 4, 1.0), ("main.js::run", "lib/math.js::sub", 5, 1.0),
        ("main.js::run", "lib/math.js::mul", 6, 1.0), ("main.js::run", "lib/math.js::add", 7, 1.0),
        ("main.js::run", "lib/math.js::mul", 8, 1.0)}),
    "re-exports through an index file: export * from, export {x as y} from, export {x as y}": ({
        "lib/impl.ts": "export function build() {}\nexport function other() {}\n",
        "lib/local.ts": "function hidden() {}\nexport { hidden as shown };\n",
        "lib/index.ts": """\
            export * from './impl';
            export { other as renamed } from './impl';
            export * as local from './local';
            """,
        "app.ts": """\
            import { build, renamed, local } from './lib';
            build();
            renamed();
            local.shown();
            """,
    }, {("app.ts::__file__", "lib/impl.ts::build", 2, 1.0),
        ("app.ts::__file__", "lib/impl.ts::other", 3, 1.0),
        ("app.ts::__file__", "lib/local.ts::hidden", 4, 1.0)}),
    "CommonJS: exports.f, module.exports.f, module.exports = {...}, destructured require": ({
        "util.js": """\
            exports.normalize = function (x) { return x; };
            module.exports.trim = (s) => s;
            """,
        "api.js": """\
            module.exports = {
              get() { return 1; },
              post: function () { return 2; },
              put: () => 3,
            };
            """,
        "main.js": """\
            const util = require('./util');
            const { trim } = require('./util.js');
            const api = require('./api');
            function run() {
              util.normalize(1);
              trim(' ');
              api.get();
              api.post();
              api.put();
            }
            """,
    }, {("main.js::run", "util.js::normalize", 5, 1.0), ("main.js::run", "util.js::trim", 6, 1.0),
        ("main.js::run", "api.js::get", 7, 1.0), ("main.js::run", "api.js::post", 8, 1.0),
        ("main.js::run", "api.js::put", 9, 1.0)}),
    # A module whose value is a function: what require gives, and what a
    # default import of it gives.
    "module.exports = function, required and default-imported": ({
        "send.js": "module.exports = function send(req) { return req; };\n",
        "anon.js": "module.exports = function () {};\n",
        "use.mjs": """\
            import send from './send.js';
            import anon from './anon.js';
            send();
            anon();
            """,
        "use2.js": "const s = require('./send');\ns();\ns.json();\n",
        # A function as the module's value beside named exports, which also
        # call the module itself.
        "context.js": """\
            module.exports = (req) => req;
            module.exports.json = (req) => module.exports(req).body;
            exports.text = (req) => exports.json(req);
            """,
        "use3.js": """\
            const context = require('./context');
            context();
            context.json();
            context.text();
            """,
    }, {("use.mjs::__file__", "send.js::send", 3, 1.0),
        ("use.mjs::__file__", "anon.js::default", 4, 1.0),
        ("use2.js::__file__", "send.js::send", 2, 1.0),
        ("context.js::json", "context.js::default", 2, 1.0),
        ("context.js::text", "context.js::json", 3, 1.0),
        ("use3.js::__file__", "context.js::default", 2, 1.0),
        ("use3.js::__file__", "context.js::json", 3, 1.0),
        ("use3.js::__file__", "context.js::text", 4, 1.0)}),
    "new C() to its constructor or the class; this and super through extends across files": ({
        "base.ts": """\
            export class Base {
              constructor() {}
              save() {}
              log() {}
            }
            """,
        "model.ts": """\
            import { Base } from './base';
            export class Model extends Base {
              save() {
                super.save();
                this.log();
                this.check();
              }
              check() {}
            }
            class Child extends Model {
              constructor() {
                super();
              }
            }
            const m = new Model();
            new Base();
            m.save();
            """,
    }, {("model.ts::Model.save", "base.ts::Base.save", 4, 0.9),
        ("model.ts::Model.save", "base.ts::Base.log", 5, 0.9),
        ("model.ts::Model.save", "model.ts::Model.check", 6, 0.9),
        ("model.ts::Child.constructor", "base.ts::Base.constructor", 12, 1.0),
        ("model.ts::__file__", "model.ts::Model", 15, 1.0),
        ("model.ts::__file__", "base.ts::Base.constructor", 16, 1.0),
        ("model.ts::__file__", "model.ts::Model.save", 17, 0.9)}),
    "receivers typed by annotations, parameter properties and return types": ({
        "svc.ts": """\
            export class Service {
              run(): void {}
            }
            export function make(): Service { return new Service(); }
            """,
        "use.ts": """\
            import { Service, make } from './svc';
            class Controller {
              private other: Service;
              constructor(private readonly svc: Service) {}
              handle(s: Service, u) {
                s.run();
                this.svc.run();
                this.other.run();
                const x: Service = make();
                x.run();
                u.run();
              }
            }
            """,
    }, {("svc.ts::make", "svc.ts::Service", 4, 1.0),
        ("use.ts::Controller.handle", "svc.ts::Service.run", 6, 0.9),
        ("use.ts::Controller.handle", "svc.ts::Service.run", 7, 0.9),
        ("use.ts::Controller.handle", "svc.ts::Service.run", 8, 0.9),
        ("use.ts::Controller.handle", "svc.ts::make", 9, 1.0),
        ("use.ts::Controller.handle", "svc.ts::Service.run", 10, 0.9)}),
    "class fields holding arrows, static methods, object literal methods": ({
        "ui.js": """\
            class Button {
              onClick = () => {
                this.render();
              };
              render() {
                [1].forEach(() => this.paint());
              }
              paint() {}
              static create() { return this.build(); }
              static build() {}
            }
            const store = {
              load() { this.save(); },
              save() {},
            };
            store.load();
            Button.create();
            Button.render();
            """,
    }, {("ui.js::Button.onClick", "ui.js::Button.render", 3, 0.9),
        ("ui.js::Button.render", "ui.js::Button.paint", 6, 0.9),
        ("ui.js::Button.create", "ui.js::Button.build", 9, 0.9),
        ("ui.js::load", "ui.js::save", 13, 0.9),
        ("ui.js::__file__", "ui.js::load", 16, 1.0),
        ("ui.js::__file__", "ui.js::Button.create", 17, 1.0)}),
    "tsconfig paths and baseUrl": ({
        "tsconfig.json": """\
            {
              // comments and trailing commas, as TypeScript allows
              "compilerOptions": {
                "baseUrl": ".",
                "paths": { "@app/*": ["src/app/*"], },
              },
            }
            """,
        "src/app/core.ts": "export function boot() {}\n",
        "src/shared/log.ts": "export function log() {}\n",
        "src/main.ts": """\
            import { boot } from '@app/core';
            import { log } from 'src/shared/log';
            boot();
            log();
            """,
    }, {("src/main.ts::__file__", "src/app/core.ts::boot", 3, 1.0),
        ("src/main.ts::__file__", "src/shared/log.ts::log", 4, 1.0)}),
    # One language family: TypeScript imports JavaScript, a ".js" specifier
    # names the TypeScript source, a folder its index.tsx.
    "TypeScript importing JavaScript, .js specifiers of .ts sources, index.tsx": ({
        "lib.js": "export function legacy() {}\n",
        "comp/index.tsx": "export function Comp() { return null; }\n",
        "util.ts": "export function u() {}\n",
        "app.ts": """\
            import { legacy } from './lib';
            import { Comp } from './comp';
            import { u } from './util.js';
            legacy();
            Comp();
            u();
            """,
    }, {("app.ts::__file__", "lib.js::legacy", 4, 1.0), ("app.ts::__file__", "comp/index.tsx::Comp", 5, 1.0),
        ("app.ts::__file__", "util.ts::u", 6, 1.0)}),
    # The npm module `send` is not the repository's send; globals and
    # builtins' methods are not the repository's same-named functions.
    "npm packages, globals and builtins bind nothing": ({
        "response.js": """\
            var send = require('send');
            var res = {};
            res.send = function send(body) { return body; };
            res.sendFile = function sendFile(path) {
              send(null, path);
              JSON.stringify(path);
              console.log(path);
              [1, 2].map(String);
              Object.keys(res);
              path.trim();
            };
            """,
        "lib.ts": """\
            export function log() {}
            export function keys() {}
            export function stringify() {}
            export function debounce() {}
            export function trim() {}
            export function map() {}
            """,
        "app.ts": """\
            import { debounce } from 'lodash';
            import { log } from './lib';
            debounce();
            function f(log: string) {
              log.trim();
              log();
            }
            """,
    }, set()),
    "no edge across languages": ({
        "tool.py": "def helper():\n    pass\n",
        "main.js": "const { helper: h } = require('./tool');\nhelper();\nh();\n",
    }, set()),
}


def call_edges(db: str, project: str) -> set[tuple[str, str, int, float]]:
    """Every CALLS edge, once per line it carries."""
    out = set()
    for e in json.loads(_engine.export_graph(db))["edges"]:
        if e["type"] != "CALLS":
            continue
        lines = e["properties"].get("lines", e["properties"]["line"]).split(",")
        for line in lines:
            out.add((e["source"].removeprefix(project + "::"),
                     e["target"].removeprefix(project + "::"), int(line), e["confidence"]))
    return out


def index(tmp_path: Path, files: dict[str, str]) -> tuple[str, str]:
    root = tmp_path / f"calls_{uuid.uuid4().hex[:10]}"
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text))
    db = _engine.database_path(str(root))
    json.loads(_engine.index(str(root)))
    return db, root.name


@pytest.mark.parametrize("files, expected", CASES.values(), ids=CASES.keys())
def test_javascript_calls_bind_as_the_language_does(tmp_path, files, expected):
    db, project = index(tmp_path, files)
    try:
        assert call_edges(db, project) == expected
    finally:
        remove_index(db)


def test_definitions_users_expect_with_their_labels(tmp_path):
    files = {
        "defs.ts": """\
            export const arrow = () => 1;
            let later = function () {};
            var old = function () {};
            exports.viaExports = function () {};
            module.exports.viaModule = () => {};
            const api = {
              get() {},
              post: () => {},
            };
            export default function () {}
            class Widget {
              handle = () => {};
              static make() {}
            }
            type Props = { a: number };
            interface Shape {}
            enum Color { Red }
            const notAFunction = 3;
            function outer() {
              const inner = () => 2;
            }
            """,
    }
    db, project = index(tmp_path, files)
    try:
        nodes = json.loads(_engine.export_graph(db))["nodes"]
        got = {(n["qualified_name"].removeprefix(project + "::defs.ts::"), n["label"])
               for n in nodes if n["label"] not in ("Project", "Folder", "File")}
        assert got == {
            ("arrow", "Function"), ("later", "Function"), ("old", "Function"),
            ("viaExports", "Function"), ("viaModule", "Function"), ("get", "Function"),
            ("post", "Function"), ("default", "Function"), ("Widget", "Class"),
            ("Widget.handle", "Method"), ("Widget.make", "Method"), ("Props", "Interface"),
            ("Shape", "Interface"), ("Color", "Enum"), ("outer", "Function"),
            ("outer.inner", "Function"),
        }
    finally:
        remove_index(db)


def test_an_update_binds_from_the_stored_facts_as_a_full_index_does(tmp_path):
    """The second update reads the first's stored facts (a type alias among
    the definitions): its edges are a full index's of the same tree."""
    files = {
        "lib.ts": "export type P = { a: number };\nexport function f() {}\n",
        "use.ts": "import { f } from './lib';\nf();\n",
    }
    db, project = index(tmp_path, files)
    root = tmp_path / project
    try:
        json.loads(_engine.update(str(root)))
        with open(root / "use.ts", "a") as out:
            out.write("export function g() {\n  f();\n}\n")
        summary = json.loads(_engine.update(str(root)))
        assert summary["mode"] != "rebuild", summary
        updated = call_edges(db, project)
        assert ("use.ts::g", "lib.ts::f", 4, 1.0) in updated
        json.loads(_engine.index(str(root)))
        assert call_edges(db, project) == updated
    finally:
        remove_index(db)
