' The runner's own check: a suite that completes with one check failed.
Check True, "the check that passes"
Check False, "the check that fails"
Finish
