// Prints the definitions of Go files as go/ast sees them, one JSON object a
// line, in the shape vexlin's graph names them: the functions, the methods
// (qualified by their receiver's type), every named type, and the methods a
// named interface lists; a type declared inside a function (or inside a
// function literal in another type's expression) is qualified by that
// function (or type). A name repeated in one file takes "@line" from its second
// occurrence on.
//
// Reads file paths (relative to the root given as the only argument) from
// standard input, one a line. A file go/parser rejects is reported as
// {"path": ..., "error": ...} and nothing else.
package main

import (
	"bufio"
	"encoding/json"
	"fmt"
	"go/ast"
	"go/parser"
	"go/token"
	"os"
	"path/filepath"
)

type def struct {
	Path  string `json:"path"`
	QN    string `json:"qualified_name"`
	Label string `json:"label"`
	Start int    `json:"line_start"`
	End   int    `json:"line_end"`
}

func receiverType(e ast.Expr) string {
	for {
		switch t := e.(type) {
		case *ast.StarExpr:
			e = t.X
		case *ast.ParenExpr:
			e = t.X
		case *ast.IndexExpr:
			e = t.X
		case *ast.IndexListExpr:
			e = t.X
		case *ast.Ident:
			return t.Name
		default:
			return ""
		}
	}
}

func main() {
	root := os.Args[1]
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	enc := json.NewEncoder(out)
	in := bufio.NewScanner(os.Stdin)
	in.Buffer(make([]byte, 1<<20), 1<<20)
	for in.Scan() {
		rel := in.Text()
		fset := token.NewFileSet()
		f, err := parser.ParseFile(fset, filepath.Join(root, rel), nil, parser.SkipObjectResolution)
		if err != nil {
			enc.Encode(map[string]string{"path": rel, "error": err.Error()})
			continue
		}
		seen := map[string]int{}
		// Writes a definition; answers its qualified name, the prefix of
		// what it holds.
		emit := func(qn, label string, from, to token.Pos) string {
			// Lines as the file has them: //line directives aside.
			start := fset.PositionFor(from, false).Line
			seen[qn]++
			if seen[qn] > 1 {
				qn = fmt.Sprintf("%s@%d", qn, start)
			}
			enc.Encode(def{rel, qn, label, start, fset.PositionFor(to, false).Line})
			return qn
		}
		var visit func(n ast.Node, prefix string)
		visit = func(n ast.Node, prefix string) {
			ast.Inspect(n, func(c ast.Node) bool {
				switch d := c.(type) {
				case *ast.FuncDecl:
					name, label := d.Name.Name, "Function"
					if d.Recv != nil {
						label = "Method"
						if len(d.Recv.List) > 0 {
							if t := receiverType(d.Recv.List[0].Type); t != "" {
								name = t + "." + name
							}
						}
					}
					name = emit(name, label, d.Pos(), d.End())
					if d.Body != nil {
						visit(d.Body, name+".")
					}
					return false
				case *ast.TypeSpec:
					label := "Class"
					iface, _ := d.Type.(*ast.InterfaceType)
					switch {
					case iface != nil:
						label = "Interface"
					default:
						if _, ok := d.Type.(*ast.StructType); ok {
							label = "Struct"
						}
					}
					qn := emit(prefix+d.Name.Name, label, d.Pos(), d.End())
					if iface != nil {
						for _, m := range iface.Methods.List {
							if _, ok := m.Type.(*ast.FuncType); !ok {
								continue
							}
							for _, mn := range m.Names {
								emit(qn+"."+mn.Name, "Method", m.Pos(), m.End())
							}
						}
					}
					// A type declared in a function literal inside this
					// one's type parameters or type expression belongs to it.
					if d.TypeParams != nil {
						visit(d.TypeParams, qn+".")
					}
					visit(d.Type, qn+".")
					return false
				}
				return true
			})
		}
		visit(f, "")
	}
}
