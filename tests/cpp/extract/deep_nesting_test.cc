// Machine-generated files can nest far deeper than any stack allows one frame
// per level. Extraction must cope on a worker thread with a small stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "core/extract/extract.h"

namespace vexlin {
namespace {

constexpr int kDepth = 100000;

std::string repeat(std::string_view unit, int n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (int i = 0; i < n; ++i) out.append(unit);
  return out;
}

struct Job {
  std::string text;
  Language language;
  Result<FileExtraction> result = EngineError::message("not run");
};

// Runs extraction on a thread with a 512 KiB stack, far less than one frame
// per level of nesting would need.
void extract_on_small_stack(Job& job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    j->result = extract_file(j->text, "deep", "P", j->language);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(DeepNesting, BracketsInPythonAndJavaScript) {
#ifdef __SANITIZE_THREAD__
  // A question of stack depth on one thread, not of sharing: under the
  // thread sanitizer parsing these brackets outlasts the parse budget (which
  // counts CPU time), and the other builds ask the question.
  GTEST_SKIP() << "stack depth is checked by the builds without the thread sanitizer";
#endif
  Job py{"x = " + repeat("[", kDepth) + repeat("]", kDepth) + "\nf()\n", Language::kPython};
  extract_on_small_stack(py);
  ASSERT_TRUE(py.result.ok()) << py.result.error().display();
  ASSERT_EQ(py.result->calls.size(), 1u);
  EXPECT_EQ(py.result->calls[0].callee, "f");

  Job js{"let x = " + repeat("[", kDepth) + repeat("]", kDepth) + ";\n", Language::kJavaScript};
  extract_on_small_stack(js);
  ASSERT_TRUE(js.result.ok()) << js.result.error().display();
  EXPECT_EQ(js.result->imports.size(), 1u);
}

TEST(DeepNesting, NestedCalls) {
  Job job{repeat("f(", kDepth) + "0" + repeat(")", kDepth) + ";\n", Language::kJavaScript};
  extract_on_small_stack(job);
  ASSERT_TRUE(job.result.ok()) << job.result.error().display();
  ASSERT_EQ(job.result->calls.size(), static_cast<size_t>(kDepth));
  EXPECT_EQ(job.result->calls.back().callee, "f");

  Job py{repeat("g(", kDepth) + repeat(")", kDepth) + "\n", Language::kPython};
  extract_on_small_stack(py);
  ASSERT_TRUE(py.result.ok()) << py.result.error().display();
  EXPECT_EQ(py.result->calls.size(), static_cast<size_t>(kDepth));
}

TEST(DeepNesting, NestedAnonymousFunctions) {
  Job job{"x = " + repeat("function () { return ", kDepth) + "h()" + repeat("; }", kDepth) + ";\n",
          Language::kTypeScript};
  extract_on_small_stack(job);
  ASSERT_TRUE(job.result.ok()) << job.result.error().display();
  EXPECT_TRUE(job.result->definitions.empty());
  ASSERT_EQ(job.result->calls.size(), 1u);
  EXPECT_EQ(job.result->calls[0].callee, "h");
}

// Named functions nest less deep here only because their qualified names grow
// with the depth (the output is quadratic in it); the traversal is the same.
TEST(DeepNesting, NestedNamedFunctions) {
  constexpr int kNamedDepth = 5000;
  Job job{repeat("function f() { ", kNamedDepth) + "g();" + repeat(" }", kNamedDepth) + "\n",
          Language::kJavaScript};
  extract_on_small_stack(job);
  ASSERT_TRUE(job.result.ok()) << job.result.error().display();
  const FileExtraction& x = *job.result;
  ASSERT_EQ(x.definitions.size(), static_cast<size_t>(kNamedDepth));
  std::string expected = "P::deep::f";
  for (int i = 0; i < kNamedDepth; ++i) {
    ASSERT_EQ(x.definitions[i].qualified_name, expected) << i;
    expected += ".f";
  }
  ASSERT_EQ(x.calls.size(), 1u);
  EXPECT_EQ(*x.calls[0].caller, x.definitions.back().qualified_name);
}

}  // namespace
}  // namespace vexlin
