' The runner's own check: a suite that completes without a single check.
Finish
