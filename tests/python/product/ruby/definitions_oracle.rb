# Ruby definitions as Ruby's own parser sees them (RubyVM::AbstractSyntaxTree),
# named by the product's rules: modules and classes by their full lexical
# name (`A::B`), instance methods `A::B#m`, singleton methods (`def self.m`,
# `class << self`) `A::B.m`, a `def` outside any class by its name; a name
# repeated in one file takes "@LINE" from the second on.
#
# Reads relative paths (one a line) on stdin, prints one JSON object a line:
# a definition, or {"path", "error"} for a file Ruby cannot parse.
#
#   ruby definitions_oracle.rb ROOT < paths
require "json"

def const_path(node)
  case node&.type
  when :COLON2
    parent, name = node.children
    return name.to_s if parent.nil?
    head = const_path(parent)
    head && "#{head}::#{name}"
  when :COLON3
    "::#{node.children[0]}"
  when :CONST
    node.children[0].to_s
  end
end

def definitions(rel, root)
  out = []
  seen = Hash.new(0)
  add = lambda do |qn, label, node|
    seen[qn] += 1
    qn = "#{qn}@#{node.first_lineno}" if seen[qn] > 1
    out << { path: rel, qualified_name: qn, label: label,
             line_start: node.first_lineno, line_end: node.last_lineno }
  end
  # scope: [owner full name or nil at the top, singleton?]
  walk = lambda do |node, scope|
    return unless node.is_a?(RubyVM::AbstractSyntaxTree::Node)
    owner, singleton = scope
    case node.type
    when :MODULE, :CLASS
      path = const_path(node.children[0])
      if path
        full = if path.start_with?("::") then path[2..]
               elsif owner then "#{owner}::#{path}"
               else path end
        add.call(full, "Class", node)
        node.children[1..].each { |c| walk.call(c, [full, false]) }
        return
      end
    when :SCLASS
      return unless node.children[0]&.type == :SELF && owner
      walk.call(node.children[1], [owner, true])
      return
    when :DEFN
      name = node.children[0].to_s
      if owner
        add.call("#{owner}#{singleton ? '.' : '#'}#{name}", "Method", node)
      else
        add.call(name, "Function", node)
      end
      walk.call(node.children[1], scope)
      return
    when :DEFS
      return unless node.children[0]&.type == :SELF && owner
      add.call("#{owner}.#{node.children[1]}", "Method", node)
      walk.call(node.children[2], scope)
      return
    end
    node.children.each { |c| walk.call(c, scope) }
  end
  walk.call(RubyVM::AbstractSyntaxTree.parse_file(File.join(root, rel)), [nil, false])
  out
end

root = ARGV[0]
$stdin.each_line do |line|
  rel = line.chomp
  next if rel.empty?
  begin
    definitions(rel, root).each { |d| puts JSON.generate(d) }
  rescue SyntaxError, StandardError => e
    puts JSON.generate({ path: rel, error: e.message.lines.first.to_s.strip })
  end
end
