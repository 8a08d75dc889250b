// The viewer page. It holds only what it has been shown: a search answer,
// the neighbourhoods the user opened, one source snippet. Every question
// goes to the local server, one neighbourhood at a time.
//
// Layout: callers sit in columns to the left of the node they call, callees
// to the right, one column per step; a column grows downwards as nodes are
// added, so expanding a node never moves what is already on screen.
"use strict";

const COLUMN_GAP = 260;
const ROW_GAP = 56;
// A side with more neighbours than this is drawn in several columns, and
// the view never zooms out past MIN_ZOOM (labels stay readable; pan for the
// rest), so forty callers are not one column of specks.
const MAX_ROWS = 14;
const MIN_ZOOM = 0.85;

const state = {
  cy: null,
  colours: {},
  extraTypes: [],
  shown: new Set(),        // extra edge types the user asked for
  columnNext: new Map(),   // column x -> next free y
  expanded: new Set(),
  current: null,           // the node whose source the side panel shows
  searchSeq: 0,
};

const $ = (id) => document.getElementById(id);

async function getJSON(path) {
  const r = await fetch(path, { headers: { Accept: "application/json" } });
  const body = await r.json();
  if (!r.ok) throw new Error(body.error || `${r.status}`);
  return body;
}

function busy(on) {
  document.body.dataset.busy = on ? "1" : "0";
}

// ---- search -------------------------------------------------------------

let searchTimer = null;
let activeResult = -1;

function onSearchInput() {
  clearTimeout(searchTimer);
  searchTimer = setTimeout(runSearch, 120);
}

async function runSearch() {
  const q = $("search").value.trim();
  const seq = ++state.searchSeq;
  const list = $("results");
  if (!q) { list.hidden = true; return; }
  let found;
  try {
    found = await getJSON(`/api/search?limit=30&q=${encodeURIComponent(q)}`);
  } catch (e) { setStatus(`search failed: ${e.message}`); return; }
  if (seq !== state.searchSeq) return; // a later keystroke already asked again
  list.replaceChildren(...found.map((n) => {
    const li = document.createElement("li");
    li.dataset.qn = n.qualified_name;
    li.title = n.qualified_name;
    li.append(n.name);
    const label = document.createElement("span");
    label.className = "label";
    label.textContent = `${n.label} ${where(n)}`;
    li.append(label);
    li.addEventListener("mousedown", (ev) => { ev.preventDefault(); pick(n.qualified_name); });
    return li;
  }));
  if (!found.length) {
    const li = document.createElement("li");
    li.textContent = "no match";
    li.className = "none";
    list.append(li);
  }
  activeResult = -1;
  list.hidden = false;
}

function onSearchKey(ev) {
  const items = [...$("results").querySelectorAll("li[data-qn]")];
  if (ev.key === "ArrowDown" || ev.key === "ArrowUp") {
    ev.preventDefault();
    if (!items.length) return;
    activeResult = (activeResult + (ev.key === "ArrowDown" ? 1 : -1) + items.length) % items.length;
    items.forEach((li, i) => li.classList.toggle("active", i === activeResult));
  } else if (ev.key === "Enter" && items.length) {
    pick(items[Math.max(activeResult, 0)].dataset.qn);
  } else if (ev.key === "Escape") {
    $("results").hidden = true;
  }
}

function pick(qn) {
  $("results").hidden = true;
  location.hash = `#symbol=${encodeURIComponent(qn)}`;
}

function where(n) {
  if (!n.file_path) return "";
  const rel = relPath(n);
  return n.line_start ? `${rel}:${n.line_start}` : rel;
}

// The qualified name carries the repository-relative path between the
// project name and the symbol: project::dir/file.py::Symbol.
function relPath(n) {
  const parts = n.qualified_name.split("::");
  if (parts.length >= 3) return parts.slice(1, n.label === "File" ? parts.length - 1 : -1).join("::") || parts[1];
  return n.file_path || "";
}

// ---- graph --------------------------------------------------------------

function edgeStyle(e) {
  const conf = e.confidence;
  return {
    colour: state.colours[e.type] || "#444",
    // A sure call is a thick solid line; a guess is thin and dashed.
    width: conf === null || conf === undefined ? 1.5 : 1 + 3 * conf,
    style: conf !== null && conf !== undefined && conf < 0.8 ? "dashed" : "solid",
    caption: conf === null || conf === undefined ? (e.type === "CALLS" ? "" : e.type)
      : (e.type === "CALLS" ? conf.toFixed(2) : `${e.type} ${conf.toFixed(2)}`),
  };
}

function makeGraph() {
  state.cy = cytoscape({
    container: $("graph"),
    wheelSensitivity: 0.3,
    minZoom: 0.1,
    maxZoom: 3,
    style: [
      { selector: "node", style: {
        shape: "round-rectangle", "background-color": "#f3f6fb", "border-color": "#8aa4c8",
        "border-width": 1, label: "data(name)", "text-valign": "center", "font-size": 12,
        width: "label", height: 26, padding: 8 } },
      { selector: "node.centre", style: { "border-width": 3, "border-color": "#1f4e8c",
        "background-color": "#dde8f7" } },
      { selector: "node.expanded", style: { "border-style": "double", "border-width": 3 } },
      { selector: "node:selected", style: { "background-color": "#ffe9a8" } },
      { selector: "edge", style: {
        "curve-style": "bezier", "target-arrow-shape": "triangle",
        "line-color": "data(colour)", "target-arrow-color": "data(colour)",
        width: "data(width)", "line-style": "data(style)", label: "data(caption)",
        "font-size": 9, color: "#555", "text-background-color": "#fff",
        "text-background-opacity": 0.8 } },
    ],
  });
  state.cy.on("tap", "node", (ev) => expand(ev.target.id()));
}

function place(x) {
  const y = state.columnNext.has(x) ? state.columnNext.get(x) : 0;
  state.columnNext.set(x, y + ROW_GAP);
  return { x, y };
}

function addNode(n, position, classes) {
  const cy = state.cy;
  if (cy.getElementById(n.qualified_name).nonempty()) return false;
  cy.add({ group: "nodes", data: { id: n.qualified_name, ...n }, position, classes });
  return true;
}

function addEdges(edges) {
  const cy = state.cy;
  for (const e of edges) {
    const id = `${e.source}|${e.type}|${e.target}`;
    if (cy.getElementById(id).nonempty()) continue;
    if (cy.getElementById(e.source).empty() || cy.getElementById(e.target).empty()) continue;
    const s = edgeStyle(e);
    cy.add({ group: "edges", data: { id, source: e.source, target: e.target, type: e.type,
      confidence: e.confidence, colour: s.colour, width: s.width, style: s.style,
      caption: s.caption } });
  }
}

async function fetchHood(qn) {
  const types = [...state.shown].join(",");
  return getJSON(`/api/neighbourhood?qn=${encodeURIComponent(qn)}&types=${types}`);
}

// A new centre: the graph starts again from this symbol.
async function openSymbol(qn) {
  busy(true);
  showGraphView();
  let hood;
  try {
    hood = await fetchHood(qn);
  } catch (e) { setStatus(`cannot open ${qn}: ${e.message}`); busy(false); return; }
  const cy = state.cy;
  cy.elements().remove();
  state.columnNext.clear();
  state.expanded.clear();
  addNode(hood.centre, place(0), "centre expanded");
  state.expanded.add(hood.centre.qualified_name);
  layoutSides(hood, 0);
  cy.fit(undefined, 40);
  if (cy.zoom() > 1.2) { cy.zoom(1.2); cy.center(); }
  if (cy.zoom() < MIN_ZOOM) {
    // Readable first; the middle of the drawing in view, pan for the rest.
    cy.zoom(MIN_ZOOM);
    cy.center();
  }
  await showSource(hood.centre, hood);
  report(hood);
  busy(false);
}

function layoutSides(hood, x) {
  cy_batch(() => {
    placeSide(hood.callers, x, -1);
    placeSide(hood.callees, x, 1);
    addEdges(hood.edges);
  });
}

// One column per MAX_ROWS neighbours, outward from x.
function placeSide(nodes, x, dir) {
  nodes.forEach((n, i) => {
    addNode(n, place(x + dir * COLUMN_GAP * (1 + Math.floor(i / MAX_ROWS))));
  });
}

function cy_batch(fn) { state.cy.batch(fn); }

// A click: show the node's source, and grow the graph by its neighbours.
async function expand(qn) {
  const started = performance.now();
  busy(true);
  const node = state.cy.getElementById(qn);
  // The source is asked for at once, beside the neighbourhood, not after it.
  const source = showSource(node.data(), null);
  let hood;
  try {
    hood = await fetchHood(qn);
  } catch (e) { setStatus(`cannot expand ${qn}: ${e.message}`); busy(false); return; }
  if (!state.expanded.has(qn)) {
    state.expanded.add(qn);
    node.addClass("expanded");
    layoutSides(hood, node.position("x"));
  }
  state.cy.elements().unselect();
  node.select();
  showFan(hood);
  await source;
  report(hood);
  // Until the next frame is painted, for the timing a benchmark reads.
  await new Promise((resolve) => requestAnimationFrame(() => resolve()));
  document.body.dataset.expandMs = (performance.now() - started).toFixed(1);
  busy(false);
}

function report(hood) {
  const cy = state.cy;
  const cut = hood.truncated ? "; a side was cut, not every neighbour is drawn" : "";
  setStatus(`${cy.nodes().length} nodes, ${cy.edges().length} edges${cut}`);
}

function setStatus(text) { $("status").textContent = text; }

// ---- side panel ---------------------------------------------------------

function showFan(hood) {
  $("side-fan").textContent = !hood ? "" :
    `${hood.callers.length} caller${hood.callers.length === 1 ? "" : "s"}, ` +
    `${hood.callees.length} callee${hood.callees.length === 1 ? "" : "s"}` +
    (hood.truncated ? " (cut)" : "") + possibleText(hood);
}

// Possible calls (a receiver of unknown type) are not drawn: named apart.
function possibleText(hood) {
  const list = (word, ns) => !ns || !ns.length ? "" :
    `; possible ${word}: ` +
    ns.map((n) => `${n.qualified_name.split("::").slice(1).join("::")} (1 of ${n.candidates})`)
      .join(", ");
  return list("callers", hood.possible_callers) + list("callees", hood.possible_callees);
}

async function showSource(n, hood) {
  state.current = n;
  $("side-name").textContent = n.qualified_name;
  $("side-where").textContent = `${where(n)}  (${n.label})`;
  showFan(hood);
  const code = $("source").querySelector("code");
  code.textContent = "";
  if (!n.file_path || n.label === "Folder" || n.label === "Project") return;
  let snippet;
  try {
    snippet = await getJSON(`/api/source?qn=${encodeURIComponent(n.qualified_name)}` +
                            `&file=${encodeURIComponent(n.file_path)}`);
  } catch (e) { code.textContent = `(source unavailable: ${e.message})`; return; }
  if (state.current !== n) return; // the user moved on meanwhile
  if (!snippet || typeof snippet.content !== "string") {
    code.textContent = "(no source lines)";
    return;
  }
  code.innerHTML = VexlinSyntax.withLineNumbers(snippet.content, n.file_path,
                                                snippet.line_start || n.line_start || 1);
}

// ---- overview -----------------------------------------------------------

function showGraphView() {
  $("overview").hidden = true;
  $("graph-view").hidden = false;
  state.cy.resize();
}

async function showOverview() {
  $("graph-view").hidden = true;
  const box = $("overview");
  box.hidden = false;
  if (box.dataset.loaded) return;
  box.textContent = "Loading…";
  let ov;
  try { ov = await getJSON("/api/overview"); } catch (e) {
    box.textContent = `overview failed: ${e.message}`; return;
  }
  box.replaceChildren();
  const section = (title, id, items, render) => {
    const s = document.createElement("section");
    s.id = id;
    const h = document.createElement("h2");
    h.textContent = `${title} (${items.length})`;
    const ul = document.createElement("ul");
    for (const it of items) {
      const li = document.createElement("li");
      render(li, it);
      ul.append(li);
    }
    if (!items.length) { const li = document.createElement("li"); li.textContent = "none"; ul.append(li); }
    s.append(h, ul);
    box.append(s);
  };
  const link = (li, qn, text, note) => {
    const a = document.createElement("a");
    a.textContent = text;
    a.title = qn;
    a.href = `#symbol=${encodeURIComponent(qn)}`;
    li.append(a);
    if (note) { const s = document.createElement("span"); s.className = "label"; s.textContent = note; li.append(s); }
  };
  section("Summary", "ov-summary", Object.entries({ ...ov.nodes_by_label, ...ov.edges_by_type }),
    (li, [k, v]) => { li.textContent = `${k}: ${v.toLocaleString()}`; });
  section("Languages", "ov-languages", Object.entries(ov.files_by_language || {}),
    (li, [k, v]) => { li.textContent = `${k}: ${v.toLocaleString()} files`; });
  section("Packages", "ov-packages", ov.packages || [], (li, p) => { li.textContent = p; });
  section("Entry points", "ov-entry-points", ov.entry_points || [], (li, e) =>
    // "proj::bench/run.py::main": the name, with the file it lives in.
    typeof e === "string" ? link(li, e, e.split("::").pop(), e.split("::").slice(1, -1).join("::")) :
      link(li, e.qualified_name, e.name || e.qualified_name, where(e)));
  section("Hotspots (most callers)", "ov-hotspots", ov.hotspots || [], (li, h) =>
    link(li, h.qualified_name, h.qualified_name.split("::").pop(),
         `${h.callers} callers · ${where(h)}`));
  // A route reaches its handler over HANDLES, not CALLS: show those edges.
  section("Routes", "ov-routes", ov.routes || [], (li, r) => {
    link(li, r.qualified_name, r.method ? `${r.method} ${r.path}` : r.name, "");
    li.querySelector("a").addEventListener("click", () => showType("HANDLES"));
  });
  box.dataset.loaded = "1";
}

// Ticking a type asks again for the neighbourhood of every expanded node
// and adds what the new edges reach; unticking removes those edges and the
// nodes left hanging. What is on screen otherwise stays where it is.
async function toggleType(t, on) {
  if (on) state.shown.add(t); else state.shown.delete(t);
  const cy = state.cy;
  if (!cy.nodes().length) return;
  busy(true);
  if (on) {
    for (const qn of [...state.expanded]) {
      let hood;
      try { hood = await fetchHood(qn); } catch (e) { setStatus(e.message); continue; }
      layoutSides(hood, cy.getElementById(qn).position("x"));
    }
  } else {
    cy.batch(() => {
      cy.edges().filter((e) => e.data("type") === t).remove();
      cy.nodes().filter((n) => n.degree() === 0 && !state.expanded.has(n.id())).remove();
    });
  }
  report({ truncated: false });
  busy(false);
}

function showType(t) {
  const cb = $(`type-${t}`);
  if (cb && !cb.checked) { cb.checked = true; state.shown.add(t); }
}

// ---- export -------------------------------------------------------------

function currentDoc() {
  const cy = state.cy;
  return {
    nodes: cy.nodes().map((n) => ({ qualified_name: n.id(), name: n.data("name"),
                                    label: n.data("label") })),
    edges: cy.edges().map((e) => ({ source: e.data("source"), target: e.data("target"),
                                    type: e.data("type"), confidence: e.data("confidence") ?? null })),
  };
}

async function exportAs(format) {
  if (!state.cy.nodes().length) { setStatus("nothing to export: open a symbol first"); return; }
  busy(true);
  const r = await fetch(`/api/export?format=${format}`, {
    method: "POST", headers: { "Content-Type": "application/json" },
    body: JSON.stringify(currentDoc()) });
  const text = await r.text();
  busy(false);
  if (!r.ok) { setStatus(`export failed: ${text}`); return; }
  const name = (state.current ? state.current.name : "graph").replace(/[^\w.-]+/g, "_");
  const ext = format === "svg" ? "svg" : "mmd";
  const blob = new Blob([text], { type: format === "svg" ? "image/svg+xml" : "text/plain" });
  const a = document.createElement("a");
  a.href = URL.createObjectURL(blob);
  a.download = `vexlin-${name}.${ext}`;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  if (format === "mermaid") {
    $("mermaid-text").value = text;
    $("mermaid-dialog").showModal();
  }
}

// ---- start --------------------------------------------------------------

function route() {
  const m = /^#symbol=(.+)$/.exec(location.hash);
  return m ? openSymbol(decodeURIComponent(m[1])) : showOverview();
}

async function start() {
  busy(true);
  const meta = await getJSON("/api/meta");
  state.colours = meta.colours;
  state.extraTypes = meta.extra_types;
  $("project").textContent = meta.project;
  document.title = `${meta.project} · vexlin view`;
  const box = $("edge-types");
  for (const t of meta.extra_types) {
    const label = document.createElement("label");
    const cb = document.createElement("input");
    cb.type = "checkbox";
    cb.value = t;
    cb.id = `type-${t}`;
    cb.addEventListener("change", () => toggleType(t, cb.checked));
    label.style.color = state.colours[t] || "#444";
    label.append(cb, ` ${t}`);
    box.append(label);
  }
  makeGraph();
  $("search").addEventListener("input", onSearchInput);
  $("search").addEventListener("keydown", onSearchKey);
  $("search").addEventListener("blur", () => setTimeout(() => { $("results").hidden = true; }, 150));
  $("show-overview").addEventListener("click", () => { location.hash = ""; showOverview(); });
  $("export-svg").addEventListener("click", () => exportAs("svg"));
  $("export-mermaid").addEventListener("click", () => exportAs("mermaid"));
  window.addEventListener("hashchange", route);
  await route();
  // Time from navigation until the first view is drawn, for the benchmark.
  document.body.dataset.readyMs = performance.now().toFixed(1);
  busy(false);
}

start();
