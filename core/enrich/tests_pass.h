// Test linkage: joins each test file's File node to the File node of the file
// it tests with a TESTS_FILE edge. A test file is recognised by its name
// (test_x.py, x_test.py, x.test.ts, x.spec.js, ...) or, failing that, by
// lying in a test directory, where it is linked to an equally named file that
// lies outside every test directory (tests/models.py -> src/models.py). A Go
// test x_test.go is linked to the x.go of its own directory only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/graph/code_graph.h"

namespace vexlin {

// True when the path, split at every "/", has at least two parts and a part
// other than the last is exactly "test", "tests", "spec" or "__tests__".
bool in_test_directory(std::string_view path);

// The name of the file that a test file of this name tests, by the first rule
// that applies: "test_" + X + ".py" -> X.py; X + "_test.py" -> X.py;
// X + ".test." / ".spec." + ext -> X.ext for ext in js, ts, tsx.
std::optional<std::string> tested_file_name(std::string_view file_name);

// Adds the TESTS_FILE edges. Cannot fail.
void link_tests(CodeGraph& graph);

}  // namespace vexlin
