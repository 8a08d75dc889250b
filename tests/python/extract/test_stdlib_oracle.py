"""Python definitions of the whole standard library, checked against ast.

The interpreter's own standard library is a large, varied corpus that nobody
here wrote. Its .py files are copied into a fresh repository and indexed; every
Function, Method and Class node is then compared with what Python's ast module
says under the same rules:

- qualified name: project, relative path, then the names of the enclosing
  def/class chain and the definition's own name joined by ".";
- label: Class for a class; for a function, Method when the innermost
  enclosing definition's name is the name of a class recorded earlier in the
  same file (in source order), else Function;
- lines: line_start is the line of the def/async/class keyword (decorators are
  not part of the definition), line_end the last line of the statement;
- a qualified name defined twice in a file is one node holding the last one.

Files that are not UTF-8 or that ast cannot parse are left out of the copy
(they are listed when the test runs with -s). The walk must take every copied
file except those under a directory named "venv" (a name it always skips).
Every definition must agree, except in the two categories explained below,
which are the only disagreements allowed; the test prints every category of
disagreement with a few examples.

Disagreements seen with CPython 3.13.0 (99.29 % agreement over 74,880
definitions, every disagreement in one of these two categories):
- trailing comment lines: tree-sitter-python keeps comment lines that follow
  the last statement of a block (at the block's indentation) inside the
  block, so line_end runs past ast's end_lineno (about 370 definitions);
- one file, test/test_compile.py, holds a bracketed continuation line that is
  dedented below its block (valid Python: indentation inside brackets does not
  count). The grammar's indentation scanner reads it as a dedent, error
  recovery closes the enclosing class there, and the rest of the file's
  definitions get other scopes (about 155 definitions).
"""

import ast
import collections
import json
import os
import pathlib
import shutil
import sysconfig
import uuid

import vexlin_py

CACHE_DIR = "/tmp/vexlin"
# The one file whose definitions may disagree in any way (see above).
DEDENTED_CONTINUATION_FILE = "test/test_compile.py"
TRAILING_COMMENTS = "line_end: trailing comment lines counted in"


def stdlib_sources():
    root = pathlib.Path(sysconfig.get_paths()["stdlib"])
    for path in sorted(root.rglob("*.py")):
        rel = path.relative_to(root)
        if rel.parts[0] in ("site-packages", "dist-packages"):
            continue
        if not path.is_file() or path.is_symlink():
            continue
        yield rel.as_posix(), path


def oracle_definitions(tree, project, rel):
    """{qualified name: (label, line_start, line_end)}, the last one winning."""
    found = {}
    class_names = set()

    def visit(node, scope):
        for child in ast.iter_child_nodes(node):
            if isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
                if isinstance(child, ast.ClassDef):
                    label = "Class"
                    class_names.add(child.name)
                elif scope and scope[-1] in class_names:
                    label = "Method"
                else:
                    label = "Function"
                qn = f"{project}::{rel}::" + ".".join(scope + [child.name])
                found[qn] = (label, child.lineno, child.end_lineno)
                visit(child, scope + [child.name])
            else:
                visit(child, scope)

    visit(tree, [])
    return found


def only_comments_or_blank(lines):
    return all(not line.strip() or line.strip().startswith("#") for line in lines)


def test_stdlib_definitions_agree_with_ast(tmp_path):
    repo = tmp_path / f"stdlib_{uuid.uuid4().hex[:8]}"
    project = repo.name
    left_out = {"not UTF-8": [], "ast cannot parse": []}
    sources = {}
    for rel, path in stdlib_sources():
        data = path.read_bytes()
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError:
            left_out["not UTF-8"].append(rel)
            continue
        try:
            tree = ast.parse(data, filename=rel)
        except (SyntaxError, ValueError):
            left_out["ast cannot parse"].append(rel)
            continue
        dest = repo / rel
        dest.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(path, dest)
        sources[rel] = (text, tree)

    db = f"{CACHE_DIR}/{project}.grph"
    try:
        json.loads(vexlin_py.index_repository(str(repo)))
        nodes = json.loads(vexlin_py.search_nodes(db, "", limit=10**9))
    finally:
        if os.path.exists(db):
            os.unlink(db)

    # Only the files the walk took are compared (it skips some directory
    # names, such as venv, in every mode).
    indexed_files = {n["qualified_name"][len(project) + 2 : -len("::__file__")]
                     for n in nodes if n["label"] == "File"}
    indexed = {n["qualified_name"]: (n["label"], n["line_start"], n["line_end"])
               for n in nodes if n["label"] in ("Function", "Method", "Class")}
    expected = {}
    for rel in indexed_files:
        if rel in sources:
            expected.update(oracle_definitions(sources[rel][1], project, rel))

    categories = collections.defaultdict(list)
    agree = 0
    for qn in sorted(set(expected) | set(indexed)):
        want, got = expected.get(qn), indexed.get(qn)
        if want == got:
            agree += 1
            continue
        if want is None:
            categories["only in the index"].append((qn, got))
            continue
        if got is None:
            categories["only in ast"].append((qn, want))
            continue
        if want[0] != got[0]:
            categories["label differs"].append((qn, want, got))
        if want[1] != got[1]:
            categories["line_start differs"].append((qn, want, got))
        if want[2] != got[2]:
            rel = qn[len(project) + 2 :].split("::", 1)[0]
            lines = sources[rel][0].splitlines()
            extra = lines[want[2] : got[2]]
            if got[2] > want[2] and only_comments_or_blank(extra):
                categories["line_end: trailing comment lines counted in"].append((qn, want, got))
            else:
                categories["line_end differs otherwise"].append((qn, want, got))

    total = len(set(expected) | set(indexed))
    share = agree / total if total else 0.0
    print(f"\nstdlib oracle: {len(sources)} files copied, {len(indexed_files)} indexed, "
          f"{total} definitions, {agree} agree ({share:.4%})")
    for reason, rels in left_out.items():
        print(f"  left out ({reason}): {len(rels)}: {', '.join(rels[:8])}"
              f"{' ...' if len(rels) > 8 else ''}")
    dropped = sorted(set(sources) - indexed_files)
    print(f"  copied but not taken by the walk: {dropped}")
    for name, items in sorted(categories.items()):
        per_file = collections.Counter(item[0][len(project) + 2 :].split("::", 1)[0]
                                       for item in items)
        print(f"  {name}: {len(items)} in {len(per_file)} files {per_file.most_common(3)}")
        for item in items[:4]:
            print(f"    {item}")
    assert total > 10000, "the corpus is unexpectedly small"
    assert all("venv" in pathlib.PurePosixPath(rel).parts[:-1] for rel in dropped), dropped
    unexplained = {}
    for name, items in categories.items():
        if name == TRAILING_COMMENTS:
            continue
        elsewhere = [item for item in items
                     if item[0][len(project) + 2 :].split("::", 1)[0] != DEDENTED_CONTINUATION_FILE]
        if elsewhere:
            unexplained[name] = elsewhere[:5]
    assert not unexplained, unexplained
