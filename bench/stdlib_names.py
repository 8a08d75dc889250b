"""Lists the functions and methods of a Python source tree, for enrich_bench.

Usage: python bench/stdlib_names.py ROOT > names.tsv
Writes "rel_path<TAB>Function|Method<TAB>name" per definition, files in
sorted order, definitions in source order. Python's own ast decides what a
definition is; a def directly inside a class body is a Method.
"""
import ast
import os
import sys


def definitions(tree):
    out = []

    def visit(node, in_class):
        for child in ast.iter_child_nodes(node):
            if isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef)):
                out.append(("Method" if in_class else "Function", child.name))
                visit(child, False)
            elif isinstance(child, ast.ClassDef):
                visit(child, True)
            else:
                visit(child, in_class)

    visit(tree, False)
    return out


def main(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in ("site-packages", "__pycache__"))
        for name in sorted(filenames):
            if not name.endswith(".py"):
                continue
            path = os.path.join(dirpath, name)
            try:
                tree = ast.parse(open(path, "rb").read())
            except (SyntaxError, ValueError):
                continue
            rel = os.path.relpath(path, root)
            for label, def_name in definitions(tree):
                print(f"{rel}\t{label}\t{def_name}")


if __name__ == "__main__":
    main(sys.argv[1])
