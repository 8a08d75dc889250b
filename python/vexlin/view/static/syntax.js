// A small highlighter for the side panel: keywords, strings, comments and
// numbers of Python, JavaScript, TypeScript and Go. One regular expression per
// language scans the text left to right; whatever no rule matches is plain
// text. It never builds HTML from unescaped source.
"use strict";

const VexlinSyntax = (() => {
  const PY_KW = "False None True and as assert async await break class continue def del elif " +
    "else except finally for from global if import in is lambda nonlocal not or pass raise " +
    "return try while with yield match case self";
  const JS_KW = "break case catch class const continue debugger default delete do else export " +
    "extends finally for function if import in instanceof let new of return super switch this " +
    "throw try typeof var void while with yield async await static get set null undefined true " +
    "false interface type enum implements private protected public readonly abstract declare " +
    "namespace as from";
  const GO_KW = "break case chan const continue default defer else fallthrough for func go goto " +
    "if import interface map package range return select struct switch type var nil true false " +
    "iota";

  function rules(lang) {
    if (lang === "python") {
      return {
        kw: new Set(PY_KW.split(" ")),
        re: /("""[\s\S]*?"""|'''[\s\S]*?'''|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')|(#[^\n]*)|(\b\d[\d_]*(?:\.\d+)?\b)|([A-Za-z_]\w*)/g,
      };
    }
    // Go's comments, strings and numbers are written as JavaScript's are.
    return {
      kw: new Set((lang === "go" ? GO_KW : JS_KW).split(" ")),
      re: /(`(?:\\.|[^`\\])*`|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')|(\/\/[^\n]*|\/\*[\s\S]*?\*\/)|(\b\d[\d_]*(?:\.\d+)?\b)|([A-Za-z_$][\w$]*)/g,
    };
  }

  function language(path) {
    if (/\.pyi?$/.test(path || "")) return "python";
    return /\.go$/.test(path || "") ? "go" : "js";
  }

  function escape(text) {
    return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
  }

  function span(cls, text) {
    return `<span class="${cls}">${escape(text)}</span>`;
  }

  // HTML for source text: each token wrapped in a class the stylesheet colours.
  function highlight(text, path) {
    const { kw, re } = rules(language(path));
    let out = "";
    let last = 0;
    re.lastIndex = 0;
    for (let m = re.exec(text); m !== null; m = re.exec(text)) {
      out += escape(text.slice(last, m.index));
      if (m[1] !== undefined) out += span("str", m[1]);
      else if (m[2] !== undefined) out += span("com", m[2]);
      else if (m[3] !== undefined) out += span("num", m[3]);
      else if (kw.has(m[4])) out += span("kw", m[4]);
      else out += escape(m[4]);
      last = re.lastIndex;
    }
    return out + escape(text.slice(last));
  }

  // Highlighted lines, each led by its line number. Comments and strings may
  // span lines, so the whole text is highlighted first and split afterwards,
  // closing and reopening a span that crosses a line end.
  function withLineNumbers(text, path, firstLine) {
    const html = highlight(text, path);
    const lines = html.split("\n");
    let open = null;
    return lines.map((line, i) => {
      const prefix = open ? `<span class="${open}">` : "";
      const opens = [...line.matchAll(/<span class="(\w+)">|<\/span>/g)];
      for (const o of opens) open = o[1] ? o[1] : null;
      const suffix = open ? "</span>" : "";
      return `<span class="ln">${firstLine + i}</span>${prefix}${line}${suffix}`;
    }).join("\n");
  }

  return { highlight, withLineNumbers };
})();
