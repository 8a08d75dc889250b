/*
 * Turns each file's syntax tree into per-language product facts, then binds the calls recorded in
 * them to their targets. read_product_facts runs on one file at extraction time: it dispatches on
 * the language to that language's pass and stores the encoded facts in
 * FileExtraction::product_facts. For some languages it also fills the routes or replaces the
 * engine's definitions, calls and imports. ProductResolver::prepare runs once over all files,
 * decodes each language's facts into its binder and records, for each file, its slot in that
 * binder, or UINT32_MAX for a file of another language. resolve_file uses those slots to pick the
 * one binder for a file and turns each call it binds into a BoundCall.
 */
#include "core/resolve/product/product_resolver.h"

#include "core/resolve/product/c/facts_pass.h"
#include "core/resolve/product/go/facts_pass.h"
#include "core/resolve/product/http_routes.h"
#include "core/resolve/product/java/definitions_pass.h"
#include "core/resolve/product/javascript/facts_pass.h"
#include "core/resolve/product/php/facts_pass.h"
#include "core/resolve/product/python/facts_pass.h"
#include "core/resolve/product/ruby/facts_pass.h"
#include "core/resolve/product/rust/facts_pass.h"

namespace vexlin {

bool binds_by_name(Language) { return false; }

namespace {

// JavaScript, TypeScript and TSX share one pass, one index and one binder.
bool is_javascript_family(Language language) {
  return language == Language::kJavaScript || language == Language::kTypeScript ||
         language == Language::kTsx;
}

}  // namespace

// root must be the tree of source, parsed for file.language. Each branch returns once its language
// is handled, so at most one pass writes fx. Go, Java, Rust, Ruby, C, PHP and Python append to
// fx.definitions. JavaScript replaces fx.definitions outright, and JavaScript and Python also
// empty the engine's calls and imports. Any other language leaves fx as it was.
void read_product_facts(TSNode root, std::string_view source, const SourceFile& file,
                        std::string_view project, FileExtraction& fx) {
  if (file.language == Language::kGo) {
    // Go has no syntax pass of the engine's: its own pass gives the
    // definitions too.
    fx.product_facts =
        go::encode_facts(go::read_file(root, source, file.rel_path, project, fx.definitions));
    // Routes are read from the same tree after the facts and go into fx.routes.
    read_go_routes(root, source, file.rel_path, project, fx.routes);
    return;
  }
  if (file.language == Language::kJava) {
    fx.product_facts =
        java::encode_facts(java::read_file(root, source, file.rel_path, project, fx.definitions));
    // Java's routes are read from fx.definitions, so this call must come after read_file has
    // appended the file's definitions.
    read_java_routes(root, source, fx.definitions, fx.routes);
    return;
  }
  if (file.language == Language::kRust) {
    fx.product_facts =
        rust::encode_facts(rust::read_file(root, source, file.rel_path, project, fx.definitions));
    return;
  }
  if (file.language == Language::kRuby) {
    fx.product_facts =
        ruby::encode_facts(ruby::read_file(root, source, file.rel_path, project, fx.definitions));
    return;
  }
  if (file.language == Language::kC) {
    fx.product_facts =
        c::encode_facts(c::read_file(root, source, file.rel_path, project, fx.definitions));
    return;
  }
  if (file.language == Language::kPhp) {
    fx.product_facts =
        php::encode_facts(php::read_file(root, source, file.rel_path, project, fx.definitions));
    return;
  }
  if (is_javascript_family(file.language)) {
    // The product's definitions replace the engine's (a superset of them).
    std::vector<Definition> definitions;
    // The pass writes into a fresh vector rather than fx.definitions; the move then replaces the
    // engine's definitions with these.
    fx.product_facts = javascript::encode_facts(
        javascript::read_file(root, source, file.rel_path, project, definitions));
    fx.definitions = std::move(definitions);
    // Swapping with an empty temporary both clears the list and frees its storage, which clear()
    // would keep.
    std::vector<CallSite>().swap(fx.calls);
    std::vector<ImportRecord>().swap(fx.imports);
    return;
  }
  // Languages without a product pass stop here, and their product_facts stay as they were.
  if (file.language != Language::kPython) return;
  fx.product_facts = python::encode_facts(
      python::read_facts(root, source, file.rel_path, project, fx.definitions));
  // The facts hold the file's calls and imports in the form the binder reads.
  std::vector<CallSite>().swap(fx.calls);
  std::vector<ImportRecord>().swap(fx.imports);
}

// files and extractions are parallel: index i in both is the same file. Python's binder is always
// built, even with no Python files. Each other binder is built only when its language has files,
// in the order of the prepare_* calls below.
Result<std::unique_ptr<ProductResolver>> ProductResolver::prepare(
    const std::vector<SourceFile>& files, const std::vector<FileExtraction>& extractions) {
  std::unique_ptr<ProductResolver> r(new ProductResolver());
  std::vector<std::string_view> python_paths;
  std::vector<python::Facts> python_facts;
  // Python files get slots 0, 1, 2, ... in file order, matching their positions in python_facts
  // and python_paths; every other file keeps UINT32_MAX.
  r->python_index_.assign(files.size(), UINT32_MAX);
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].language != Language::kPython) continue;
    r->python_index_[i] = static_cast<uint32_t>(python_paths.size());
    python_paths.push_back(files[i].rel_path);
    const std::string& bytes = extractions[i].product_facts;
    // An empty byte string still takes a slot, so the slots stay aligned. The slot holds facts
    // with one default scope.
    if (bytes.empty()) {
      // Too large or too slow to parse: a module that binds nothing.
      python_facts.emplace_back().scopes.emplace_back();
      continue;
    }
    VEXLIN_ASSIGN_OR_RETURN(python::Facts facts, python::decode_facts(bytes));
    python_facts.push_back(std::move(facts));
  }
  r->python_ =
      std::make_unique<python::Binder>(std::move(python_facts), python::ModulePaths(python_paths));
  VEXLIN_TRY_STATUS(r->prepare_go(files, extractions));
  VEXLIN_TRY_STATUS(r->prepare_java(files, extractions));
  VEXLIN_TRY_STATUS(r->prepare_rust(files, extractions));
  VEXLIN_TRY_STATUS(r->prepare_ruby(files, extractions));
  VEXLIN_TRY_STATUS(r->prepare_c(files, extractions));
  VEXLIN_TRY_STATUS(r->prepare_php(files, extractions));
  VEXLIN_TRY_STATUS(r->prepare_javascript(files, extractions));
  return r;
}

// Collects the Go files' paths, facts, directories and the repository root, then builds go_ only
// if there is at least one Go file.
Status ProductResolver::prepare_go(const std::vector<SourceFile>& files,
                                   const std::vector<FileExtraction>& extractions) {
  std::vector<std::string_view> paths;
  std::vector<go::Facts> facts;
  std::vector<std::string> dirs;
  std::string root;
  go_index_.assign(files.size(), UINT32_MAX);
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].language != Language::kGo) continue;
    go_index_[i] = static_cast<uint32_t>(paths.size());
    const std::string_view rel = files[i].rel_path;
    paths.push_back(rel);
    const size_t slash = rel.rfind('/');
    // A file with no '/' gets the empty directory; for "pkg/sub/f.go" the directory is "pkg/sub".
    std::string dir(slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash));
    // Only a directory equal to the one just before it is skipped. For example, a/x.go, b/y.go and
    // a/z.go in that order give a, b, a.
    if (dirs.empty() || dirs.back() != dir) dirs.push_back(std::move(dir));
    // The repository's own path is what the file's path has before rel_path.
    if (root.empty() && std::string_view(files[i].fs_path).ends_with(rel)) {
      root = files[i].fs_path.substr(0, files[i].fs_path.size() - rel.size());
    }
    const std::string& bytes = extractions[i].product_facts;
    if (bytes.empty()) {
      // The empty slot keeps facts aligned with paths and go_index_.
      facts.emplace_back();  // too large or too slow to parse: declares nothing
      continue;
    }
    VEXLIN_ASSIGN_OR_RETURN(go::Facts f, go::decode_facts(bytes));
    facts.push_back(std::move(f));
  }
  // With no Go files, go_ stays null; every go_index_ entry is UINT32_MAX, so resolve_file never
  // reaches it.
  if (paths.empty()) return Status();
  go_ = std::make_unique<go::Binder>(std::move(facts), paths, go::Modules::read(root, dirs));
  return Status();
}

// The same shape as prepare_go, without a root or directories: the Java binder gets only the facts
// and paths, in file order.
Status ProductResolver::prepare_java(const std::vector<SourceFile>& files,
                                     const std::vector<FileExtraction>& extractions) {
  std::vector<std::string_view> paths;
  std::vector<java::Facts> facts;
  java_index_.assign(files.size(), UINT32_MAX);
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].language != Language::kJava) continue;
    java_index_[i] = static_cast<uint32_t>(paths.size());
    paths.push_back(files[i].rel_path);
    const std::string& bytes = extractions[i].product_facts;
    if (bytes.empty()) {
      facts.emplace_back();  // too large or too slow to parse: declares nothing
      continue;
    }
    VEXLIN_ASSIGN_OR_RETURN(java::Facts f, java::decode_facts(bytes));
    facts.push_back(std::move(f));
  }
  if (paths.empty()) return Status();
  java_ = std::make_unique<java::Binder>(std::move(facts), paths);
  return Status();
}

// Besides facts and paths, the Rust binder gets the name of the repository's folder, taken from
// the first file whose fs_path ends with its rel_path.
Status ProductResolver::prepare_rust(const std::vector<SourceFile>& files,
                                     const std::vector<FileExtraction>& extractions) {
  std::vector<std::string_view> paths;
  std::vector<rust::Facts> facts;
  std::string root_name;
  rust_index_.assign(files.size(), UINT32_MAX);
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].language != Language::kRust) continue;
    rust_index_[i] = static_cast<uint32_t>(paths.size());
    const std::string_view rel = files[i].rel_path;
    paths.push_back(rel);
    // The repository's folder name is what the file's path has before
    // "/rel_path".
    const std::string_view fs = files[i].fs_path;
    // The size check leaves room for the separator and at least one character before rel_path. For
    // example, "/home/u/myrepo/src/lib.rs" with rel "src/lib.rs" gives root "/home/u/myrepo" and
    // root_name "myrepo".
    if (root_name.empty() && fs.size() > rel.size() + 1 && fs.ends_with(rel)) {
      const std::string_view root = fs.substr(0, fs.size() - rel.size() - 1);
      // If root has no '/', rfind gives npos, which wraps to 0 after +1, so the whole root is used
      // as the name.
      root_name = root.substr(root.rfind('/') + 1);
    }
    const std::string& bytes = extractions[i].product_facts;
    if (bytes.empty()) {
      // The placeholder holds one default module.
      facts.emplace_back().modules.emplace_back();  // too large or too slow to parse
      continue;
    }
    VEXLIN_ASSIGN_OR_RETURN(rust::Facts f, rust::decode_facts(bytes));
    facts.push_back(std::move(f));
  }
  if (paths.empty()) return Status();
  rust_ = std::make_unique<rust::Binder>(std::move(facts), paths, root_name);
  return Status();
}

// Ruby's binder gets only facts, no paths, so a file's slot is the number of facts collected
// before it.
Status ProductResolver::prepare_ruby(const std::vector<SourceFile>& files,
                                     const std::vector<FileExtraction>& extractions) {
  std::vector<ruby::Facts> facts;
  ruby_index_.assign(files.size(), UINT32_MAX);
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].language != Language::kRuby) continue;
    ruby_index_[i] = static_cast<uint32_t>(facts.size());
    const std::string& bytes = extractions[i].product_facts;
    if (bytes.empty()) {
      facts.emplace_back();  // too large or too slow to parse: declares nothing
      continue;
    }
    VEXLIN_ASSIGN_OR_RETURN(ruby::Facts f, ruby::decode_facts(bytes));
    facts.push_back(std::move(f));
  }
  if (facts.empty()) return Status();
  ruby_ = std::make_unique<ruby::Binder>(std::move(facts));
  return Status();
}

// The root is found as in prepare_go. The C binder also gets the include directories that
// c::Binder::include_dirs derives from the root and the paths.
Status ProductResolver::prepare_c(const std::vector<SourceFile>& files,
                                  const std::vector<FileExtraction>& extractions) {
  std::vector<std::string_view> paths;
  std::vector<c::Facts> facts;
  std::string root;
  c_index_.assign(files.size(), UINT32_MAX);
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].language != Language::kC) continue;
    c_index_[i] = static_cast<uint32_t>(paths.size());
    const std::string_view rel = files[i].rel_path;
    paths.push_back(rel);
    // The repository's own path is what the file's path has before rel_path.
    if (root.empty() && std::string_view(files[i].fs_path).ends_with(rel)) {
      root = files[i].fs_path.substr(0, files[i].fs_path.size() - rel.size());
    }
    const std::string& bytes = extractions[i].product_facts;
    if (bytes.empty()) {
      facts.emplace_back();  // too large or too slow to parse: declares nothing
      continue;
    }
    VEXLIN_ASSIGN_OR_RETURN(c::Facts f, c::decode_facts(bytes));
    facts.push_back(std::move(f));
  }
  if (paths.empty()) return Status();
  std::vector<std::string> dirs = c::Binder::include_dirs(root, paths);
  c_ = std::make_unique<c::Binder>(std::move(facts), paths, std::move(dirs));
  return Status();
}

// The root is found as in prepare_go. The PHP binder also gets what php::Binder::read_psr4_at
// returns for that root.
Status ProductResolver::prepare_php(const std::vector<SourceFile>& files,
                                    const std::vector<FileExtraction>& extractions) {
  std::vector<std::string_view> paths;
  std::vector<php::Facts> facts;
  std::string root;
  php_index_.assign(files.size(), UINT32_MAX);
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].language != Language::kPhp) continue;
    php_index_[i] = static_cast<uint32_t>(paths.size());
    const std::string_view rel = files[i].rel_path;
    paths.push_back(rel);
    if (root.empty() && std::string_view(files[i].fs_path).ends_with(rel)) {
      root = files[i].fs_path.substr(0, files[i].fs_path.size() - rel.size());
    }
    const std::string& bytes = extractions[i].product_facts;
    if (bytes.empty()) {
      // Empty Facts declare no functions and record no calls, so in resolve_file a PHP file with
      // no bytes binds nothing.
      facts.emplace_back();  // too large or too slow to parse: declares nothing
      continue;
    }
    VEXLIN_ASSIGN_OR_RETURN(php::Facts f, php::decode_facts(bytes));
    facts.push_back(std::move(f));
  }
  if (paths.empty()) return Status();
  php_ = std::make_unique<php::Binder>(std::move(facts), paths, php::Binder::read_psr4_at(root));
  return Status();
}

// One binder covers all three JavaScript-family languages; ModulePaths::read gets the root and
// takes the paths by move.
Status ProductResolver::prepare_javascript(const std::vector<SourceFile>& files,
                                           const std::vector<FileExtraction>& extractions) {
  std::vector<std::string_view> paths;
  std::vector<javascript::Facts> facts;
  std::string root;
  javascript_index_.assign(files.size(), UINT32_MAX);
  for (size_t i = 0; i < files.size(); ++i) {
    if (!is_javascript_family(files[i].language)) continue;
    javascript_index_[i] = static_cast<uint32_t>(paths.size());
    const std::string_view rel = files[i].rel_path;
    paths.push_back(rel);
    if (root.empty() && std::string_view(files[i].fs_path).ends_with(rel)) {
      root = files[i].fs_path.substr(0, files[i].fs_path.size() - rel.size());
    }
    const std::string& bytes = extractions[i].product_facts;
    if (bytes.empty()) {
      // Too large or too slow to parse: a module that binds nothing.
      javascript::Facts empty;
      // The placeholder holds the two scopes that kModuleScope and kExportsScope index. The
      // exports scope gets its kind and the module scope as its parent, so code that indexes
      // either scope finds it.
      empty.scopes.resize(2);
      empty.scopes[javascript::kExportsScope].kind = javascript::ScopeKind::kExports;
      empty.scopes[javascript::kExportsScope].parent = javascript::kModuleScope;
      facts.push_back(std::move(empty));
      continue;
    }
    VEXLIN_ASSIGN_OR_RETURN(javascript::Facts f, javascript::decode_facts(bytes));
    facts.push_back(std::move(f));
  }
  if (paths.empty()) return Status();
  javascript_ = std::make_unique<javascript::Binder>(
      std::move(facts), javascript::ModulePaths::read(root, std::move(paths)));
  return Status();
}

// i must index the same file list that prepare saw. At most one language index is set for a file,
// so the first branch that matches returns that language's calls. Each BoundCall carries the
// caller, the target's qualified name, target id 0, the confidence and the call's line.
std::vector<BoundCall> ProductResolver::resolve_file(size_t i, const SourceFile& file,
                                                     const FileExtraction& fx,
                                                     const CallResolver& registry,
                                                     std::string_view project) const {
  std::vector<BoundCall> out;
  if (python_index_[i] != UINT32_MAX) {
    const uint32_t pi = python_index_[i];
    const python::Facts& facts = python_->facts(pi);
    for (const python::Call& call : facts.calls) {
      // Only Python falls back to candidates when bind finds no single target.
      std::optional<python::CallTarget> t = python_->bind(pi, call);
      if (!t) {
        // Each candidate becomes its own BoundCall, and every one carries the candidate count. For
        // example, three possible targets give three BoundCalls, each with count 3. With no
        // candidates the call yields nothing.
        const std::vector<python::CallTarget> maybe = python_->candidates(pi, call);
        for (const python::CallTarget& c : maybe) {
          out.push_back(BoundCall{facts.scopes[call.scope].qualified_name,
                                  python_->facts(c.file).scopes[c.scope].qualified_name, 0,
                                  c.confidence, call.line, static_cast<uint32_t>(maybe.size())});
        }
        continue;
      }
      out.push_back(BoundCall{facts.scopes[call.scope].qualified_name,
                              python_->facts(t->file).scopes[t->scope].qualified_name, 0,
                              t->confidence, call.line});
    }
    return out;
  }
  if (go_index_[i] != UINT32_MAX) {
    const uint32_t gi = go_index_[i];
    const go::Facts& facts = go_->facts(gi);
    for (const go::Call& call : facts.calls) {
      std::optional<go::CallTarget> t = go_->bind(gi, call);
      if (!t) continue;
      std::string_view caller;
      // A call outside any declaration (kNoDecl) gets an empty caller.
      if (call.caller != go::kNoDecl) caller = facts.decls[call.caller].qualified_name;
      out.push_back(BoundCall{caller, go_->facts(t->file).decls[t->decl].qualified_name, 0,
                              t->confidence, call.line});
    }
    return out;
  }
  if (java_index_[i] != UINT32_MAX) {
    const uint32_t ji = java_index_[i];
    const java::Facts& facts = java_->facts(ji);
    for (const java::Call& call : facts.calls) {
      std::optional<java::CallTarget> t = java_->bind(ji, call);
      if (!t) continue;
      // A call outside any method is attributed to the qualified name of its type.
      const std::string_view caller = call.method != java::kNone
                                          ? facts.methods[call.method].qualified_name
                                          : facts.types[call.type].qualified_name;
      out.push_back(BoundCall{caller, java_->facts(t->file).methods[t->method].qualified_name, 0,
                              t->confidence, call.line});
    }
    return out;
  }
  if (rust_index_[i] != UINT32_MAX) {
    const uint32_t ri = rust_index_[i];
    const rust::Facts& facts = rust_->facts(ri);
    for (const rust::Call& call : facts.calls) {
      std::optional<rust::CallTarget> t = rust_->bind(ri, call);
      if (!t) continue;
      std::string_view caller;
      if (call.caller != rust::kNone) caller = facts.items[call.caller].qualified_name;
      out.push_back(BoundCall{caller, rust_->facts(t->file).items[t->item].qualified_name, 0,
                              t->confidence, call.line});
    }
    return out;
  }
  if (ruby_index_[i] != UINT32_MAX) {
    const uint32_t bi = ruby_index_[i];
    const ruby::Facts& facts = ruby_->facts(bi);
    for (const ruby::Call& call : facts.calls) {
      std::optional<ruby::CallTarget> t = ruby_->bind(bi, call);
      if (!t) continue;
      std::string_view caller;
      if (call.caller != ruby::kNone) caller = facts.items[call.caller].qualified_name;
      out.push_back(BoundCall{caller, ruby_->facts(t->file).items[t->item].qualified_name, 0,
                              t->confidence, call.line});
    }
    return out;
  }
  if (c_index_[i] != UINT32_MAX) {
    const uint32_t ci = c_index_[i];
    const c::Facts& facts = c_->facts(ci);
    // The translation unit is computed once per file and shared by every call's bind.
    const std::vector<uint32_t> unit = c_->translation_unit(ci);
    for (const c::Call& call : facts.calls) {
      std::optional<c::CallTarget> t = c_->bind(ci, unit, call);
      if (!t) continue;
      std::string_view caller;
      if (call.caller != c::kNoFunction) caller = facts.functions[call.caller].qualified_name;
      out.push_back(BoundCall{caller, c_->facts(t->file).functions[t->function].qualified_name, 0,
                              t->confidence, call.line});
    }
    return out;
  }
  if (php_index_[i] != UINT32_MAX) {
    const uint32_t pi = php_index_[i];
    const php::Facts& facts = php_->facts(pi);
    for (const php::Call& call : facts.calls) {
      std::optional<php::CallTarget> t = php_->bind(pi, call);
      if (!t) continue;
      std::string_view caller;
      // A call outside any function (php::kNone) gets an empty caller.
      if (call.caller != php::kNone) caller = facts.functions[call.caller].qualified_name;
      out.push_back(BoundCall{caller, php_->facts(t->file).functions[t->function].qualified_name, 0,
                              t->confidence, call.line});
    }
    return out;
  }
  if (javascript_index_[i] != UINT32_MAX) {
    const uint32_t ji = javascript_index_[i];
    const javascript::Facts& facts = javascript_->facts(ji);
    for (const javascript::Call& call : facts.calls) {
      std::optional<javascript::CallTarget> t = javascript_->bind(ji, call);
      if (!t) continue;
      // Callers and targets are both scope names here, as in Python, so there is no case of a
      // missing caller.
      out.push_back(BoundCall{facts.scopes[call.scope].qualified_name,
                              javascript_->facts(t->file).scopes[t->scope].qualified_name, 0,
                              t->confidence, call.line});
    }
    return out;
  }
  if (!binds_by_name(file.language)) return out;
  std::string file_qn(project);
  file_qn.append("::").append(file.rel_path).append("::__file__");
  for (const CallSite& call : fx.calls) {
    const std::string& caller = call.caller ? *call.caller : file_qn;
    auto resolution = registry.resolve(call.callee, file.rel_path, caller, project, fx.imports);
    if (!resolution) continue;
    out.push_back(BoundCall{call.caller ? std::string_view(*call.caller) : std::string_view(),
                            resolution->target, resolution->target_id, resolution->confidence,
                            call.line});
  }
  return out;
}

}  // namespace vexlin
