"""A small repository indexed through the `vexlin` command, and a running
`vexlin view` over it, for the viewer tests."""

import ast
import pathlib
import subprocess
import sys

VEXLIN = str(pathlib.Path(sys.executable).parent / "vexlin")

# Calls cross files and a method, so callers and callees each have more than
# one step; `checkout` has three callers, `total` a caller of a caller.
SHOP = {
    "cart.py": (
        "from pricing import total, tax\n"
        "\n"
        "\n"
        "def checkout(items):\n"
        "    # a comment the highlighter must mark\n"
        "    amount = total(items)\n"
        "    return amount + tax(amount)\n"
        "\n"
        "\n"
        "def quick_buy(item):\n"
        "    return checkout([item])\n"
        "\n"
        "\n"
        "def main():\n"
        "    print(checkout(['book']), 'done')\n"
    ),
    "pricing.py": (
        "def total(items):\n"
        "    return sum(price(i) for i in items)\n"
        "\n"
        "\n"
        "def price(item):\n"
        "    return 10\n"
        "\n"
        "\n"
        "def tax(amount):\n"
        "    return amount * 0.2\n"
    ),
    # A test file: a TESTS_FILE edge to cart.py, a SIMILAR_TO edge by name.
    "test_cart.py": (
        "from cart import checkout\n"
        "\n"
        "\n"
        "def test_checkout():\n"
        "    assert checkout(['x']) > 0\n"
    ),
}


def write_repo(root: pathlib.Path) -> None:
    for rel, text in SHOP.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def vexlin(*args, check=True):
    done = subprocess.run([VEXLIN, *args], capture_output=True, text=True, timeout=120)
    if check and done.returncode != 0:
        raise AssertionError(f"vexlin {' '.join(args)} exited {done.returncode}:\n"
                             f"{done.stdout}\n{done.stderr}")
    return done


def callers_by_ast(root: pathlib.Path) -> dict[str, set[str]]:
    """Who calls each function by a plain name, across the repository: the
    oracle for the server's caller lists."""
    out: dict[str, set[str]] = {}
    for path in sorted(root.rglob("*.py")):
        for fn in ast.walk(ast.parse(path.read_text())):
            if isinstance(fn, ast.FunctionDef):
                for c in ast.walk(fn):
                    if isinstance(c, ast.Call) and isinstance(c.func, ast.Name):
                        out.setdefault(c.func.id, set()).add(fn.name)
    return out


class Viewer:
    """`vexlin view` in a child process; url is the address it printed."""

    def __init__(self, repo: pathlib.Path, *extra: str):
        self.proc = subprocess.Popen([VEXLIN, "view", str(repo), *extra],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.url = self.proc.stdout.readline().strip()
        if not self.url:
            self.proc.wait(timeout=10)
            raise AssertionError(f"vexlin view printed no address: {self.proc.stderr.read()}")

    def close(self) -> None:
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
