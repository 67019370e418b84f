# Empty dependencies file for hook_tests64.
# This may be replaced when dependencies are built.
