#!/usr/bin/env bash
# Team helper: lands the current branch of a worktree on main.
# Rebases on main, builds and runs the tests, then fast-forwards main (retrying when main moved).
set -euo pipefail
branch=$(git rev-parse --abbrev-ref HEAD)
main_tree=${MAIN_TREE:-/work/main}
[ "$branch" != "main" ] || { echo "run from a branch worktree" >&2; exit 1; }
[ -z "$(git status --porcelain)" ] || { echo "commit first" >&2; exit 1; }
# One landing at a time: the test run holds the queue, so main cannot move under it.
exec 8>/tmp/land-queue.lock
flock 8
for attempt in 1 2 3 4 5; do
  git rebase main
  # New headers of other branches are not always picked up by an incremental AUTOMOC run.
  rm -rf build/*_autogen build/tests/*_autogen build/tools/*_autogen build/bench/*_autogen
  # The queue waits on this build: it gets every core.
  JOBS=$(nproc) CI=true bash scripts/test.sh > /tmp/land-$branch.log 2>&1 || { echo "tests failed, see /tmp/land-$branch.log" >&2; tail -40 /tmp/land-$branch.log >&2; exit 1; }
  if ( flock 9; cd "$main_tree" && git merge --ff-only "$branch" ) 9>/tmp/land.lock; then
    echo "landed $branch on main"; exit 0
  fi
  echo "main moved; retrying" >&2
done
exit 1
