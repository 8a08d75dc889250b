// The calls javac attributes to methods and constructors declared in the
// given sources (the compiler tree API: parse and analyze all files at
// once, offline; what cannot be attributed, for want of a dependency, is
// left out). One JSON object a line: the caller's and the callee's file and
// first line, as the definitions oracle counts lines (the declaration's
// first token, its annotations included). The caller is the innermost
// method or constructor around the call, else the innermost class.
// Constructors javac adds (default ones) and calls it adds (an implicit
// super()) are not the source's and are left out; creating an anonymous
// class calls the constructor its superclass gives (javac names the
// anonymous class's own, which only passes the arguments on).
//
//   java JavaCallsOracle.java ROOT < rel_paths
import com.sun.source.tree.*;
import com.sun.source.util.*;
import java.io.*;
import java.nio.charset.StandardCharsets;
import java.nio.file.*;
import java.util.*;
import javax.lang.model.element.*;
import javax.lang.model.util.Elements;
import javax.tools.*;

public class JavaCallsOracle {
  public static void main(String[] args) throws Exception {
    Path root = Paths.get(args[0]).toAbsolutePath();
    JavaCompiler jc = ToolProvider.getSystemJavaCompiler();
    StandardJavaFileManager fm = jc.getStandardFileManager(null, null, StandardCharsets.UTF_8);
    BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
    List<File> files = new ArrayList<>();
    for (String rel; (rel = in.readLine()) != null; ) files.add(root.resolve(rel).toFile());
    DiagnosticListener<JavaFileObject> quiet = d -> {};
    JavacTask task = (JavacTask) jc.getTask(null, fm, quiet,
        List.of("-proc:none", "-implicit:none", "-Xlint:none", "-nowarn"), null,
        fm.getJavaFileObjectsFromFiles(files));
    Iterable<? extends CompilationUnitTree> units = task.parse();
    task.analyze();
    Trees trees = Trees.instance(task);
    Elements elements = task.getElements();
    SourcePositions sp = trees.getSourcePositions();
    PrintStream out = new PrintStream(new FileOutputStream(FileDescriptor.out), false, "UTF-8");
    for (CompilationUnitTree unit : units) {
      new TreePathScanner<Void, Void>() {
        String where(CompilationUnitTree u, Tree t) {
          String rel = root.relativize(Paths.get(u.getSourceFile().toUri())).toString();
          long pos = sp.getStartPosition(u, t);
          return quote(rel) + ", " + (u.getLineMap().getLineNumber(pos));
        }

        void call(Tree tree) {
          if (sp.getEndPosition(unit, tree) == Diagnostic.NOPOS) return;  // added by javac
          Element el = trees.getElement(getCurrentPath());
          if (!(el instanceof ExecutableElement)) return;
          if (tree instanceof NewClassTree && ((NewClassTree) tree).getClassBody() != null) {
            el = superConstructor(el);
            if (el == null) return;
          }
          if (elements.getOrigin(el) != Elements.Origin.EXPLICIT) return;
          TreePath target = trees.getPath(el);
          if (target == null || !(target.getLeaf() instanceof MethodTree)) return;
          Tree caller = null;
          for (TreePath p = getCurrentPath(); p != null; p = p.getParentPath()) {
            Tree leaf = p.getLeaf();
            if (leaf instanceof MethodTree || leaf instanceof ClassTree) {
              caller = leaf;
              break;
            }
          }
          if (caller == null) return;
          out.println("[" + where(unit, caller) + ", "
              + where(target.getCompilationUnit(), target.getLeaf()) + ", "
              + unit.getLineMap().getLineNumber(sp.getStartPosition(unit, tree)) + "]");
        }

        Element superConstructor(Element anonymous) {
          TreePath p = trees.getPath(anonymous);
          if (p == null || !(p.getLeaf() instanceof MethodTree)) return null;
          BlockTree body = ((MethodTree) p.getLeaf()).getBody();
          if (body == null) return null;
          TreePath bp = new TreePath(p, body);
          for (StatementTree st : body.getStatements()) {
            if (!(st instanceof ExpressionStatementTree)) continue;
            ExpressionTree e = ((ExpressionStatementTree) st).getExpression();
            if (!(e instanceof MethodInvocationTree)) continue;
            return trees.getElement(new TreePath(new TreePath(bp, st), e));
          }
          return null;
        }

        @Override
        public Void visitMethodInvocation(MethodInvocationTree t, Void v) {
          call(t);
          return super.visitMethodInvocation(t, v);
        }

        @Override
        public Void visitNewClass(NewClassTree t, Void v) {
          call(t);
          return super.visitNewClass(t, v);
        }
      }.scan(unit, null);
    }
    out.flush();
  }

  static String quote(String s) {
    StringBuilder b = new StringBuilder("\"");
    for (char c : s.toCharArray()) {
      if (c == '"' || c == '\\') b.append('\\');
      b.append(c);
    }
    return b.append('"').toString();
  }
}
