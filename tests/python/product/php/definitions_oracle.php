<?php
// PHP definitions as php-ast sees them, named the way the product names PHP
// definitions: one JSON object a line, for each file path read from stdin
// (relative to the root given as the first argument). The names are a
// convention; which declarations exist, their kinds and lines are php-ast's.
//   function f (anywhere)                  f             Function
//   class / interface / trait / enum C     C             Class / Interface / Class / Enum
//   method m of C                          C.m           Method
//   anonymous class, n-th in its scope S   S.$n          Class (file scope: $n)
// A name that repeats in one file takes "@LINE" from its second time on.

const AST_VERSION = 90;

function emit(string $path, string $qn, string $label, int $start, int $end, array &$seen): void {
    $seen[$qn] = ($seen[$qn] ?? 0) + 1;
    if ($seen[$qn] > 1) {
        $qn .= '@' . $start;
    }
    echo json_encode(['path' => $path, 'qualified_name' => $qn, 'label' => $label,
                      'line_start' => $start, 'line_end' => $end]), "\n";
}

// $scope: the qualified name around (a method, a function or an anonymous
// class), '' at file scope; $counters: anonymous classes numbered per scope.
function walk($node, string $path, string $scope, ?string $class, array &$seen, array &$counters): void {
    if (!($node instanceof ast\Node)) {
        return;
    }
    $kind = $node->kind;
    if ($kind === ast\AST_CLASS) {
        $flags = $node->flags;
        if ($flags & ast\flags\CLASS_ANONYMOUS) {
            $counters[$scope] = ($counters[$scope] ?? 0) + 1;
            $name = ($scope === '' ? '' : $scope . '.') . '$' . $counters[$scope];
            $label = 'Class';
        } else {
            $name = $node->children['name'];
            $label = 'Class';
            if ($flags & ast\flags\CLASS_INTERFACE) $label = 'Interface';
            if ($flags & ast\flags\CLASS_ENUM) $label = 'Enum';
        }
        emit($path, $name, $label, $node->lineno, $node->endLineno, $seen);
        foreach ($node->children as $k => $child) {
            if ($k === 'stmts') {
                walk($child, $path, $name, $name, $seen, $counters);
            } else {
                walk($child, $path, $scope, $class, $seen, $counters);
            }
        }
        return;
    }
    if ($kind === ast\AST_METHOD) {
        $qn = $class . '.' . $node->children['name'];
        emit($path, $qn, 'Method', $node->lineno, $node->endLineno, $seen);
        foreach ($node->children as $child) walk($child, $path, $qn, null, $seen, $counters);
        return;
    }
    if ($kind === ast\AST_FUNC_DECL) {
        $qn = $node->children['name'];
        emit($path, $qn, 'Function', $node->lineno, $node->endLineno, $seen);
        foreach ($node->children as $child) walk($child, $path, $qn, null, $seen, $counters);
        return;
    }
    foreach ($node->children as $child) {
        if (is_array($child)) {
            foreach ($child as $c) walk($c, $path, $scope, $class, $seen, $counters);
        } else {
            walk($child, $path, $scope, $class, $seen, $counters);
        }
    }
}

$root = $argv[1];
while (($line = fgets(STDIN)) !== false) {
    $path = rtrim($line, "\n");
    if ($path === '') continue;
    try {
        $ast = ast\parse_file($root . '/' . $path, AST_VERSION);
    } catch (Throwable $e) {
        echo json_encode(['path' => $path, 'error' => $e->getMessage()]), "\n";
        continue;
    }
    $seen = [];
    $counters = [];
    walk($ast, $path, '', null, $seen, $counters);
}
