"""PHP definitions as php-ast sees them (definitions_oracle.php, run by the
Debian php-cli with the php-ast extension) beside those a product index of
the same tree records. Used by the tests and by bench/php_definitions.py."""

import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from definitions_compare import Definition, compare as compare_definitions  # noqa: E402
from definitions_compare import read_oracle_lines  # noqa: E402

ORACLE = pathlib.Path(__file__).with_name("definitions_oracle.php")


def oracle_definitions(root: str, rel_paths: list[str]) -> tuple[set[Definition], dict[str, str]]:
    done = subprocess.run(["php", str(ORACLE), root], input="".join(p + "\n" for p in rel_paths),
                          capture_output=True, text=True, check=True)
    return read_oracle_lines(done.stdout.splitlines())


def compare(db: str, root: str) -> dict:
    return compare_definitions(db, root, (".php",), oracle_definitions)
