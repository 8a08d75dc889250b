"""The module's interface: attributes, signatures, argument rules and the
mapping of failures to exceptions."""

import inspect
import json
import subprocess
import sys
import textwrap

import pytest

import vexlin_py

SIGNATURES = {
    "index_repository": '(path, mode="full")',
    "search_nodes": "(db_path, query, label=None, limit=None, name_pattern=None, max_degree=None,"
    " exclude_entry_points=None, relationship=None)",
    "trace_path": "(db_path, from_qn, to_qn, max_depth=None)",
    "trace_fan": '(db_path, function_name, direction="both", depth=3)',
    "trace_fan_with_body": '(db_path, function_name, repo_path, direction="both", depth=3,'
    " include_body=False)",
    "get_snippet": "(db_path, qualified_name, repo_path, context_lines=None)",
    "get_architecture": "(db_path, project)",
    "search_code": "(db_path, repo_path, pattern, limit=None)",
    "detect_changes": "(db_path, repo_path)",
    "index_status": "(db_path)",
    "delete_project": "(db_path)",
    "list_projects": "(cache_dir)",
    "get_graph_schema": "(db_path)",
    "manage_adr": "(db_path, action, args)",
}


def test_attributes_in_order():
    public = [k for k in vars(vexlin_py) if not k.startswith("__") or k == "__version__"]
    assert public == ["__version__", *SIGNATURES]
    assert vexlin_py.__version__ == "0.1.21"
    assert vexlin_py.__doc__ == ""


@pytest.mark.parametrize("name", SIGNATURES)
def test_text_signatures(name):
    fn = getattr(vexlin_py, name)
    assert fn.__text_signature__ == SIGNATURES[name].replace(", ", ", ")
    params = inspect.signature(fn).parameters
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in params.values())
    assert fn.__module__ == "vexlin_py"


def _nonexistent_db(tmp_path):
    return str(tmp_path / "absent.grph")


# (function, args, kwargs, exception type, exact message)
ARGUMENT_ERRORS = [
    ("index_repository", (), {}, TypeError,
     "index_repository() missing 1 required positional argument: 'path'"),
    ("trace_path", ("a",), {}, TypeError,
     "trace_path() missing 2 required positional arguments: 'from_qn' and 'to_qn'"),
    ("manage_adr", (), {}, TypeError,
     "manage_adr() missing 3 required positional arguments: 'db_path', 'action', and 'args'"),
    ("index_status", ("a", "b"), {}, TypeError,
     "index_status() takes 1 positional arguments but 2 were given"),
    ("trace_fan", ("a", "b", "c", 1, 2), {}, TypeError,
     "trace_fan() takes from 2 to 4 positional arguments but 5 were given"),
    ("index_status", (), {"db": "x"}, TypeError,
     "index_status() got an unexpected keyword argument 'db'"),
    ("trace_fan", ("a", "b"), {"function_name": "c"}, TypeError,
     "trace_fan() got multiple values for argument 'function_name'"),
    ("index_repository", ("/x",), {"mode": None}, TypeError,
     "argument 'mode': 'NoneType' object cannot be converted to 'str'"),
    ("index_status", (3,), {}, TypeError,
     "argument 'db_path': 'int' object cannot be converted to 'str'"),
    ("trace_fan", ("a", "b"), {"depth": None}, TypeError,
     "argument 'depth': 'NoneType' object cannot be interpreted as an integer"),
    ("trace_fan", ("a", "b"), {"depth": 1.5}, TypeError,
     "argument 'depth': 'float' object cannot be interpreted as an integer"),
    ("trace_fan", ("a", "b"), {"depth": -1}, OverflowError,
     "out of range integral type conversion attempted"),
    ("trace_fan", ("a", "b"), {"depth": 2**32}, OverflowError,
     "out of range integral type conversion attempted"),
    ("search_nodes", ("a", "q"), {"limit": -1}, OverflowError,
     "out of range integral type conversion attempted"),
    ("trace_fan_with_body", ("a", "b", "c"), {"include_body": 1}, TypeError,
     "argument 'include_body': 'int' object cannot be converted to 'bool'"),
    ("trace_fan_with_body", ("a", "b", "c"), {"direction": None}, TypeError,
     "argument 'direction': 'NoneType' object cannot be converted to 'str'"),
    ("manage_adr", ("a", "b", None), {}, TypeError,
     "argument 'args': 'NoneType' object cannot be converted to 'str'"),
    ("search_code", ("a", "b", "c"), {"limit": "3"}, TypeError,
     "argument 'limit': 'str' object cannot be interpreted as an integer"),
]


@pytest.mark.parametrize("name,args,kwargs,exc,message", ARGUMENT_ERRORS)
def test_argument_errors(name, args, kwargs, exc, message):
    with pytest.raises(exc) as info:
        getattr(vexlin_py, name)(*args, **kwargs)
    assert str(info.value) == message
    assert type(info.value) is exc


def test_conversion_type_error_keeps_its_cause():
    with pytest.raises(TypeError) as info:
        vexlin_py.index_status(3)
    assert isinstance(info.value.__cause__, TypeError)


def test_first_bad_argument_wins():
    # Converted in parameter order: the db_path failure is reported, not depth.
    with pytest.raises(TypeError, match="argument 'db_path'"):
        vexlin_py.trace_fan(1, "b", depth=None)


def test_huge_integer_raises_the_interpreters_overflow():
    with pytest.raises(OverflowError) as info:
        vexlin_py.trace_fan("a", "b", depth=2**70)
    assert "out of range integral" not in str(info.value)


def test_lone_surrogate_raises_unicode_encode_error():
    with pytest.raises(UnicodeEncodeError):
        vexlin_py.index_status("\udc80")


# f0 calls f1, which calls f2, ... up to f6: answers that change with the
# depth, the body flag, the entry-point filter and the context lines, so a
# converted value that came out wrong shows in the answer.
CHAIN = "".join(f"def f{i}():\n    f{i + 1}()\n\n\n" for i in range(6)) + "def f6():\n    return 6\n\n\ndef main():\n    f0()\n"


@pytest.fixture
def chain_db(make_repo):
    repo = make_repo({"chain.py": CHAIN})
    repo.index()
    return repo.db, str(repo.root), f"{repo.name}::chain.py::"


def test_str_subclass_and_bool_as_integer(chain_db):
    class Path(str):
        pass

    assert vexlin_py.search_code(Path("db"), Path("r"), Path("(")) == "[]"
    db, _, qn = chain_db
    # depth=True is taken as 1: one step out, not zero and not two.
    one = vexlin_py.trace_fan(db, qn + "f0", "outbound", 1)
    assert vexlin_py.trace_fan(db, qn + "f0", "outbound", depth=True) == one
    assert one not in (vexlin_py.trace_fan(db, qn + "f0", "outbound", 0),
                       vexlin_py.trace_fan(db, qn + "f0", "outbound", 2))


def test_constants_need_no_database(tmp_path):
    missing = str(tmp_path / "no" / "such.grph")
    assert vexlin_py.search_code(missing, "/nowhere", "((", limit=None) == "[]"
    assert vexlin_py.search_code(missing, "/nowhere", "x", 4) == "[]"
    assert vexlin_py.manage_adr(missing, "create", "{}") == "{}"
    assert not (tmp_path / "no").exists()


def test_numpy_booleans_are_accepted(chain_db):
    numpy = pytest.importorskip("numpy")
    db, root, qn = chain_db
    with_body = vexlin_py.trace_fan_with_body(db, qn + "f0", root, include_body=True)
    assert with_body != vexlin_py.trace_fan_with_body(db, qn + "f0", root, include_body=False)
    assert vexlin_py.trace_fan_with_body(db, qn + "f0", root,
                                         include_body=numpy.bool_(True)) == with_body
    excluded = vexlin_py.search_nodes(db, "", exclude_entry_points=True)
    assert excluded != vexlin_py.search_nodes(db, "", exclude_entry_points=False)
    assert vexlin_py.search_nodes(db, "", exclude_entry_points=numpy.True_) == excluded
    with pytest.raises(TypeError, match="argument 'include_body'"):
        vexlin_py.trace_fan_with_body(db, qn + "f0", root, include_body=numpy.int64(1))


def test_none_means_absent_for_none_defaults(chain_db):
    db, root, qn = chain_db
    # max_depth: absent is 5, so f0 reaches f5 but not f6.
    assert vexlin_py.trace_path(db, qn + "f0", qn + "f6", None) == "[]"
    assert vexlin_py.trace_path(db, qn + "f0", qn + "f6", 6) != "[]"
    assert vexlin_py.trace_path(db, qn + "f0", qn + "f5", None) == vexlin_py.trace_path(
        db, qn + "f0", qn + "f5")
    assert vexlin_py.trace_path(db, qn + "f0", qn + "f5", None) != "[]"
    snippet = vexlin_py.get_snippet(db, qn + "f3", root)
    assert vexlin_py.get_snippet(db, qn + "f3", root, context_lines=None) == snippet
    assert snippet != vexlin_py.get_snippet(db, qn + "f3", root, context_lines=0)
    out = vexlin_py.search_nodes(db, "", None, None, None, None, None, None)
    assert out == vexlin_py.search_nodes(db, "")
    assert len(json.loads(out)) > 7


def test_engine_errors_are_runtime_errors(tmp_path):
    text = tmp_path / "text.grph"
    text.write_text("this is not a database\n" * 400)
    with pytest.raises(RuntimeError) as info:
        vexlin_py.get_graph_schema(str(text))
    assert str(info.value).startswith("Store error: DB corrupted: ")
    with pytest.raises(RuntimeError) as info:
        vexlin_py.index_repository(str(tmp_path / "missing_root"))
    assert "missing_root" in str(info.value)


def test_repeated_import_gives_the_same_module():
    code = textwrap.dedent("""
        import sys, vexlin_py
        first = vexlin_py
        del sys.modules["vexlin_py"]
        import vexlin_py
        assert vexlin_py is first, "new module object"
        print("ok")
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"


def test_sub_interpreter_import_is_refused():
    code = textwrap.dedent("""
        import vexlin_py
        import _interpreters
        interp = _interpreters.create("legacy")
        err = _interpreters.run_string(interp, "import vexlin_py")
        print(err.type.__name__ if err else "no error")
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ImportError"
