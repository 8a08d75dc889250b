// Prints the calls of Go packages whose target go/types resolves to a
// function or method declared under the same root, one JSON object a line:
// the calling file and the first line of the calling declaration (0 for a
// call outside any function), the called declaration's file and line, and
// the line of the called name. Packages are type-checked from source for the
// machine's platform (their files as go/build selects them, internal tests
// included; each reported as {"file": ...}); a package that does not
// type-check cleanly is reported as {"package": ..., "error": ...} and its
// calls are left out.
//
//	oracle ROOT DIR...   (DIRs relative to ROOT)
package main

import (
	"encoding/json"
	"go/ast"
	"go/build"
	"go/importer"
	"go/parser"
	"go/token"
	"go/types"
	"os"
	"path/filepath"
	"strings"
)

type call struct {
	CallerFile string `json:"caller_file"`
	CallerLine int    `json:"caller_line"`
	CalleeFile string `json:"callee_file"`
	CalleeLine int    `json:"callee_line"`
	Line       int    `json:"line"`
}

func main() {
	root, _ := filepath.Abs(os.Args[1])
	enc := json.NewEncoder(os.Stdout)
	fset := token.NewFileSet()
	imp := importer.ForCompiler(fset, "source", nil)
	rel := func(pos token.Pos) (string, int) {
		p := fset.PositionFor(pos, false)
		r, err := filepath.Rel(root, p.Filename)
		if err != nil || strings.HasPrefix(r, "..") {
			return "", 0
		}
		return r, p.Line
	}
	for _, dir := range os.Args[2:] {
		bp, err := build.Default.ImportDir(filepath.Join(root, dir), 0)
		if err != nil {
			continue
		}
		var files []*ast.File
		for _, name := range append(append([]string{}, bp.GoFiles...), bp.TestGoFiles...) {
			f, err := parser.ParseFile(fset, filepath.Join(root, dir, name), nil, 0)
			if err != nil {
				continue
			}
			files = append(files, f)
		}
		var firstErr error
		conf := types.Config{Importer: imp, FakeImportC: true,
			Error: func(err error) {
				if firstErr == nil {
					firstErr = err
				}
			}}
		info := &types.Info{Uses: map[*ast.Ident]types.Object{}}
		conf.Check(bp.ImportPath, fset, files, info)
		if firstErr != nil {
			enc.Encode(map[string]string{"package": dir, "error": firstErr.Error()})
			continue
		}
		for _, f := range files {
			name, _ := rel(f.Pos())
			enc.Encode(map[string]string{"file": name})
			for _, d := range f.Decls {
				callerLine := 0
				if fd, ok := d.(*ast.FuncDecl); ok {
					_, callerLine = rel(fd.Pos())
				}
				ast.Inspect(d, func(n ast.Node) bool {
					c, ok := n.(*ast.CallExpr)
					if !ok {
						return true
					}
					fun := c.Fun
					for {
						switch e := fun.(type) {
						case *ast.ParenExpr:
							fun = e.X
							continue
						case *ast.IndexExpr:
							fun = e.X
							continue
						case *ast.IndexListExpr:
							fun = e.X
							continue
						}
						break
					}
					var id *ast.Ident
					switch e := fun.(type) {
					case *ast.Ident:
						id = e
					case *ast.SelectorExpr:
						id = e.Sel
					default:
						return true
					}
					fn, ok := info.Uses[id].(*types.Func)
					if !ok {
						return true
					}
					calleeFile, calleeLine := rel(fn.Pos())
					callerFile, line := rel(id.Pos())
					if calleeFile == "" || callerFile == "" {
						return true
					}
					enc.Encode(call{callerFile, callerLine, calleeFile, calleeLine, line})
					return true
				})
			}
		}
	}
}
