"""Go HTTP routes of a product index: net/http (with Go 1.22 method
patterns) and gin (methods, the last of several handlers, groups), each with
the one handler it names, bound to that function's definition in the
package. A handler that is no named function of the package (a function
literal, a local variable, another package's function) gives none."""

import json
import uuid

import pytest

from index_files import remove_index
from product_support import vexlin

SERVER = """package server

import (
\t"net/http"

\t"github.com/gin-gonic/gin"
)

func Std(mux *http.ServeMux) {
\thttp.HandleFunc("/health", health)
\tmux.HandleFunc("GET /items/{id}", getItem)
\tmux.Handle("/legacy", http.HandlerFunc(legacy))
\tmux.HandleFunc("POST example.com/upload", upload)
\tmux.HandleFunc("/inline", func(w http.ResponseWriter, r *http.Request) {})
\tmux.Handle("/static/", http.FileServer(http.Dir(".")))
\tmux.HandleFunc("/elsewhere", elsewhere)
\tshadow := func(w http.ResponseWriter, r *http.Request) {}
\tmux.HandleFunc("/shadow", shadow)
}

func Gin(r *gin.Engine) {
\tr.GET("/users", listUsers)
\tr.POST("/users", auth, createUser)
\tapi := r.Group("/api")
\t{
\t\tv1 := api.Group("v1")
\t\tv1.PUT("/users/:id", updateUser)
\t\tv1.DELETE("/users/:id", deleteUser)
\t\tapi.PATCH("", patchRoot)
\t}
\tr.Handle("OPTIONS", "/opts", opts)
\tr.Any("/any", anyHandler)
\tcache.GET("key", listUsers)
}

func health(w http.ResponseWriter, r *http.Request)  {}
func getItem(w http.ResponseWriter, r *http.Request) {}
func legacy(w http.ResponseWriter, r *http.Request)  {}
func upload(w http.ResponseWriter, r *http.Request)  {}
func auth(c *gin.Context)                            {}
func listUsers(c *gin.Context)                       {}
func createUser(c *gin.Context)                      {}
func patchRoot(c *gin.Context)                       {}
func opts(c *gin.Context)                            {}
func anyHandler(c *gin.Context)                      {}
func shadow(w http.ResponseWriter, r *http.Request)  {}
"""

MODULE = {
    "go.mod": "module example.com/web\n\ngo 1.22\n",
    "server/server.go": SERVER,
    # Package-mates: the handlers the groups register live here.
    "server/handlers.go": ("package server\n\nimport \"github.com/gin-gonic/gin\"\n\n"
                           "func updateUser(c *gin.Context) {}\n"
                           "func deleteUser(c *gin.Context) {}\n"),
    # Another package's function of the registered name is not the handler.
    "other/other.go": "package other\n\nimport \"net/http\"\n\n"
                      "func elsewhere(w http.ResponseWriter, r *http.Request) {}\n",
}

S = "server/server.go::"
H = "server/handlers.go::"
EXPECTED = {
    # method, path, handler
    ("ALL", "/health", S + "health"),
    ("GET", "/items/{id}", S + "getItem"),
    ("ALL", "/legacy", S + "legacy"),
    ("POST", "/upload", S + "upload"),
    ("GET", "/users", S + "listUsers"),
    ("POST", "/users", S + "createUser"),
    ("PUT", "/api/v1/users/:id", H + "updateUser"),
    ("DELETE", "/api/v1/users/:id", H + "deleteUser"),
    ("PATCH", "/api", S + "patchRoot"),
    ("OPTIONS", "/opts", S + "opts"),
    ("ALL", "/any", S + "anyHandler"),
}


def routes_of(root):
    """(method, path, handler) of every HANDLES edge, from the exported graph."""
    graph = json.loads(vexlin("export", "--repo", str(root), "--format", "json").stdout)
    paths = {n["qualified_name"]: n["name"] for n in graph["nodes"] if n["label"] == "Route"}
    out = set()
    for e in graph["edges"]:
        if e["type"] != "HANDLES":
            continue
        method = e["properties"]["method"]
        assert e["target"] == f"route:{method}:{paths[e['target']]}"
        out.add((method, paths[e["target"]], e["source"].split("::", 1)[1]))
    return out


@pytest.fixture
def web(tmp_path):
    root = tmp_path / f"goweb_{uuid.uuid4().hex[:10]}"
    for rel, text in MODULE.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    summary = json.loads(vexlin("index", str(root), "--json").stdout)
    yield root
    remove_index(summary["db_path"])


def test_net_http_and_gin_routes_name_their_handlers(web):
    assert routes_of(web) == EXPECTED


def test_a_handler_defined_in_two_files_of_the_package_binds_none(web):
    # Two files of one folder (build tags, say) both define updateUser:
    # which one serves cannot be told from the source.
    (web / "server/handlers_other.go").write_text(
        "package server\n\nfunc updateUser(c *gin.Context) {}\n")
    vexlin("index", str(web), "--json")
    assert routes_of(web) == EXPECTED - {("PUT", "/api/v1/users/:id", H + "updateUser")}
