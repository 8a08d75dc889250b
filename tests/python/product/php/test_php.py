"""PHP under the product's rules: definitions of a product index held
against php-ast (php_oracle.py) on a fixture with each kind of declaration,
and calls bound through namespaces, `use` imports, PSR-4, `new`, static and
relative scopes, `$this` and typed parameters, checked edge by edge."""

import json
import uuid

import pytest
import vexlin_py

from index_files import remove_index
from php_oracle import compare

FIXTURE = {
    "composer.json": json.dumps({"autoload": {"psr-4": {"App\\": "src/"}},
                                 "autoload-dev": {"psr-4": {"App\\Tests\\": "tests/"}}}),
    "src/Model/Entity.php": """<?php
namespace App\\Model;

interface Saves
{
    public function save(): void;
}

trait Timestamps
{
    public function touch(): void {}
}

enum Status: string
{
    case On = 'on';
    public function label(): string { return 'x'; }
}

abstract class Entity implements Saves
{
    use Timestamps;
    public function __construct(protected string $id) {}
    public static function make(string $id): static { return new static($id); }
    public function save(): void { $this->touch(); }
    abstract public function table(): string;
}
""",
    "src/Model/User.php": """<?php
namespace App\\Model;

use App\\Support\\Log;
use function App\\Support\\format;

#[Attribute]
final class User extends Entity
{
    public function __construct(string $id, private ?Log $log = null)
    {
        parent::__construct($id);
    }
    public function table(): string { return format('users'); }
    public function save(): void
    {
        parent::save();
        self::audit($this->log);
        static::make('x');
        $this->log?->write('saved');
        Log::global()->write('x');
    }
    private static function audit(?Log $log): void { $log->write('audit'); }
    private function again(Log $log): void { $log = Log::global(); $log->write('y'); }
    public function later(): object
    {
        return new class {
            public function run() { return strlen('x'); }
        };
    }
}
""",
    "src/Support/Log.php": """<?php
namespace App\\Support;

class Log
{
    public static function global(): self { return new self(); }
    public function write(string $m): void {}
}

if (!function_exists('App\\\\Support\\\\format')) {
    function format(string $s): string { return sprintf('%s', $s); }
}
if (PHP_VERSION_ID > 0) {
    function format(string $s): string { return $s; }
}
""",
    # The same class name again, outside its PSR-4 place: not the one bound.
    "tests/Fixtures/Log.php": """<?php
namespace App\\Support;

class Log
{
    public static function global(): self { return new self(); }
}
""",
    "src/Http/Controller.php": """<?php
namespace App\\Http;

class Controller extends \\Vendor\\Base
{
    public function index() { $this->render(); $this->helper(); }
    public function helper() {}
}

class Admin extends Controller
{
    use \\Vendor\\Tools;
    public function show() { $this->helper(); }
}
""",
}


@pytest.fixture
def php_fixture(tmp_path):
    root = tmp_path / f"phpfix_{uuid.uuid4().hex[:10]}"
    for rel, text in FIXTURE.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    from vexlin import _engine

    _engine.index(str(root))
    db = _engine.database_path(str(root))
    yield db, str(root)
    remove_index(db)


def test_every_definition_agrees_with_php_ast(php_fixture):
    db, root = php_fixture
    r = compare(db, root)
    assert r["files"] == 5
    assert r["unparsed_files"] == {}
    assert r["missing"] == [] and r["extra"] == []
    assert r["oracle"] == r["ours"] == 32


def test_each_call_binds_as_php_resolves_it(php_fixture):
    db, _ = php_fixture
    from vexlin import _engine

    graph = json.loads(_engine.export_graph(db))
    got = {(e["source"].split("::", 1)[1], e["target"].split("::", 1)[1], e["confidence"])
           for e in graph["edges"] if e["type"] == "CALLS"}
    e, u, log = "src/Model/Entity.php::", "src/Model/User.php::", "src/Support/Log.php::"
    assert got == {
        # static: a subclass may override; $this through the trait it uses
        (e + "Entity.make", e + "Entity.__construct", 0.9),
        (e + "Entity.save", e + "Timestamps.touch", 0.9),
        # parent::, self::, a class imported by `use`, PSR-4 choosing
        # src/Support/Log.php over tests/Fixtures/Log.php
        (u + "User.__construct", e + "Entity.__construct", 1.0),
        (u + "User.save", e + "Entity.save", 1.0),
        (u + "User.save", u + "User.audit", 1.0),
        (u + "User.save", e + "Entity.make", 0.9),
        (u + "User.save", log + "Log.global", 1.0),
        (u + "User.again", log + "Log.global", 1.0),
        # a parameter's declared type
        (u + "User.audit", log + "Log.write", 0.9),
        # the only method of its name in a hierarchy that leaves the
        # repository, found before the outside part
        ("src/Http/Controller.php::Controller.index",
         "src/Http/Controller.php::Controller.helper", 0.9),
    }
    # Not bound: format() (`use function`, but declared twice under ifs),
    # $this->log?->write() (a property), ...->write() on a call's result,
    # $log->write() after $log is assigned, strlen and sprintf (PHP's own),
    # $this->render() (the outside parent may declare it), $this->helper()
    # in Admin (its outside trait comes before Controller), new self in
    # Log::global (no constructor).


def test_the_walk_of_vexlin_py_takes_no_php_file(php_fixture):
    _, root = php_fixture
    assert json.loads(vexlin_py.index_repository(root))["node_count"] == 0


def test_a_phpunit_test_is_linked_to_the_one_class_file_it_mirrors(tmp_path):
    root = tmp_path / f"phpfix_{uuid.uuid4().hex[:10]}"
    files = {
        "src/Model/User.php": "<?php\nclass User {}\n",
        "tests/Model/UserTest.php": "<?php\nclass UserTest {}\n",
        # two source folders mirror the test's path: no link
        "src/Util/Helper.php": "<?php\nclass Helper {}\n",
        "lib/Util/Helper.php": "<?php\nclass Helper {}\n",
        "tests/Util/HelperTest.php": "<?php\nclass HelperTest {}\n",
        # another folder below the source folder: no link
        "src/Deep/Model/Order.php": "<?php\nclass Order {}\n",
        "tests/Model/OrderTest.php": "<?php\nclass OrderTest {}\n",
    }
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    from vexlin import _engine

    _engine.index(str(root))
    db = _engine.database_path(str(root))
    try:
        graph = json.loads(_engine.export_graph(db))
        links = {(e["source"].split("::")[1], e["target"].split("::")[1])
                 for e in graph["edges"] if e["type"] == "TESTS_FILE"}
        assert links == {("tests/Model/UserTest.php", "src/Model/User.php")}
    finally:
        remove_index(db)
