// Path tracing: shortest chains over outbound edges, the depth limit, tie
// breaking by store order, cycles back to the start, and a randomized check
// against an independent breadth-first search.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>

#include "core/query/queries.h"
#include "tests/cpp/query/query_fixture.h"
#include "tests/cpp/query/random_graph.h"

namespace vexlin {
namespace {

using testing::add;
using testing::make_edge;
using testing::qualified_names;
using testing::TempDir;
using V = std::vector<std::string>;

// Fixture that collects nodes and links in graph_ and writes them into a store only on the first
// trace call; anything added after that first call never reaches the store, so each test builds
// its whole graph before tracing.
class PathTraceTest : public ::testing::Test {
 protected:
  PathTraceTest() : graph_("p", "/r") {}

  uint64_t node(const std::string& name) {
    return add(graph_, NodeLabel::kFunction, name, "p::" + name, "m.py", 1, 2);
  }
  void link(uint64_t s, uint64_t t, EdgeType type = EdgeType::kCalls) {
    graph_.add_edge(make_edge(s, t, type));
  }
  std::vector<TraceStep> trace(const std::string& from, const std::string& to, uint32_t depth) {
    // The store is built once and reused by every later trace call in the same test.
    if (!store_) store_.emplace(testing::store_with(dir_, graph_));
    Result<std::vector<TraceStep>> steps = trace_path(*store_, "p::" + from, "p::" + to, depth);
    // A failed trace is reported as a test failure and then treated as an empty chain, so cases
    // that expect no chain cannot pass silently on an error.
    EXPECT_TRUE(steps.ok()) << steps.error().display();
    return steps.ok() ? std::move(steps).value() : std::vector<TraceStep>{};
  }

  TempDir dir_;
  CodeGraph graph_;
  std::optional<Store> store_;
};

// One edge gives two steps: the start at depth 0 with no edge, then the target at depth 1 carrying
// exactly the stored edge.
TEST_F(PathTraceTest, OneHopChain) {
  uint64_t a = node("a"), b = node("b");
  link(a, b);
  std::vector<TraceStep> steps = trace("a", "b", 5);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].node.qualified_name, "p::a");
  EXPECT_EQ(steps[0].depth, 0u);
  EXPECT_FALSE(steps[0].edge.has_value());
  EXPECT_EQ(steps[1].node.qualified_name, "p::b");
  EXPECT_EQ(steps[1].depth, 1u);
  ASSERT_TRUE(steps[1].edge.has_value());
  EXPECT_EQ(*steps[1].edge, make_edge(a, b));
  EXPECT_FALSE(steps[0].body.has_value());
  EXPECT_FALSE(steps[1].body.has_value());
}

TEST_F(PathTraceTest, Cases) {
  // Four small groups share one store: a->b->c->d with three different edge types, the s/x/y/t
  // diamond for tie breaking, a node with a self-edge, and e, which closes the cycle a->b->e->a.
  uint64_t a = node("a"), b = node("b"), c = node("c"), d = node("d");
  link(a, b);
  link(b, c, EdgeType::kContainsFolder);
  link(c, d, EdgeType::kSimilarTo);
  // Two two-hop chains s->y->t and s->x->t: y's edge is stored first.
  uint64_t s = node("s"), x = node("x"), y = node("y"), t = node("t");
  link(s, y);
  link(s, x);
  link(x, t);
  link(y, t, EdgeType::kHandles);
  // t->s also closes the cycle s->y->t->s that the s-to-s case relies on.
  link(t, s);  // never followed backwards from s to t... but usable forward
  uint64_t loop = node("loop"), e = node("e");
  link(loop, loop);
  link(e, a);
  link(b, e);
  link(a, 999);  // a target that names no node is skipped

  struct Case {
    const char* from;
    const char* to;
    uint32_t depth;
    V chain;
  };
  // Depth is the largest number of edges allowed: a->d needs three, so depth 3 finds it and depth
  // 2 does not, and depth 0 finds nothing. A node traced to itself needs at least one edge, so
  // a->a needs depth 3. Unknown names on either end give an empty chain, not an error.
  const Case cases[] = {
      {"a", "d", 5, {"p::a", "p::b", "p::c", "p::d"}},  // through any edge type
      {"a", "d", 3, {"p::a", "p::b", "p::c", "p::d"}},
      {"a", "d", 2, {}},
      {"a", "b", 0, {}},
      {"s", "t", 5, {"p::s", "p::y", "p::t"}},  // first stored edge wins the tie
      {"t", "s", 5, {"p::t", "p::s"}},
      {"d", "a", 5, {}},                            // edges are never followed backwards
      {"loop", "loop", 5, {"p::loop", "p::loop"}},  // a self-edge is the shortest cycle
      {"loop", "loop", 0, {}},
      {"a", "a", 5, {"p::a", "p::b", "p::e", "p::a"}},
      {"a", "a", 2, {}},
      {"s", "s", 5, {"p::s", "p::y", "p::t", "p::s"}},
      {"nope", "a", 5, {}},
      {"a", "nope", 5, {}},
  };
  for (const Case& k : cases) {
    std::vector<TraceStep> steps = trace(k.from, k.to, k.depth);
    EXPECT_EQ(qualified_names(steps), k.chain) << k.from << " -> " << k.to << " depth " << k.depth;
    // Each found chain must be a connected walk: step i sits at depth i, and its edge runs from
    // step i-1's node to step i's node.
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].depth, i);
      if (i == 0) continue;
      ASSERT_TRUE(steps[i].edge.has_value());
      EXPECT_EQ(steps[i].edge->source_id, steps[i - 1].node.id);
      EXPECT_EQ(steps[i].edge->target_id, steps[i].node.id);
    }
  }
  // The tie goes through y because s->y is stored before s->x, so the last hop is y->t of type
  // kHandles. This shows the step records the edge actually walked.
  EXPECT_EQ(trace("s", "t", 5)[2].edge->edge_type, EdgeType::kHandles);
}

// Opening a path that does not exist yields an empty database, and tracing over it succeeds with
// no steps.
TEST(PathTraceStore, MissingDatabaseGivesEmptyChain) {
  TempDir dir;
  Result<Store> store = Store::open(dir.file("fresh.grph"));
  ASSERT_TRUE(store.ok());
  Result<std::vector<TraceStep>> steps = trace_path(*store, "p::a", "p::a", 5);
  ASSERT_TRUE(steps.ok());
  EXPECT_TRUE(steps->empty());
}

// The queue-of-copied-chains search, step for step, over the in-memory
// graph: the store-backed search must give exactly the same chain.
std::vector<std::pair<uint64_t, const Edge*>> copying_search(const testing::Adjacency& adj,
                                                             uint64_t from, uint64_t to,
                                                             uint32_t max_depth) {
  using Chain = std::vector<std::pair<uint64_t, const Edge*>>;
  // Each queue entry is a whole chain of (node, edge that reached it) pairs, and the start carries
  // null. Marking the start visited keeps it from being enqueued again, but it can still be
  // matched as the target.
  std::deque<Chain> queue{Chain{{from, nullptr}}};
  std::set<uint64_t> visited{from};
  while (!queue.empty()) {
    Chain chain = queue.front();
    queue.pop_front();
    const size_t n = chain.size();
    // A chain of n nodes has n-1 edges, so extending it is allowed only while n <= max_depth; with
    // max_depth 0 the start chain (n = 1) is skipped and nothing is found.
    if (n > max_depth) continue;
    for (const Edge* e : adj.from(chain.back().first)) {
      // The target test comes before the visited test so that a trace from a node to itself
      // returns on the first in-edge reached. Returning at discovery, in stored edge order, gives
      // the store's tie breaking.
      if (e->target_id == to) {
        chain.emplace_back(to, e);
        return chain;
      }
      if (visited.contains(e->target_id)) continue;
      // The longer chain has n+1 nodes and can itself be extended only if n+1 <= max_depth.
      // Marking a node visited when it is enqueued fixes its first-found parent.
      if (n < max_depth) {
        visited.insert(e->target_id);
        Chain longer = chain;
        longer.emplace_back(e->target_id, e);
        queue.push_back(std::move(longer));
      }
    }
  }
  return {};
}

// Hop distances from `from` over outbound edges.
std::map<uint64_t, uint32_t> distances(const testing::Adjacency& adj, uint64_t from) {
  // emplace succeeds only the first time a node is seen, so each node keeps its breadth-first hop
  // count, and the start keeps 0 even when a cycle leads back to it.
  std::map<uint64_t, uint32_t> dist{{from, 0}};
  std::deque<uint64_t> queue{from};
  while (!queue.empty()) {
    uint64_t u = queue.front();
    queue.pop_front();
    for (const Edge* e : adj.from(u)) {
      if (dist.emplace(e->target_id, dist[u] + 1).second) queue.push_back(e->target_id);
    }
  }
  return dist;
}

TEST(PathTraceRandom, AgreesWithBreadthFirstSearch) {
  // A fixed seed makes every round and trial repeat exactly when a failure is investigated.
  std::mt19937 rng(20240611);
  int found_chains = 0;
  for (int round = 0; round < 12; ++round) {
    TempDir dir;
    CodeGraph graph("p", "/r");
    // Graphs grow from 20 to 31 nodes, and edges grow faster (n + 6*round), so later rounds are
    // denser.
    const int n = 20 + round;
    testing::fill_random_graph(graph, rng, n, n + 6 * round);
    testing::Adjacency adj(graph);
    Store store = testing::store_with(dir, graph);
    std::uniform_int_distribution<int> pick(0, n - 1);
    for (int trial = 0; trial < 60; ++trial) {
      const Node& from = graph.node_at(pick(rng));
      // Every tenth trial traces a node to itself to exercise cycles.
      const Node& to = trial % 10 == 0 ? from : graph.node_at(pick(rng));
      const uint32_t max_depth = std::uniform_int_distribution<uint32_t>(0, 6)(rng);
      Result<std::vector<TraceStep>> steps =
          trace_path(store, from.qualified_name, to.qualified_name, max_depth);
      ASSERT_TRUE(steps.ok()) << steps.error().display();

      // Shortest length: a cycle back to the start ends on one of its
      // in-edges.
      std::map<uint64_t, uint32_t> dist = distances(adj, from.id);
      std::optional<uint32_t> shortest;
      if (from.id != to.id) {
        if (dist.contains(to.id)) shortest = dist[to.id];
      } else {
        for (const Edge* e : adj.to(from.id)) {
          if (dist.contains(e->source_id)) {
            uint32_t len = dist[e->source_id] + 1;
            if (!shortest || len < *shortest) shortest = len;
          }
        }
      }
      // A chain of length L has L+1 steps; for example, a shortest cycle of 3 with max_depth 2
      // must give no steps.
      const bool reachable = shortest && *shortest <= max_depth;
      ASSERT_EQ(steps->size(), reachable ? *shortest + 1 : 0)
          << from.qualified_name << " -> " << to.qualified_name << " depth " << max_depth;

      // Matching lengths alone would allow a different chain of equal length; comparing against
      // copying_search pins the exact nodes and edges.
      auto expected = copying_search(adj, from.id, to.id, max_depth);
      ASSERT_EQ(steps->size(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*steps)[i].node.id, expected[i].first);
        EXPECT_EQ((*steps)[i].depth, i);
        if (i == 0) {
          EXPECT_FALSE((*steps)[i].edge.has_value());
        } else {
          ASSERT_TRUE((*steps)[i].edge.has_value());
          EXPECT_EQ(*(*steps)[i].edge, *expected[i].second);
        }
      }
      if (reachable) ++found_chains;
    }
  }
  // This guards against a seed whose pairs are mostly unreachable, in which case the checks above
  // would only compare empty results.
  EXPECT_GT(found_chains, 100);  // the random graphs must actually exercise chains
}

}  // namespace
}  // namespace vexlin
