' The runner's own check: a suite that completes with one check passed, run with
' another expected count.
Check True, "the one check"
Finish
