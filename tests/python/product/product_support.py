"""A small shop repository indexed through the `vexlin` command, for the
command line and the MCP server tests. Its expected answers come from
Python's own ast where the question is about the source."""

import ast
import json
import pathlib
import subprocess
import sys
import uuid

VEXLIN = str(pathlib.Path(sys.executable).parent / "vexlin")

SHOP = {
    "app.py": (
        "from models import Order\n"
        "\n"
        "\n"
        "def main():\n"
        "    order = Order()\n"
        "    order.save()\n"
        "    helper()\n"
        "\n"
        "\n"
        "def helper():\n"
        "    return format_total(3)\n"
        "\n"
        "\n"
        "def format_total(n):\n"
        "    return str(n)\n"
    ),
    "models.py": (
        "class Order:\n"
        "    def save(self):\n"
        "        validate(self)\n"
        "\n"
        "    def load(self):\n"
        "        return validate(self)\n"
        "\n"
        "\n"
        "def validate(order):\n"
        "    return order is not None\n"
        "\n"
        "\n"
        "def helper():\n"
        "    return 'a second helper, so the short name is ambiguous'\n"
    ),
    "web/util.js": (
        "function greet(name) {\n"
        "  return shout(name);\n"
        "}\n"
        "function shout(s) {\n"
        "  return s.toUpperCase();\n"
        "}\n"
    ),
}


def vexlin(*args, cwd=None, check=True, env=None):
    done = subprocess.run([VEXLIN, *args], cwd=cwd, capture_output=True, text=True,
                          timeout=120, env=env)
    if check and done.returncode != 0:
        raise AssertionError(f"vexlin {' '.join(args)} exited {done.returncode}:\n"
                             f"{done.stdout}\n{done.stderr}")
    return done


def ast_functions(root: pathlib.Path) -> dict[str, set[str]]:
    """Every function and method per Python file, and whom each calls by a
    plain name: the oracle for definitions and for calls inside one file."""
    out = {}
    for path in sorted(root.rglob("*.py")):
        tree = ast.parse(path.read_text())
        for node in ast.walk(tree):
            if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
                calls = {c.func.id for c in ast.walk(node)
                         if isinstance(c, ast.Call) and isinstance(c.func, ast.Name)}
                out.setdefault(str(path.relative_to(root)), {})[node.name] = calls
    return out




def few_watches(n: int) -> list[str] | None:
    """A command prefix that runs a program with at most n inotify watches
    for its user (a user namespace's own limit, so the machine's is left
    alone), or None where user namespaces cannot be made."""
    import shutil

    prefix = ["unshare", "-Ur", "sh", "-c",
              f'echo {n} > /proc/sys/user/max_inotify_watches && exec "$0" "$@"']
    if shutil.which("unshare") is None:
        return None
    done = subprocess.run([*prefix, "true"], capture_output=True)
    return prefix if done.returncode == 0 else None
