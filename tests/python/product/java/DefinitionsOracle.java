// Prints the definitions of Java files as javac's parser sees them (the
// compiler tree API, parse only), one JSON object a line, in the shape
// vexlin's graph names them: classes, records, interfaces, annotation
// types and enums; methods, annotation elements and constructors (named
// after their class); enum constants with a body; anonymous classes, "$N"
// in source order within the scope around them; local classes inside
// their method. A name repeated in one file takes its parameter types as
// written without spaces, "(int,String...)", or "@line" when that repeats.
//
// Reads file paths (relative to the root given as the only argument) from
// standard input. A file javac's parser rejects is reported as
// {"path": ..., "error": ...} and nothing else.
import com.sun.source.tree.*;
import com.sun.source.util.*;
import java.io.*;
import java.nio.charset.StandardCharsets;
import java.nio.file.*;
import java.util.*;
import javax.tools.*;

public class DefinitionsOracle {
  static String quote(String s) {
    StringBuilder b = new StringBuilder("\"");
    for (char c : s.toCharArray()) {
      if (c == '"' || c == '\\') b.append('\\');
      if (c < 0x20) b.append(String.format("\\u%04x", (int) c));
      else b.append(c);
    }
    return b.append('"').toString();
  }

  public static void main(String[] args) throws Exception {
    Path root = Paths.get(args[0]);
    JavaCompiler jc = ToolProvider.getSystemJavaCompiler();
    StandardJavaFileManager fm = jc.getStandardFileManager(null, null, StandardCharsets.UTF_8);
    BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
    PrintStream out = new PrintStream(new FileOutputStream(FileDescriptor.out), false, "UTF-8");
    for (String rel; (rel = in.readLine()) != null; ) {
      Path path = root.resolve(rel);
      List<String> errors = new ArrayList<>();
      DiagnosticListener<JavaFileObject> listener = d -> {
        if (d.getKind() == Diagnostic.Kind.ERROR) errors.add(d.getMessage(null));
      };
      JavacTask task = (JavacTask) jc.getTask(null, fm, listener, List.of("-proc:none"), null,
          fm.getJavaFileObjects(path.toFile()));
      Iterable<? extends CompilationUnitTree> units = task.parse();
      if (!errors.isEmpty()) {
        out.println("{\"path\": " + quote(rel) + ", \"error\": " + quote(errors.get(0)) + "}");
        continue;
      }
      String source = Files.readString(path);
      SourcePositions sp = Trees.instance(task).getSourcePositions();
      for (CompilationUnitTree unit : units) {
        new Scanner(rel, unit, sp, source, out).scan(unit, null);
      }
    }
    out.flush();
  }

  static class Scanner extends TreeScanner<Void, Void> {
    final String rel;
    final CompilationUnitTree unit;
    final SourcePositions sp;
    final String source;
    final PrintStream out;
    final Deque<String> scopes = new ArrayDeque<>();
    final Deque<ClassTree> classes = new ArrayDeque<>();
    final Set<String> seen = new HashSet<>();
    final Map<String, Integer> anonymous = new HashMap<>();

    Scanner(String rel, CompilationUnitTree unit, SourcePositions sp, String source,
        PrintStream out) {
      this.rel = rel;
      this.unit = unit;
      this.sp = sp;
      this.source = source;
      this.out = out;
    }

    int line(long pos) {
      return (int) unit.getLineMap().getLineNumber(pos);
    }

    String text(Tree t) {
      long s = sp.getStartPosition(unit, t), e = sp.getEndPosition(unit, t);
      if (s < 0 || e < s) return "";
      String r = source.substring((int) s, (int) e).replaceAll("\\s", "");
      // A varargs parameter's type ends before its "...".
      String after = source.substring((int) e).stripLeading();
      if (after.startsWith("...") && !r.endsWith("...")) r += "...";
      return r;
    }

    String emit(String name, String label, Tree span, MethodTree method) {
      String around = scopes.isEmpty() ? "" : scopes.peek() + ".";
      String qn = around + name;
      if (seen.contains(qn) && method != null) {
        StringJoiner types = new StringJoiner(",");
        for (VariableTree p : method.getParameters()) types.add(text(p.getType()));
        String withTypes = qn + "(" + types + ")";
        if (!seen.contains(withTypes)) qn = withTypes;
      }
      int start = line(sp.getStartPosition(unit, span));
      if (seen.contains(qn)) qn = qn + "@" + start;
      seen.add(qn);
      out.println("{\"path\": " + quote(rel) + ", \"qualified_name\": " + quote(qn)
          + ", \"label\": " + quote(label) + ", \"line_start\": " + start + ", \"line_end\": "
          + line(sp.getEndPosition(unit, span)) + "}");
      return qn;
    }

    void within(String qn, Runnable body) {
      scopes.push(qn);
      body.run();
      scopes.pop();
    }

    @Override
    public Void visitClass(ClassTree t, Void v) {
      String label;
      switch (t.getKind()) {
        case INTERFACE:
        case ANNOTATION_TYPE:
          label = "Interface";
          break;
        case ENUM:
          label = "Enum";
          break;
        default:
          label = "Class";
      }
      String qn = emit(t.getSimpleName().toString(), label, t, null);
      classes.push(t);
      within(qn, () -> scan(t.getMembers(), null));
      classes.pop();
      return null;
    }

    @Override
    public Void visitMethod(MethodTree m, Void v) {
      String name = m.getName().toString();
      if (name.equals("<init>")) name = classes.peek().getSimpleName().toString();
      String qn = emit(name, "Method", m, m);
      within(qn, () -> {
        scan(m.getParameters(), null);
        scan(m.getDefaultValue(), null);
        scan(m.getBody(), null);
      });
      return null;
    }

    @Override
    public Void visitNewClass(NewClassTree n, Void v) {
      scan(n.getEnclosingExpression(), null);
      scan(n.getArguments(), null);
      ClassTree body = n.getClassBody();
      if (body != null) {
        String around = scopes.isEmpty() ? "" : scopes.peek();
        int k = anonymous.merge(around, 1, Integer::sum);
        String qn = emit("$" + k, "Class", n, null);
        classes.push(body);
        within(qn, () -> scan(body.getMembers(), null));
        classes.pop();
      }
      return null;
    }

    @Override
    public Void visitVariable(VariableTree t, Void v) {
      ClassTree owner = classes.peek();
      if (owner != null && owner.getKind() == Tree.Kind.ENUM
          && t.getInitializer() instanceof NewClassTree
          && ((NewClassTree) t.getInitializer()).getClassBody() != null
          && t.getType() instanceof IdentifierTree
          && ((IdentifierTree) t.getType()).getName().contentEquals(owner.getSimpleName())
          && owner.getMembers().contains(t)) {
        NewClassTree n = (NewClassTree) t.getInitializer();
        scan(n.getArguments(), null);
        String qn = emit(t.getName().toString(), "Class", t, null);
        classes.push(n.getClassBody());
        within(qn, () -> scan(n.getClassBody().getMembers(), null));
        classes.pop();
        return null;
      }
      return super.visitVariable(t, v);
    }
  }
}
