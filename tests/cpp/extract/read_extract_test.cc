#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/base/worker_pool.h"
#include "core/extract/extract.h"
#include "core/extract/parser.h"
#include "core/extract/source_reader.h"
#include "extraction_dump.h"

namespace vexlin {
namespace {

namespace fs = std::filesystem;
using testing_util::dump;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vexlin_extract_XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

SourceFile write_file(const fs::path& dir, const std::string& rel, const std::string& content,
                      Language language) {
  fs::path p = dir / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return SourceFile{p.string(), rel, language, p.string()};
}

std::string outcome_text(const Result<FileExtraction>& r) {
  return r.ok() ? dump(*r) : "error: " + r.error().display();
}

std::string all_outcomes(const std::vector<Result<FileExtraction>>& outcomes) {
  std::string out;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    out += "#" + std::to_string(i) + "\n" + outcome_text(outcomes[i]);
  }
  return out;
}

// A mixed corpus whose files differ in size, so workers finish out of order.
std::vector<SourceFile> make_corpus(const fs::path& dir, int count) {
  std::vector<SourceFile> files;
  for (int i = 0; i < count; ++i) {
    std::string body;
    int repeat = (i * 37) % 200 + 1;
    switch (i % 3) {
      case 0:
        for (int k = 0; k < repeat; ++k) {
          body += "class C" + std::to_string(k) + ":\n    def m(self):\n        return f" +
                  std::to_string(i) + "(x)\n";
        }
        files.push_back(
            write_file(dir, "py/f" + std::to_string(i) + ".py", body, Language::kPython));
        break;
      case 1:
        for (int k = 0; k < repeat; ++k) {
          body += "function g" + std::to_string(k) + "() { router.get('/r" + std::to_string(k) +
                  "', h" + std::to_string(i) + "); }\n";
        }
        files.push_back(
            write_file(dir, "js/f" + std::to_string(i) + ".js", body, Language::kJavaScript));
        break;
      default:
        for (int k = 0; k < repeat; ++k) {
          body += "export const A" + std::to_string(k) + " = () => <div>{go(" + std::to_string(k) +
                  ")}</div>;\n";
        }
        files.push_back(write_file(dir, "ts/f" + std::to_string(i) + ".tsx", body, Language::kTsx));
        break;
    }
  }
  return files;
}

class ReadExtractAll : public ::testing::Test {
 protected:
  void TearDown() override { set_worker_count(0); }
  TempDir dir_;
};

TEST_F(ReadExtractAll, OneWorkerAndManyWorkersGiveTheSameOrderedResults) {
  std::vector<SourceFile> files = make_corpus(dir_.path(), 90);
  // Outcomes are in input order, not walk order, and not completion order.
  std::swap(files[3], files[70]);

  set_worker_count(1);
  std::string serial = all_outcomes(read_and_extract_all(files, "P"));
  set_worker_count(7);
  std::string parallel = all_outcomes(read_and_extract_all(files, "P"));
  std::string again = all_outcomes(read_and_extract_all(files, "P"));

  EXPECT_EQ(serial, parallel);
  EXPECT_EQ(parallel, again);
  // Each slot holds the extraction of its own file.
  std::vector<Result<FileExtraction>> outcomes = read_and_extract_all(files, "P");
  ASSERT_EQ(outcomes.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    std::string text;
    std::ifstream in(files[i].fs_path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(outcome_text(outcomes[i]),
              outcome_text(extract_file(text, files[i].rel_path, "P", files[i].language)));
  }
}

TEST_F(ReadExtractAll, BadFilesBecomeErrorsInTheirOwnSlots) {
  const fs::path& d = dir_.path();
  std::vector<SourceFile> files;
  files.push_back(write_file(d, "a.py", "def ok(): pass\n", Language::kPython));
  files.push_back(write_file(d, "b.py", "x = '\xff\xfe'\ndef g(): pass\n", Language::kPython));
  files.push_back(SourceFile{(d / "missing.py").string(), "missing.py", Language::kPython,
                             (d / "missing.py").string()});
  ASSERT_EQ(::mkfifo((d / "pipe.py").c_str(), 0600), 0);
  files.push_back(
      SourceFile{(d / "pipe.py").string(), "pipe.py", Language::kPython, (d / "pipe.py").string()});
  fs::create_directory(d / "dir.py");
  files.push_back(
      SourceFile{(d / "dir.py").string(), "dir.py", Language::kPython, (d / "dir.py").string()});
  fs::create_symlink(d / "a.py", d / "link.py");
  files.push_back(
      SourceFile{(d / "link.py").string(), "link.py", Language::kPython, (d / "link.py").string()});
  files.push_back(write_file(d, "empty.js", "", Language::kJavaScript));
  // The display path may have lost bytes; the file is opened by fs_path.
  SourceFile odd = write_file(d, "odd\xff.py", "def g(): pass\n", Language::kPython);
  odd.path = (d / "odd\xef\xbf\xbd.py").string();
  files.push_back(odd);

  std::vector<Result<FileExtraction>> out = read_and_extract_all(files, "P");
  ASSERT_EQ(out.size(), files.size());
  EXPECT_EQ(outcome_text(out[0]), "def Function ok P::a.py::ok 1-1\n");
  // Former bug: invalid UTF-8 failed the file (and so the run); it is read
  // lossily, its line numbers unchanged.
  EXPECT_EQ(outcome_text(out[1]), "def Function g P::b.py::g 2-2\n");
  EXPECT_EQ(outcome_text(out[2]), "error: IO error: No such file or directory (os error 2)");
  EXPECT_EQ(outcome_text(out[3]), "error: IO error: not a regular file");
  EXPECT_EQ(outcome_text(out[4]), "error: IO error: Is a directory (os error 21)");
  EXPECT_EQ(outcome_text(out[5]),
            "error: IO error: Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(outcome_text(out[6]), "");
  EXPECT_EQ(outcome_text(out[7]), "def Function g P::odd\xff.py::g 1-1\n");
}

TEST_F(ReadExtractAll, EmptyInputGivesNoOutcomes) {
  EXPECT_TRUE(read_and_extract_all({}, "P").empty());
}

TEST_F(ReadExtractAll, WorksInAChildForkedAfterTheParentUsedThePool) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer does not support a child that starts threads after a
  // fork from a process that has threads: it deadlocks or reports the
  // parent's state. The fork handlers are exercised by the other builds.
  GTEST_SKIP() << "fork of a threaded process is not supported under ThreadSanitizer";
#endif
  std::vector<SourceFile> files = make_corpus(dir_.path(), 30);
  set_worker_count(3);
  std::string parent = all_outcomes(read_and_extract_all(files, "P"));
  ASSERT_EQ(worker_count(), 3u);

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(60);  // a hung pool kills the child instead of the test run
    std::string child = all_outcomes(read_and_extract_all(files, "P"));
    std::string twice = all_outcomes(read_and_extract_all(files, "P"));
    ::_exit(child == parent && twice == parent ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent's pool is untouched by the fork.
  EXPECT_EQ(all_outcomes(read_and_extract_all(files, "P")), parent);
}

TEST_F(ReadExtractAll, FilesTheParserCannotFinishAreEmpty) {
  const fs::path& d = dir_.path();
  std::vector<SourceFile> files;
  // Comment lines inside a block: the grammar's indentation scanner looks
  // ahead over all of them at each one, quadratic in their number.
  std::string comments = "def f():\n";
  for (int i = 0; i < 20000; ++i) comments += "    # note\n";
  comments += "    pass\n";
  files.push_back(write_file(d, "comments.py", comments, Language::kPython));
  files.push_back(write_file(d, "ok.py", "def ok(): pass\n", Language::kPython));
  // Past the parser's 32-bit offsets; sparse, so it costs no disk and is
  // never read.
  SourceFile huge = write_file(d, "huge.py", "", Language::kPython);
  ASSERT_EQ(::truncate(huge.fs_path.c_str(), static_cast<off_t>(kMaxParseBytes) + 1), 0);
  files.push_back(huge);

  std::vector<Result<FileExtraction>> out = read_and_extract_all(files, "P");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(outcome_text(out[0]), "");
  EXPECT_EQ(outcome_text(out[1]), "def Function ok P::ok.py::ok 1-1\n");
  EXPECT_EQ(outcome_text(out[2]), "");

  Result<std::optional<std::string>> small = read_source_file_up_to(files[1].fs_path, 4);
  ASSERT_TRUE(small.ok());
  EXPECT_FALSE(small->has_value());
  Result<std::optional<std::string>> whole = read_source_file_up_to(files[1].fs_path, 15);
  ASSERT_TRUE(whole.ok() && whole->has_value());
  EXPECT_EQ(**whole, "def ok(): pass\n");
}

}  // namespace
}  // namespace vexlin
