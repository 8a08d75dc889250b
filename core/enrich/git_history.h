// The co-change pass: files that the last year of version history changed in
// the same commits get a CO_CHANGED edge between their File nodes, carrying
// "co_changes" (shared commits) and "coupling_score" (shared commits over the
// smaller of the two files' commit counts, two decimals).
//
// The history comes from one `git log --name-only` child process run in the
// repository (see child_process.h). Anything that goes wrong with it (no git,
// not a work tree, an unsafe repository, a non-zero exit, output that is not
// UTF-8) leaves the graph unchanged: the history is an optional hint, never a
// reason to fail an index run.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/enrich/child_process.h"
#include "core/graph/code_graph.h"

namespace vexlin {

// Commits with more paths than this are bulk changes (renames, reformatting)
// and are left out of every count.
inline constexpr size_t kMaxPathsPerCommit = 20;
inline constexpr uint32_t kMinSharedCommits = 3;
inline constexpr double kMinCouplingScore = 0.3;

// Runs git in repo_path and adds the edges. Always succeeds.
Status add_co_change_edges(CodeGraph& graph, std::string_view repo_path);

// The same pass in two halves, so that git can run while an index run does
// its other work: read_co_change_log runs git in repo_path and counts its
// log, with no graph needed (none when anything went wrong, or when cancel
// was set while git ran: git is then stopped); add_co_change_edges_from adds
// the edges of a counted log.
struct CoChangeLog;
struct CoChangeLogDeleter {
  void operator()(CoChangeLog* log) const;
};
using CoChangeLogPtr = std::unique_ptr<CoChangeLog, CoChangeLogDeleter>;
CoChangeLogPtr read_co_change_log(std::string_view repo_path,
                                  const std::atomic<bool>* cancel = nullptr);
void add_co_change_edges_from(CodeGraph& graph, const CoChangeLog& log);

// The pairs of a counted log that pass the thresholds, before they are matched
// to File nodes: what an update keeps, so that a later run with the same git
// HEAD adds the same edges without running git. add_co_change_pairs adds the
// edges of the pairs whose two files have File nodes, ordered by path; the
// two together are add_co_change_edges_from.
struct CoChangePair {
  std::string first_path;
  std::string second_path;
  uint32_t shared = 0;
  double score = 0;
};
std::vector<CoChangePair> co_change_pairs(const CoChangeLog& log);
void add_co_change_pairs(CodeGraph& graph, const std::vector<CoChangePair>& pairs);

// The commit git's HEAD names in repo_path ("git rev-parse HEAD", same
// environment as the log), or "" when there is none or git fails.
std::string git_head(std::string_view repo_path);

// The part after git: parses the output of the log (blocks of paths, each
// closed by a "COMMIT" line), counts, selects and adds the edges. Output that
// is not valid UTF-8 adds nothing.
void add_co_change_edges_from_log(CodeGraph& graph, std::string_view log_output);

// The exact child process the pass runs: the fixed log arguments, the
// repository as working directory, and an environment cleared of the
// variables that would point git at another repository or make it wait for a
// pager or a password prompt.
ChildProcessRequest git_log_request(std::string_view repo_path);

}  // namespace vexlin
