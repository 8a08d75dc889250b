#!/usr/bin/env python3
"""Round trips of `vexlin mcp` tool calls, as an agent's client makes them.

Usage: python bench/mcp_bench.py REPO [CALLS]

Starts `vexlin mcp --repo REPO` with the MCP SDK's stdio client, lets it
index (first call, timed apart), then times CALLS calls of each tool while
nothing changes, and a call right after one file was edited (the watcher
sees it, the server updates the graph before answering), and calls an agent
gets wrong (a misspelt symbol, an unknown repository, a wrong argument type).
Prints medians and ranges in milliseconds.
"""
import os
import statistics
import sys
import time

import anyio
from mcp import Client
from mcp.client.stdio import StdioServerParameters

VEXLIN = os.path.join(os.path.dirname(sys.executable), "vexlin")


async def timed(client, tool, args, error=False):
    t = time.perf_counter()
    r = await client.call_tool(tool, args)
    ms = (time.perf_counter() - t) * 1000
    if r.is_error != error:
        raise SystemExit(f"{tool} {'failed' if r.is_error else 'did not fail'}: "
                         f"{r.content[0].text}")
    return ms, r.content[0].text


async def main(repo: str, calls: int) -> None:
    params = StdioServerParameters(command=VEXLIN, args=["mcp", "--repo", repo],
                                   env=dict(os.environ))
    async with Client(params) as client:
        first, _ = await timed(client, "overview", {})
        print(f"first call (opens or indexes the repository): {first:.0f} ms")
        _, text = await timed(client, "find_symbol", {"query": "check", "label": "Function",
                                                       "limit": 1})
        symbol = text.split("\n")[1].split("  ")[0]
        cases = [
            ("find_symbol", {"query": "check", "limit": 20}),
            ("trace_calls", {"symbol": symbol, "direction": "callers", "depth": 2}),
            ("read_source", {"symbol": symbol}),
            ("call_path", {"source": symbol, "target": symbol}),
            ("overview", {}),
            ("changes", {}),
        ]
        for tool, args in cases:
            times = [(await timed(client, tool, args))[0] for _ in range(calls)]
            print(f"{tool:12} median {statistics.median(times):6.1f} ms  "
                  f"(min {min(times):.1f}, max {max(times):.1f}, n={calls})")
        # Bad calls: the agent's mistakes, answered with what to try instead.
        misspelt = symbol.rsplit("::", 1)[-1][:-1]
        bad = [
            ("trace_calls", {"symbol": misspelt}),
            ("read_source", {"symbol": "no_such_symbol_anywhere"}),
            ("call_path", {"source": symbol, "target": misspelt}),
            ("find_symbol", {"query": "x", "repo": "/no/such/repository"}),
            ("trace_calls", {"symbol": symbol, "depth": "deep"}),
        ]
        for tool, args in bad:
            times, text = [], ""
            for _ in range(calls):
                ms, text = await timed(client, tool, args, error=True)
                times.append(ms)
            print(f"bad {tool:12} median {statistics.median(times):6.1f} ms  "
                  f"(min {min(times):.1f}, max {max(times):.1f}, n={calls})  {text[:100]}")
        # One edited file: the next answer pays for change detection and an
        # update that re-reads that file.
        path = next(os.path.join(d, f) for d, _, fs in os.walk(repo) if ".git" not in d
                    for f in fs if f.endswith(".py"))
        with open(path, "a") as f:
            f.write("\n# touched by mcp_bench\n")
        after, _ = await timed(client, "find_symbol", {"query": "check", "limit": 20})
        print(f"first call after editing one file: {after:.0f} ms")


if __name__ == "__main__":
    anyio.run(main, os.path.abspath(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 21)
