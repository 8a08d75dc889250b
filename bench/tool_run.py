"""One run of a comparison tool on one prepared corpus, outside bench/run.

bench/run stops each tool run after --tool-timeout seconds and keeps the
whole table to one session's length; this measures a single run with its own
timeout, through the same measurement (same command, environment, peak
memory and .codegraph/ size), and prints it as JSON.

    .venv/bin/python bench/tool_run.py optave vxb_gen100k --timeout 3300
"""
import argparse
import json
import os
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run  # noqa: E402  (bench/run.py)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool", choices=["optave", "colby"])
    ap.add_argument("corpus", help="a corpus name under the prepared corpora, e.g. vxb_gen100k")
    ap.add_argument("--timeout", type=float, default=3600.0)
    args = ap.parse_args()
    corpus = run.CORPORA / args.corpus
    if not corpus.is_dir():
        sys.exit(f"tool_run: {corpus} is missing; bench/run prepares it")
    started = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime())
    result = run.measure_codegraph(args.tool, corpus, args.timeout)
    print(json.dumps({"tool": args.tool, "corpus": args.corpus, "started": started,
                      "ended": time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime()),
                      "load": [round(x, 2) for x in os.getloadavg()], **result}))


if __name__ == "__main__":
    main()
