#!/usr/bin/env node
// Every call site of a JavaScript/TypeScript repository with the definition
// the TypeScript language service names for it (goto-definition).
//
// Usage: node bench/javascript_oracle.js ROOT FILES.json > SITES.json
//
// FILES.json is a JSON list of the files to read, relative to ROOT (the
// files an index took). The answer is a JSON list of sites:
//   {file, line, col, called, caller, status, targets}
// line is 1-based, col 0-based, both of the called name. caller is null at
// the top of a file, else {chain, lines}: the innermost enclosing definition
// (a named function, class, method, or a function bound to a name), chain
// its dotted name inside the file, lines where a definition node of it may
// start. status: "target" (one or more definitions inside ROOT, in
// targets, each {file, chain, lines}), "none" (the service names nothing),
// "outside" (only definitions outside ROOT, in declaration files, or of
// things that are not functions or classes).
//
// Sites are calls `f()`, `a.f()`, `super()`, `new C()`, a bare decorator
// `@dec`, and tagged templates `` tag`...` ``; the called name is the
// identifier called (the property's name for `a.f()`). Calls on results
// (`f()()`), element access (`a["f"]()`) and function expressions called
// in place are not sites. The caller of a decorator or of an `extends`
// clause is the scope around the class; a class field's initializer belongs
// to the class, unless the field holds a function (then it is one).
// `new C()` and `super()` name C's constructor when C declares one (what
// the service answers), else the class.
"use strict";

const fs = require("fs");
const path = require("path");
const ts = require("typescript");

const [root0, filesJson] = process.argv.slice(2);
if (!root0 || !filesJson) {
  process.stderr.write("usage: node javascript_oracle.js ROOT FILES.json\n");
  process.exit(2);
}
const root = fs.realpathSync(path.resolve(root0));
const files = JSON.parse(fs.readFileSync(filesJson, "utf8")).map((f) =>
  path.join(root, f),
);

function compilerOptions() {
  for (const name of ["tsconfig.json", "jsconfig.json"]) {
    const p = path.join(root, name);
    if (!fs.existsSync(p)) continue;
    const read = ts.readConfigFile(p, ts.sys.readFile);
    if (read.error) continue;
    const parsed = ts.parseJsonConfigFileContent(read.config, ts.sys, root);
    return Object.assign(parsed.options, {
      allowJs: true,
      noEmit: true,
    });
  }
  return {
    allowJs: true,
    noEmit: true,
    target: ts.ScriptTarget.ESNext,
    module: ts.ModuleKind.CommonJS,
    moduleResolution: ts.ModuleResolutionKind.Node10,
    esModuleInterop: true,
    allowSyntheticDefaultImports: true,
    resolveJsonModule: true,
    jsx: ts.JsxEmit.Preserve,
    experimentalDecorators: true,
  };
}

const options = compilerOptions();
const host = {
  getScriptFileNames: () => files,
  getScriptVersion: () => "0",
  getScriptSnapshot: (f) =>
    fs.existsSync(f)
      ? ts.ScriptSnapshot.fromString(fs.readFileSync(f, "utf8"))
      : undefined,
  getCurrentDirectory: () => root,
  getCompilationSettings: () => options,
  getDefaultLibFileName: (o) => ts.getDefaultLibFilePath(o),
  fileExists: ts.sys.fileExists,
  readFile: ts.sys.readFile,
  readDirectory: ts.sys.readDirectory,
  directoryExists: ts.sys.directoryExists,
  getDirectories: ts.sys.getDirectories,
  realpath: ts.sys.realpath,
};
const service = ts.createLanguageService(host, ts.createDocumentRegistry());
const program = service.getProgram();

function lineOf(sf, pos) {
  return sf.getLineAndCharacterOfPosition(pos).line + 1;
}

function isFunctionValue(e) {
  while (e && ts.isParenthesizedExpression(e)) e = e.expression;
  return (
    !!e &&
    (ts.isArrowFunction(e) ||
      ts.isFunctionExpression(e) ||
      ts.isClassExpression(e))
  );
}

function propertyName(name) {
  if (!name) return null;
  if (
    ts.isIdentifier(name) ||
    ts.isPrivateIdentifier(name) ||
    ts.isStringLiteral(name) ||
    ts.isNumericLiteral(name)
  )
    return name.text;
  return null;
}

// The name of the definition a node starts, or null when the node is not
// one. Functions and classes that are values (arrow functions, function and
// class expressions) are definitions when bound to a name: a variable, an
// object literal's property, a class field, `exports.f =`,
// `module.exports.f =`, `X.prototype.f =`; a named class expression keeps
// its own name otherwise (`module.exports = class App {}`).
function definitionName(node) {
  if (ts.isFunctionDeclaration(node) || ts.isClassDeclaration(node))
    return node.name ? node.name.text : "default";
  if (ts.isConstructorDeclaration(node)) return "constructor";
  if (
    ts.isMethodDeclaration(node) ||
    ts.isGetAccessorDeclaration(node) ||
    ts.isSetAccessorDeclaration(node)
  )
    return propertyName(node.name);
  if (
    ts.isArrowFunction(node) ||
    ts.isFunctionExpression(node) ||
    ts.isClassExpression(node)
  ) {
    let p = node.parent;
    while (p && ts.isParenthesizedExpression(p)) p = p.parent;
    if (!p) return null;
    if (ts.isVariableDeclaration(p) && ts.isIdentifier(p.name))
      return p.name.text;
    if (ts.isPropertyAssignment(p) || ts.isPropertyDeclaration(p))
      return propertyName(p.name);
    if (
      ts.isBinaryExpression(p) &&
      p.operatorToken.kind === ts.SyntaxKind.EqualsToken &&
      ts.isPropertyAccessExpression(p.left)
    ) {
      const obj = p.left.expression;
      const name = p.left.name.text;
      if (ts.isIdentifier(obj) && obj.text === "exports") return name;
      if (
        ts.isPropertyAccessExpression(obj) &&
        ts.isIdentifier(obj.expression) &&
        obj.expression.text === "module" &&
        obj.name.text === "exports"
      )
        return name;
      if (
        ts.isPropertyAccessExpression(obj) &&
        obj.name.text === "prototype" &&
        ts.isIdentifier(obj.expression)
      )
        return `${obj.expression.text}.${name}`;
    }
    if (node.name && !ts.isArrowFunction(node)) return node.name.text;
  }
  return null;
}

// Lines a definition node may be said to start at: the node's own first
// token, its name's line, and the statement around a bound function.
function definitionLines(sf, node) {
  const lines = new Set([lineOf(sf, node.getStart(sf))]);
  if (node.name) lines.add(lineOf(sf, node.name.getStart(sf)));
  let p = node.parent;
  while (p && !ts.isSourceFile(p) && !ts.isBlock(p) && !ts.isClassLike(p)) {
    if (
      ts.isVariableStatement(p) ||
      ts.isExpressionStatement(p) ||
      ts.isPropertyAssignment(p) ||
      ts.isPropertyDeclaration(p)
    ) {
      lines.add(lineOf(sf, p.getStart(sf)));
      if (p.name) lines.add(lineOf(sf, p.name.getStart(sf)));
    }
    if (ts.isVariableDeclaration(p)) lines.add(lineOf(sf, p.getStart(sf)));
    p = p.parent;
  }
  return [...lines].sort((a, b) => a - b);
}

// The chain of enclosing definitions of a node, outermost first.
function chainOf(node) {
  const names = [];
  for (let n = node; n && !ts.isSourceFile(n); n = n.parent) {
    const name = definitionName(n);
    if (name !== null) names.unshift(name);
  }
  return names.join(".");
}

function deepestAt(sf, pos) {
  let found = sf;
  const visit = (n) => {
    if (n.getStart(sf) <= pos && pos < n.getEnd()) {
      found = n;
      ts.forEachChild(n, visit);
    }
  };
  ts.forEachChild(sf, visit);
  return found;
}

function rel(f) {
  return path.relative(root, f).split(path.sep).join("/");
}

function inside(f) {
  const r = path.relative(root, f);
  return (
    !r.startsWith("..") &&
    !path.isAbsolute(r) &&
    !r.split(path.sep).includes("node_modules") &&
    !/\.d\.[cm]?ts$/.test(f)
  );
}

// The definition a goto answer points into, or null when it is not a
// function, class or method of the repository.
function targetOf(def) {
  const fileName = fs.existsSync(def.fileName)
    ? fs.realpathSync(def.fileName)
    : def.fileName;
  if (!inside(fileName)) return null;
  const sf = program.getSourceFile(def.fileName);
  if (!sf) return null;
  let n = deepestAt(sf, def.textSpan.start);
  // Up from the name to the node that defines it.
  for (let k = 0; n && k < 4 && !ts.isSourceFile(n); k++, n = n.parent) {
    if (definitionName(n) !== null) break;
    if (ts.isVariableDeclaration(n) || ts.isPropertyAssignment(n) ||
        ts.isPropertyDeclaration(n)) {
      const init = n.initializer;
      if (isFunctionValue(init)) {
        n = init;
        while (ts.isParenthesizedExpression(n)) n = n.expression;
      }
      break;
    }
    if (ts.isBinaryExpression(n) && isFunctionValue(n.right)) {
      n = n.right;
      while (ts.isParenthesizedExpression(n)) n = n.expression;
      break;
    }
  }
  if (!n || ts.isSourceFile(n) || definitionName(n) === null) return null;
  return { file: rel(fileName), chain: chainOf(n), lines: definitionLines(sf, n) };
}

function calledName(e) {
  while (ts.isParenthesizedExpression(e)) e = e.expression;
  if (ts.isIdentifier(e)) return e;
  if (ts.isPropertyAccessExpression(e)) return e.name;
  if (e.kind === ts.SyntaxKind.SuperKeyword) return e;
  return null;
}

const out = [];

function site(sf, nameNode, callerNode) {
  const start = nameNode.getStart(sf);
  const pos = sf.getLineAndCharacterOfPosition(start);
  let defs = [];
  try {
    defs = service.getDefinitionAtPosition(sf.fileName, start) || [];
  } catch (e) {
    defs = [];
  }
  const record = {
    file: rel(sf.fileName),
    line: pos.line + 1,
    col: pos.character,
    called: nameNode.kind === ts.SyntaxKind.SuperKeyword ? "super" : nameNode.text,
    caller: callerNode
      ? { chain: chainOf(callerNode), lines: definitionLines(sf, callerNode) }
      : null,
    status: "none",
    targets: [],
  };
  if (defs.length) {
    const seen = new Map();
    for (const d of defs) {
      const t = targetOf(d);
      if (t) seen.set(`${t.file}::${t.chain}`, t);
    }
    // `new C()` answers the class and its constructor: the constructor.
    const keys = [...seen.keys()];
    for (const k of keys) {
      if (seen.has(`${k}.constructor`)) seen.delete(k);
    }
    record.targets = [...seen.values()];
    record.status = record.targets.length ? "target" : "outside";
  }
  out.push(record);
}

function walk(sf, node, caller) {
  // Decorators and `extends` clauses are evaluated around the class.
  if (ts.canHaveDecorators(node)) {
    for (const d of ts.getDecorators(node) || []) {
      const e = d.expression;
      const name = calledName(e);
      if (name) site(sf, name, caller);
      walk(sf, e, caller);
    }
  }
  if (ts.isClassLike(node) && node.heritageClauses) {
    for (const h of node.heritageClauses) walk(sf, h, caller);
  }
  if (ts.isCallExpression(node) || ts.isNewExpression(node)) {
    const name = calledName(node.expression);
    if (name) site(sf, name, caller);
  } else if (ts.isTaggedTemplateExpression(node)) {
    const name = calledName(node.tag);
    if (name) site(sf, name, caller);
  }
  const inner = definitionName(node) !== null ? node : caller;
  ts.forEachChild(node, (child) => {
    if (ts.isDecorator(child)) return;
    if (ts.isHeritageClause(child) && ts.isClassLike(node)) return;
    walk(sf, child, inner);
  });
}

for (const f of files) {
  const sf = program.getSourceFile(f);
  if (!sf) continue;
  ts.forEachChild(sf, (child) => walk(sf, child, null));
}
process.stdout.write(JSON.stringify(out));
