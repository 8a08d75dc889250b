"""Spring routes of a product index: each mapping annotation with its
method and path, a class's @RequestMapping prefix joined to the method's
path, and the annotated method (overloads too) as the handler."""

import json
import uuid

import pytest

from index_files import remove_index
from product_support import vexlin

CONTROLLER = """package com.shop;

import org.springframework.web.bind.annotation.*;

@RestController
@RequestMapping("/api/items")
public class ItemController {
  @GetMapping
  public String list() { return ""; }

  @GetMapping("/{id}")
  public String get(long id) { return ""; }

  @GetMapping(value = "/by-name", produces = "application/json")
  public String get(String name) { return ""; }

  @PostMapping(value = "/", consumes = "application/json")
  public String create(String body) { return ""; }

  @PutMapping(path = "/{id}")
  public String update(long id) { return ""; }

  @DeleteMapping("{id}")
  public void delete(long id) {}

  @PatchMapping({"/{id}/name", "/{id}/title"})
  public void rename(long id) {}

  @RequestMapping(value = "/search", method = {RequestMethod.GET, RequestMethod.POST})
  public void search() {}

  @RequestMapping(path = "/any")
  public void any() {}

  @GetMapping(Paths.CONSTANT)
  public void constant() {}

  public void helper() {}
}

@Controller
class Plain {
  @org.springframework.web.bind.annotation.GetMapping("/plain")
  String plain() { return ""; }

  @RequestMapping(value = "/old", method = RequestMethod.DELETE)
  void old() {}
}

// The prefix is a constant's: its methods' paths are not known.
@RequestMapping(Paths.BASE)
class Hidden {
  @GetMapping("/hidden")
  String hidden() { return ""; }
}
"""

C = "src/main/java/com/shop/ItemController.java::"
EXPECTED = {
    # method, path, handler
    ("GET", "/api/items", C + "ItemController.list"),
    ("GET", "/api/items/{id}", C + "ItemController.get"),
    ("GET", "/api/items/by-name", C + "ItemController.get(String)"),
    ("POST", "/api/items/", C + "ItemController.create"),
    ("PUT", "/api/items/{id}", C + "ItemController.update"),
    ("DELETE", "/api/items/{id}", C + "ItemController.delete"),
    ("PATCH", "/api/items/{id}/name", C + "ItemController.rename"),
    ("GET", "/api/items/search", C + "ItemController.search"),
    ("POST", "/api/items/search", C + "ItemController.search"),
    ("ALL", "/api/items/any", C + "ItemController.any"),
    ("GET", "/plain", C + "Plain.plain"),
    ("DELETE", "/old", C + "Plain.old"),
}


@pytest.fixture
def shop(tmp_path):
    root = tmp_path / f"spring_{uuid.uuid4().hex[:10]}"
    path = root / "src/main/java/com/shop/ItemController.java"
    path.parent.mkdir(parents=True)
    path.write_text(CONTROLLER)
    summary = json.loads(vexlin("index", str(root), "--json").stdout)
    yield root
    remove_index(summary["db_path"])


def test_spring_mappings_give_routes_on_their_methods(shop):
    graph = json.loads(vexlin("export", "--repo", str(shop), "--format", "json").stdout)
    paths = {n["qualified_name"]: n["name"] for n in graph["nodes"] if n["label"] == "Route"}
    got = set()
    for e in graph["edges"]:
        if e["type"] == "HANDLES":
            method = e["properties"]["method"]
            assert e["target"] == f"route:{method}:{paths[e['target']]}"
            got.add((method, paths[e["target"]], e["source"].split("::", 1)[1]))
    assert got == EXPECTED
